/*
 * Looks up one reseller's privileges in a JSON file named after the user. A missing file gives an
 * empty map, while a refused file or one holding something other than a map raises.
 */
#include "Velora/Reseller.h"

#include <string>

#include "Velora/Config/RootOwned.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Exception.h"

namespace Velora::Reseller {

Map get_one_reseller_privs(std::string_view user) {
    // The name becomes part of the path below, so it is checked first.
    if (!ConfigFiles::is_plain_file_name(user))
        throw Exception::create(INVALID_PARAMETER_TYPE, "The user name “[_1]” cannot name a reseller.",
                                {Value(std::string(user.substr(0, 64)))});
    std::string path = ConfigFiles::under_root(RESELLERS_DIR) + "/" + std::string(user) + ".json";
    auto file = Config::RootOwned::read_json(path);
    if (file.status == Config::RootOwned::Status::Missing) return {};
    if (file.status == Config::RootOwned::Status::Refused)
        throw PlainError("The reseller's privileges cannot be read: " + file.reason);
    if (!file.value.is_map()) throw PlainError("The reseller's privileges are not a map: " + path);
    return file.value.as_map();  // a copy: the caller may change it
}

}  // namespace Velora::Reseller
