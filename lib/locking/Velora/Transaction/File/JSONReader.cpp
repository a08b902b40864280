#include "Velora/Transaction/File/JSONReader.h"

#include <utility>

#include "Velora/JSON.h"
#include "Velora/LoadFile/ReadFast.h"

namespace Velora::Transaction::File {

JSONReader::JSONReader(const TransactionOptions& opts) { _read_once(opts); }

JSONReader::JSONReader(std::string path) {
    TransactionOptions opts;
    opts.path = std::move(path);
    _read_once(opts);
}

JSONReader::JSONReader(std::string path, KeepText) : keep_text_(true) {
    TransactionOptions opts;
    opts.path = std::move(path);
    _read_once(opts);
}

Value JSONReader::_init_data(const TransactionOptions& opts) {
    if (!keep_text_) return Read::JSON<BaseReader>::_init_data(opts);
    // As the shared loader, with the text kept as read (the view form never
    // rewrites it): an empty file is absent data.
    LoadFile::ReadFast::read_all_fast(fh_, text_);
    if (text_.empty()) return Value();
    return ::Velora::JSON::Load(std::string_view(text_), opts.path);
}

}  // namespace Velora::Transaction::File
