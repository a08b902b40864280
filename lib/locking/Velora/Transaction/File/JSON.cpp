#include "Velora/Transaction/File/JSON.h"

#include "Velora/Autodie.h"
#include "Velora/JSON.h"

namespace Velora::Transaction::File {

std::unique_ptr<JSON> JSON::create(const TransactionOptions& opts) {
    std::unique_ptr<JSON> t(new JSON);
    if (!t->_open(opts)) return nullptr;
    return t;
}

bool JSON::_save_text(const SaveOptions& opts, std::string text) {
    // The writer prints at the handle's position: the new file's start, or
    // the offset of an in-place save.
    return _save_or_die(opts, [&text](Base& txn, off_t) {
        Autodie::print(txn.get_fh(), text);
        return true;
    });
}

bool JSON::save_or_die(const SaveOptions& opts) { return _save_text(opts, ::Velora::JSON::Dump(get_data())); }

bool JSON::save_canonical_or_die() { return _save_text({}, ::Velora::JSON::canonical_dump(get_data())); }

bool JSON::save_pretty_canonical_or_die() { return _save_text({}, ::Velora::JSON::pretty_canonical_dump(get_data())); }

}  // namespace Velora::Transaction::File
