// Velora::Transaction::File::JSONReader: reads a JSON data file once, without
// locks (BaseReader with JSON as the format).
//
// A missing or empty file reads as absent data and nothing is created; a file
// that is not valid JSON makes the constructor raise the load error naming
// the path. Writers replace files atomically, so a reader sees a whole
// document, old or new.
#pragma once

#include <string>

#include "Velora/Transaction/File/BaseReader.h"
#include "Velora/Transaction/File/Read/JSON.h"

namespace Velora::Transaction::File {

class JSONReader : public Read::JSON<BaseReader> {
public:
    // Only the path of the options is used.
    explicit JSONReader(const TransactionOptions& opts);
    explicit JSONReader(std::string path);

    std::string class_name() const override { return "Velora::Transaction::File::JSONReader"; }
};

}  // namespace Velora::Transaction::File
