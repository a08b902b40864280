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
    // Keeps the bytes the document was decoded from (see take_text), for a
    // caller that must later tell whether the file still holds them.
    struct KeepText {};
    JSONReader(std::string path, KeepText);
    // Reads only what `selection` picks when the file's shape allows it (see
    // Read::load_json_selection): its data answers for those members only.
    JSONReader(std::string path, const Read::Selection& selection);

    // The bytes read (empty for a missing or empty file, or without KeepText).
    std::string take_text() noexcept { return std::move(text_); }

    std::string class_name() const override { return "Velora::Transaction::File::JSONReader"; }

protected:
    Value _init_data(const TransactionOptions& opts) override;

private:
    bool keep_text_ = false;
    const Read::Selection* selection_ = nullptr;  // during the constructor only
    std::string text_;
};

}  // namespace Velora::Transaction::File
