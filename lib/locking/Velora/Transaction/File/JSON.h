// Velora::Transaction::File::JSON: the read-write transaction of a JSON data
// file (Base with JSON as the format).
//
// The data is the decoded document (absent for an empty file); a save writes
// it as one JSON text, replacing any formatting the old file had. Saves encode
// the data before anything is written, so an encoding error leaves the file as
// it was, and data never loaded is loaded from the data file first.
#pragma once

#include <memory>
#include <string>

#include "Velora/Transaction/File/Base.h"
#include "Velora/Transaction/File/Read/JSON.h"

namespace Velora::Transaction::File {

class JSON : public Read::JSON<Base> {
public:
    // The open transaction; nullptr when the file does not exist and may not
    // be created (sysopen_flags without O_CREAT). Raises otherwise.
    static std::unique_ptr<JSON> create(const TransactionOptions& opts);

    // Compact JSON, with the save options of Base.
    bool save_or_die(const SaveOptions& opts = {}) override;
    // Compact JSON with the keys of every object sorted; a durable save with
    // default settings.
    bool save_canonical_or_die();
    // Indented JSON with sorted keys; a durable save with default settings.
    bool save_pretty_canonical_or_die();

    std::string class_name() const override { return "Velora::Transaction::File::JSON"; }

protected:
    JSON() = default;

private:
    bool _save_text(const SaveOptions& opts, std::string text);
};

}  // namespace Velora::Transaction::File
