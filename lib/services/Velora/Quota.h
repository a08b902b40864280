// Velora::Quota: the account's disk quota, as the form's upload limits read it.
//
// The quota itself belongs to the hosting platform; a program that can read it
// installs a source. Without one, quotas are reported as not enabled.
#pragma once

#include <functional>
#include <string_view>

#include "Velora/Value.h"

namespace Velora::Quota {

// The first element of the quota list when no quota applies.
inline constexpr std::string_view QUOTA_NOT_ENABLED_STRING = "Quotas are not enabled on this server.";

// What a source returns: (space used in MiB, limit in MiB with 0 for none,
// space still free in MiB), or a list whose first element is
// QUOTA_NOT_ENABLED_STRING.
using Source = std::function<List()>;

// The quota of the effective user.
List quota();
// Installs the source (an empty one puts the default back).
void set_source(Source source);

}  // namespace Velora::Quota
