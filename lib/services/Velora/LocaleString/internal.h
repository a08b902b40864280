// Velora::LocaleString internals, for the module and its tests.
#pragma once

#include "Velora/LocaleString.h"

namespace Velora::LocaleStringDetail {
// Forgets the kept localization handle (the next rendering asks again).
void _reset_locale() noexcept;
}  // namespace Velora::LocaleStringDetail
