#include "Velora/Quota.h"

#include <utility>

namespace Velora::Quota {

namespace {

Source& installed() {
    static Source source;
    return source;
}

}  // namespace

List quota() {
    if (installed()) return installed()();
    return List{Value(QUOTA_NOT_ENABLED_STRING)};
}

void set_source(Source source) { installed() = std::move(source); }

}  // namespace Velora::Quota
