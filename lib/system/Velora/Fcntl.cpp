#include "Velora/Fcntl.h"

#include <unordered_map>

#include "Velora/Exception.h"
#include "Velora/Fcntl/Constants.h"

namespace Velora::Fcntl {

namespace {
// Joins the names of a list into its cache key; a comma never occurs in a name.
constexpr char kKeySeparator = ',';

std::unordered_map<std::string, std::int64_t>& list_cache() {
    static std::unordered_map<std::string, std::int64_t> cache;
    return cache;
}

template <typename Names>
std::int64_t or_names(const Names& names) {
    std::string key;
    for (const auto& n : names) {
        key += n;
        key += kKeySeparator;  // after each name, so () and ("") differ
    }
    auto& cache = list_cache();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    std::int64_t flags = 0;
    for (const auto& n : names) {
        auto v = Constants::value(n);
        if (!v) {
            std::string text(UNKNOWN_FLAG_LEAD);
            text += n;
            text += UNKNOWN_FLAG_END;
            throw PlainError(text);
        }
        flags |= *v;
    }
    cache.emplace(std::move(key), flags);
    return flags;
}
}  // namespace

std::int64_t or_flags(std::initializer_list<std::string_view> names) { return or_names(names); }
std::int64_t or_flags(const std::vector<std::string>& names) { return or_names(names); }

}  // namespace Velora::Fcntl
