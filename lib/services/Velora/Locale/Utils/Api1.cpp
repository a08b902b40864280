/*
 * Forwards a phrase key and its arguments unchanged to the handle's makephrase.
 */
#include "Velora/Locale/Utils/Api1.h"
#include "Velora/Locale.h"

namespace Velora::Locale::Utils::Api1 {

Value _api1_makephrase(Handle& lh, std::string_view key, const List& args) { return lh.makephrase(key, args); }

}  // namespace Velora::Locale::Utils::Api1
