// Internals of Velora::Locale that its tests reach.
#pragma once

namespace Velora::Locale::detail {

int in_real_get_handle() noexcept;
// Drops the process handle, the cache, the prepared flag and the installed
// classes' remembered lexicon paths (tests start from a new process's state).
void reset_for_tests();

}  // namespace Velora::Locale::detail
