// Velora::Server::Type::Profile: the server's profiles and which roles each keeps.
//
// A server runs in the standard profile (every role may run) or in one of the
// node profiles, which keep only the roles of a DNS, mail or database node.
// The current profile is the product type when that is neither empty nor
// STANDARD; otherwise it is the node profile whose roles the server's enabled
// roles match (Velora::Server::Type::Role), or STANDARD when none does.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Server/Type/Profile/Constants.h"
#include "Velora/Server/Type/Role.h"
#include "Velora/Value.h"

namespace Velora::Server::Type::Profile {

using Constants::STANDARD;

// The possible roles: a node profile keeps some of them, the standard profile all.
inline constexpr std::array<std::string_view, 18> all_roles{
    Role::INCOMING_MAIL_MTA, Role::DNS,       Role::FTP,         Role::SITE_BUILDER,   Role::WEB_SERVER,
    Role::ANALYTICS,         Role::FILE_SHARE, Role::SPAM_FILTERS, Role::MAIL_RELAY,    Role::APP_STACK,
    Role::SQLDB,             Role::DOC_STORE, Role::SITE_MIGRATION, Role::WEB_PROXY,    Role::CALDAV_SYNC,
    Role::CRON_JOB,          Role::PHP_ENGINE, Role::WEBMAIL,
};

// The roles every profile keeps enabled (none of them a possible role).
inline constexpr std::array<std::string_view, 6> ENABLED_IN_ALL_PROFILES{
    Role::RESELLER, Role::JET_BACKUP, Role::REGULAR_VELORA, Role::MAIL_SEND, Role::MAIL_LOCAL, Role::LITE_SPEED,
};

using Constants::PROFILE_CHILD_WORKLOADS;

// One profile's record. name and description are filled only in the table
// of get_meta_with_descriptions.
struct ProfileMeta {
    std::vector<std::string_view> enabled_roles;                 // must all be enabled
    std::optional<std::vector<std::string_view>> optional_roles;  // may be either; absent for STANDARD
    int experimental = 0;
    std::optional<std::string> name;
    std::optional<std::string> description;
};
using ProfileTable = std::map<std::string_view, ProfileMeta, std::less<>>;

// The current profile name (or the product type itself); decided once per
// process. A role that cannot be asked raises, and nothing is remembered.
std::string get_current_profile();
// Forgets the decided profile.
void _reset_cache();

// The given names that equal the current profile (its size is how many matched).
std::vector<std::string> current_profile_matches(std::string_view name);
inline std::vector<std::string> current_profile_matches(const char* name) {
    return current_profile_matches(std::string_view(name));
}
std::vector<std::string> current_profile_matches(const std::vector<std::string>& names);
// A text or a list of texts (anything else raises).
std::vector<std::string> current_profile_matches(const Value& names);

// A profile name, a list of names (true when the current profile is among
// them) or an any/all rule over names (Velora::Validate::AnyAllMatcher).
bool is_valid_for_profile(const Value& rule);

// The profile table, read-only, without the descriptive members.
const ProfileTable& get_meta();
// A copy of the table with each profile's name and description filled in.
ProfileTable get_meta_with_descriptions();

// The possible roles a profile neither needs nor allows, in all_roles order
// (empty for none). Raises for an unknown profile.
std::vector<std::string> get_disabled_roles_for_profile(std::string_view profile);
std::vector<std::string> get_all_possible_roles();
// The service subdomains of the profile's enabled then optional roles, in
// order. Raises for an unknown profile.
std::vector<std::string> get_service_subdomains_for_profile(std::string_view profile);

// Texts of the errors: the profile name goes between the first two; a short
// picture of the rule follows the third.
inline constexpr std::string_view UNKNOWN_PROFILE_TEXT = "Unknown profile name (\xE2\x80\x9C";
inline constexpr std::string_view UNKNOWN_PROFILE_END = "\xE2\x80\x9D).\n";
inline constexpr std::string_view BAD_RULE_TEXT = "Rule map without list/map \"items\": ";
inline constexpr std::string_view NOT_A_NAME_TEXT = "A profile name must be a text: ";

namespace detail {
// The profile table itself.
const ProfileTable& META();
}  // namespace detail

}  // namespace Velora::Server::Type::Profile
