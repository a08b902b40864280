/*
 * Runs the whole read inside the constructor, with keep_text_ and selection_ choosing the loader
 * that _init_data uses.
 */
#include "Velora/Transaction/File/JSONReader.h"

#include <utility>

#include "Velora/Transaction/File/Read/JSON.h"

namespace Velora::Transaction::File {

// Called from this constructor's body, where virtual dispatch already reaches this class's
// _init_data; a base constructor would not.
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

JSONReader::JSONReader(std::string path, const Read::Selection& selection) : selection_(&selection) {
    TransactionOptions opts;
    opts.path = std::move(path);
    _read_once(opts);
    // The caller owns the selection, so the pointer must not outlive this call.
    selection_ = nullptr;
}

Value JSONReader::_init_data(const TransactionOptions& opts) {
    if (selection_) return Read::load_json_selection(fh_, opts.path, *selection_);
    if (!keep_text_) return Read::JSON<BaseReader>::_init_data(opts);
    return Read::load_json_data_keeping_text(fh_, opts.path, text_);
}

}  // namespace Velora::Transaction::File
