#include "Velora/Transaction/File/JSON.h"

#include <fcntl.h>

#include <string_view>

#include "Velora/Autodie.h"
#include "Velora/Errno.h"
#include "Velora/JSON.h"

namespace Velora::Transaction::File {

namespace {
constexpr std::size_t WRITE_PIECE = std::size_t{1} << 20;
}  // namespace

std::unique_ptr<JSON> JSON::create(const TransactionOptions& opts) {
    std::unique_ptr<JSON> t(new JSON);
    if (!t->_open(opts)) return nullptr;
    return t;
}

bool JSON::_save_text(const SaveOptions& opts, std::string text) {
    // The writer prints at the handle's position: the new file's start, or
    // the offset of an in-place save. A big text goes out a piece at a time,
    // each piece handed to the device as soon as it is written (a hint): the
    // flush that makes the save durable then waits for less.
    return _save_or_die(opts, [&text](Base& txn, off_t at) {
        ErrnoGuard keep;
        std::string_view rest(text);
        while (rest.size() > WRITE_PIECE) {
            Autodie::print(txn.get_fh(), rest.substr(0, WRITE_PIECE));
            ::sync_file_range(txn.get_fh().fd(), at, WRITE_PIECE, SYNC_FILE_RANGE_WRITE);
            at += static_cast<off_t>(WRITE_PIECE);
            rest.remove_prefix(WRITE_PIECE);
        }
        Autodie::print(txn.get_fh(), rest);
        return true;
    });
}

bool JSON::save_or_die(const SaveOptions& opts) { return _save_text(opts, ::Velora::JSON::Dump(get_data())); }

bool JSON::save_canonical_or_die() { return _save_text({}, ::Velora::JSON::canonical_dump(get_data())); }

bool JSON::save_pretty_canonical_or_die() { return _save_text({}, ::Velora::JSON::pretty_canonical_dump(get_data())); }

}  // namespace Velora::Transaction::File
