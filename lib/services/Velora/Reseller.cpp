#include "Velora/Reseller.h"

#include <climits>
#include <string>

#include "Velora/Config/RootOwned.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Encoder/Excerpt.h"
#include "Velora/Exception.h"

namespace Velora::Reseller {

Map get_one_reseller_privs(std::string_view user) {
    // "<user>.json" must be one file name, of at most NAME_MAX bytes.
    if (!ConfigFiles::is_plain_file_name(user) || user.size() + FILE_SUFFIX.size() > NAME_MAX)
        throw Exception::create(INVALID_PARAMETER_TYPE, "The user name “[_1]” cannot name a reseller.",
                                {Value(Encoder::Excerpt::shown(user))});
    std::string path = ConfigFiles::under_root(RESELLERS_DIR) + "/" + std::string(user) + std::string(FILE_SUFFIX);
    auto file = Config::RootOwned::read_json(path);
    if (file.status == Config::RootOwned::Status::Missing) return {};
    if (file.status == Config::RootOwned::Status::Refused)
        throw PlainError("The reseller's privileges cannot be read: " + file.reason);
    if (!file.value.is_map()) throw PlainError("The reseller's privileges are not a map: " + path);
    return file.value.as_map();  // a copy: the caller may change it
}

}  // namespace Velora::Reseller
