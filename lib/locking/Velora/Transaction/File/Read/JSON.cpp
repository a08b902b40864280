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

Value load_json_data(FHUtils::HandleRef fh, const std::string& path) {
    const auto size = static_cast<std::size_t>(Autodie::stat(fh).st_size);
    if (size == 0) return Value();
    if (size >= BIG_FILE && g_big_file_hook) g_big_file_hook(size);
    std::string text;
    LoadFile::ReadFast::read_all_fast(fh, text);
    // Moved into the parse error, if there is one: a large file is held once.
    return ::Velora::JSON::detail::load_owned(std::move(text), path, false);
}

}  // namespace Velora::Transaction::File::Read
