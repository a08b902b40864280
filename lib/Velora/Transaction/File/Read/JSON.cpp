#include "Velora/Transaction/File/Read/JSON.h"

#include <sys/stat.h>

#include "Velora/Autodie.h"
#include "Velora/JSON.h"
#include "Velora/LoadFile/ReadFast.h"

namespace Velora::Transaction::File::Read {

Value load_json_data(FHUtils::HandleRef fh, const std::string& path) {
    if (Autodie::stat(fh).st_size == 0) return Value();
    std::string text;
    LoadFile::ReadFast::read_all_fast(fh, text);
    // Moved into the parse error, if there is one: a large file is held once.
    return ::Velora::JSON::detail::load_owned(std::move(text), path, false);
}

}  // namespace Velora::Transaction::File::Read
