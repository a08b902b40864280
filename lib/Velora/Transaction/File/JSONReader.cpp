/*
 * Both constructors end in one _read_once(); the path form first wraps its path in otherwise
 * default options.
 */
#include "Velora/Transaction/File/JSONReader.h"

#include <utility>

namespace Velora::Transaction::File {

JSONReader::JSONReader(const TransactionOptions& opts) { _read_once(opts); }

JSONReader::JSONReader(std::string path) {
    TransactionOptions opts;
    opts.path = std::move(path);
    _read_once(opts);
}

}  // namespace Velora::Transaction::File
