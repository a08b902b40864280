// Velora::Config::RootOwned: reading the small JSON files that only the
// superuser may write (reseller privileges, plugin and component manifests,
// caches).
//
// A file counts only when it is a regular file (links are not followed),
// owned by root and writable by nobody else: anything another account could
// have written would let that account grant privileges.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Velora/Value.h"

namespace Velora::Config::RootOwned {

enum class Status { Ok, Missing, Refused };

struct JsonFile {
    Status status = Status::Missing;
    Value value;         // the document when Ok
    std::string reason;  // why it was refused
};

// The largest file read_json reads (these files hold a few privileges or items).
inline constexpr std::size_t MAX_FILE_BYTES = 64 * 1024 * 1024;

// Reads and parses `path`. A missing file is Missing; a file that is not a
// regular root-owned file, cannot be read or does not hold strict JSON is
// Refused with the reason (naming the path).
JsonFile read_json(const std::string& path);

// The regular `*.json` entries of a directory, sorted (none when the directory
// is missing or unreadable).
std::vector<std::string> json_entries(const std::string& dir);

// What a cache built from the manifests of `dir` must match to be current:
// name, size and modification time of each of its `*.json` entries.
Value dir_stamp(const std::string& dir);

}  // namespace Velora::Config::RootOwned
