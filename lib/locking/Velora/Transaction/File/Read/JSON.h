// Velora::Transaction::File::Read::JSON: the loader shared by the JSON
// transaction and the JSON reader.
//
// It sits between a concrete class and its base (Base or BaseReader) and
// supplies `_init_data`, so the format's loader comes before the raising
// placeholder of the base. The file holds one JSON text; an empty file stands
// for no data (absent).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "Velora/FHUtils/FileHandle.h"
#include "Velora/Transaction/File/BaseReader.h"
#include "Velora/Value.h"

namespace Velora::Transaction::File::Read {

// The data of the JSON file open on `fh`, read from its position: absent for
// an empty file, else the decoded document (strict JSON; a bare number or text
// is a document too). A file that is not valid JSON raises the parse error
// naming `path`.
Value load_json_data(FHUtils::HandleRef fh, const std::string& path);
// The same, with the bytes read left in `text` as they were read.
Value load_json_data_keeping_text(FHUtils::HandleRef fh, const std::string& path, std::string& text);

// A reader that looks at a few members only (see JSON::select_members): of
// the object member `container` of the top-level object, the first member
// whose object has `field` equal to each of `wanted`.
struct Selection {
    std::string_view container;
    std::string_view field;
    std::span<const std::string_view> wanted;
};
// The data of the JSON file on `fh` as load_json_data gives it, or, when the
// file has the plain shape, a document of just the selected members:
// {container: {key: value, ...}} in document order. Raises as load_json_data.
Value load_json_selection(FHUtils::HandleRef fh, const std::string& path, const Selection& selection);

// Called with the file's size before a file of BIG_FILE bytes or more is read
// and decoded (its document takes several times that in memory). The program
// installs it at start-up when it wants that memory arranged: the allocator's
// policy is the program's own, and a request that reads no big file pays
// nothing for it. No hook, nothing is called.
inline constexpr std::size_t BIG_FILE = 512 * 1024;
using BigFileHook = void (*)(std::size_t bytes) noexcept;
void set_big_file_hook(BigFileHook hook) noexcept;

template <class Parent>
class JSON : public Parent {
protected:
    Value _init_data(const TransactionOptions& opts) override { return load_json_data(this->fh_, opts.path); }
};

}  // namespace Velora::Transaction::File::Read
