#include "Velora/Transaction/File/Read/JSON.h"

#include <sys/stat.h>

#include "Velora/Autodie.h"
#include "Velora/JSON.h"
#include "Velora/LoadFile/ReadFast.h"

namespace Velora::Transaction::File::Read {

namespace {
BigFileHook g_big_file_hook = nullptr;
}  // namespace

void set_big_file_hook(BigFileHook hook) noexcept { g_big_file_hook = hook; }

namespace {
// The file's bytes from its position into `text`, the program's hook told first
// of a big file; false for an empty file.
bool read_text(FHUtils::HandleRef fh, std::string& text) {
    const auto size = static_cast<std::size_t>(Autodie::stat(fh).st_size);
    if (size == 0) return false;
    if (size >= BIG_FILE && g_big_file_hook) g_big_file_hook(size);
    LoadFile::ReadFast::read_all_fast(fh, text);
    return true;
}
}  // namespace

Value load_json_data(FHUtils::HandleRef fh, const std::string& path) {
    std::string text;
    if (!read_text(fh, text)) return Value();
    // Moved into the parse error, if there is one: a large file is held once.
    return ::Velora::JSON::detail::load_owned(std::move(text), path, false);
}

Value load_json_selection(FHUtils::HandleRef fh, const std::string& path, const Selection& selection) {
    std::string text;
    if (!read_text(fh, text)) return Value();
    auto selected = ::Velora::JSON::select_members(text, path, selection.container, selection.field, selection.wanted);
    if (!selected) return ::Velora::JSON::detail::load_owned(std::move(text), path, false);
    Map::Entries members;
    members.reserve(selected->size());
    for (auto& [key, value] : *selected) members.emplace_back(std::move(key), std::move(value));
    Map document;
    document.append_new(std::string(selection.container), Value(Map::from_distinct(std::move(members))));
    return Value(std::move(document));
}

Value load_json_data_keeping_text(FHUtils::HandleRef fh, const std::string& path, std::string& text) {
    if (!read_text(fh, text) || text.empty()) return Value();
    // The view form never rewrites the text.
    return ::Velora::JSON::Load(std::string_view(text), path);
}

}  // namespace Velora::Transaction::File::Read
