// Internals of Velora::Locale that its tests reach.
#pragma once

#include <functional>

namespace Velora::Locale::detail {

// Called inside handle preparation, with the guard counter raised (tests
// re-enter handle creation from it, as a localized error would).
void set_setup_probe(std::function<void()> probe);
int in_real_get_handle() noexcept;
// Drops the process handle, the cache, the prepared flag and the installed
// classes' remembered lexicon paths (tests start from a new process's state).
void reset_for_tests();

}  // namespace Velora::Locale::detail
