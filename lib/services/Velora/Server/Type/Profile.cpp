/*
 * Works out which profile the server runs in and answers questions about the roles of each
 * profile. The decision takes the product type first and asks the roles only when that is empty or
 * standard; its result is kept for later calls until the cache is reset. Name matching and rule
 * checks all go through that kept decision, while the role and subdomain lists come from the fixed
 * profile table alone.
 */
#include "Velora/Server/Type/Profile.h"

#include <algorithm>
#include <set>

#include "Velora/Exception.h"
#include "Velora/Server/Type.h"
#include "Velora/Server/Type/Change/Backend.h"
#include "Velora/Server/Type/Profile/Descriptions.h"
#include "Velora/Validate/AnyAllMatcher.h"

namespace Velora::Server::Type::Profile {

namespace {

// Puts the profile's own roles before the shared six, an order that the subdomain list later
// follows.
std::vector<std::string_view> with_the_six(std::initializer_list<std::string_view> roles) {
    std::vector<std::string_view> out(roles);
    out.insert(out.end(), ENABLED_IN_ALL_PROFILES.begin(), ENABLED_IN_ALL_PROFILES.end());
    return out;
}

std::optional<std::string>& cached() {
    static std::optional<std::string> profile;
    return profile;
}

// Product types are not checked against the table, so a current profile can be a name that raises
// here; "dnsonly", for example, has no entry.
const ProfileMeta& meta_of(std::string_view profile) {
    auto it = detail::META().find(profile);
    if (it == detail::META().end())
        throw PlainError(std::string(UNKNOWN_PROFILE_TEXT) + std::string(profile) + std::string(UNKNOWN_PROFILE_END));
    return it->second;
}

// One decision over the roles: each role is asked at most once, and the
// answers end with the decision.
std::string decide() {
    std::string product = Type::get_product_type();
    // Any other product type is returned as it stands, without asking a role.
    if (!product.empty() && product != STANDARD) return product;
    Role::ensure_registered();
    std::map<std::string, bool, std::less<>> answers;
    // Holds the answers by reference, so the copies the standard algorithms make of this lambda
    // share one memory. Roles are asked only when needed, as any_of and all_of stop at the first
    // deciding answer.
    auto enabled = [&answers](std::string_view role) {
        auto it = answers.find(role);
        if (it != answers.end()) return it->second;
        bool answer = Role::is_enabled(role);
        answers.emplace(std::string(role), answer);
        return answer;
    };
    // The order counts, since the first match wins. With only DNS, SQLDB and the shared six
    // enabled, the DNS node matches, because SQLDB is optional there. Without DNS, the DNS node
    // lacks a needed role, the mail node lacks its mail roles, and the database node matches.
    for (auto node : {Constants::DNSNODE, Constants::MAILNODE, Constants::DATABASENODE}) {
        auto disabled = get_disabled_roles_for_profile(node);
        // One enabled role that the profile neither needs nor allows rules the profile out.
        if (std::any_of(disabled.begin(), disabled.end(), enabled)) continue;
        const auto& needed = meta_of(node).enabled_roles;
        if (std::all_of(needed.begin(), needed.end(), enabled)) return std::string(node);
    }
    return std::string(STANDARD);
}

std::string name_of(const Value& item) {
    if (!item.is_string())
        throw PlainError(std::string(NOT_A_NAME_TEXT) + Validate::AnyAllMatcher::excerpt(item));
    return item.as_string();
}

}  // namespace

namespace detail {
// The keys and role names are views of constants, so the table copies no text. The standard entry
// lists the possible roles but not the shared six, and has no optional roles.
const ProfileTable& META() {
    // Built on first use (most requests never ask) and never destroyed.
    static const auto* table = new ProfileTable{
        {Constants::STANDARD, {{all_roles.begin(), all_roles.end()}, std::nullopt, 0, {}, {}}},
        {Constants::DNSNODE, {with_the_six({Role::DNS}), std::vector<std::string_view>{Role::SQLDB, Role::MAIL_RELAY}, 0, {}, {}}},
        {Constants::MAILNODE,
         {with_the_six({Role::INCOMING_MAIL_MTA, Role::SPAM_FILTERS, Role::MAIL_RELAY, Role::WEBMAIL}),
          std::vector<std::string_view>{Role::SQLDB, Role::DOC_STORE, Role::DNS, Role::CALDAV_SYNC}, 0, {}, {}}},
        {Constants::DATABASENODE, {with_the_six({Role::SQLDB}), std::vector<std::string_view>{Role::DOC_STORE}, 1, {}, {}}},
    };
    return *table;
}
}  // namespace detail

std::string get_current_profile() {
    auto& cache = cached();
    // The assignment happens only after decide has returned, so an error leaves the cache empty
    // and the next call decides again.
    if (!cache) cache = decide();
    return *cache;
}

void _reset_cache() { cached().reset(); }

// Keeps repeats: a name given twice that matches comes back twice. An empty list matches nothing,
// yet the profile is still decided.
std::vector<std::string> current_profile_matches(const std::vector<std::string>& names) {
    std::string current = get_current_profile();
    std::vector<std::string> out;
    for (const auto& name : names)
        if (name == current) out.push_back(name);
    return out;
}

std::vector<std::string> current_profile_matches(std::string_view name) {
    return current_profile_matches(std::vector<std::string>{std::string(name)});
}

std::vector<std::string> current_profile_matches(const Value& names) {
    std::vector<std::string> list;
    if (names.is_list()) {
        // Every item is checked before any is compared, so one that is not a text raises even when
        // an earlier name matches.
        for (const Value& item : names.as_list()) list.push_back(name_of(item));
    } else {
        list.push_back(name_of(names));
    }
    return current_profile_matches(list);
}

bool is_valid_for_profile(const Value& rule) {
    // A value that is not a map is taken as a name or a list of names, and one match is enough.
    if (!rule.is_map()) return !current_profile_matches(rule).empty();
    // Checked before the matcher runs, so a map without usable items raises instead of counting as
    // a plain yes or no.
    const Value& items = rule.get(Validate::AnyAllMatcher::ITEMS_KEY);
    if (!items.is_list() && !items.is_map())
        throw PlainError(std::string(BAD_RULE_TEXT) + Validate::AnyAllMatcher::excerpt(rule));
    return Validate::AnyAllMatcher::match(
        rule, [](std::string_view item) { return !current_profile_matches(item).empty(); });
}

const ProfileTable& get_meta() { return detail::META(); }

ProfileTable get_meta_with_descriptions() {
    namespace D = Descriptions;
    // A copy, so that the descriptions filled in below do not reach the shared table.
    ProfileTable table = detail::META();
    Value descriptions = D::get_descriptions();
    // Without a map of descriptions the table is returned with names and descriptions unset;
    // likewise a member that is not a text leaves its field unset.
    if (!descriptions.is_map()) return table;
    for (auto& [profile, meta] : table) {
        const Value& record = descriptions.get(profile);
        // Only the two descriptive members are taken: a record can never change the roles.
        if (const Value& name = record.get(D::NAME_KEY); name.is_string()) meta.name = name.as_string();
        if (const Value& text = record.get(D::DESCRIPTION_KEY); text.is_string()) meta.description = text.as_string();
    }
    return table;
}

std::vector<std::string> get_disabled_roles_for_profile(std::string_view profile) {
    const ProfileMeta& meta = meta_of(profile);
    // Needed and optional roles are both kept. The shared six are in the set too but change
    // nothing, as all_roles does not hold them. For the DNS node DNS, SQLDB and MAIL_RELAY are
    // kept, which leaves 15 of the 18 possible roles.
    std::set<std::string_view> kept(meta.enabled_roles.begin(), meta.enabled_roles.end());
    if (meta.optional_roles) kept.insert(meta.optional_roles->begin(), meta.optional_roles->end());
    std::vector<std::string> out;
    for (auto role : all_roles)
        if (!kept.count(role)) out.emplace_back(role);
    return out;
}

std::vector<std::string> get_all_possible_roles() { return {all_roles.begin(), all_roles.end()}; }

std::vector<std::string> get_service_subdomains_for_profile(std::string_view profile) {
    const ProfileMeta& meta = meta_of(profile);
    std::vector<std::string> out;
    auto add = [&out](std::string_view role) {
        // Subdomains are appended as they come, so one that two roles share appears twice. An
        // error raised for a role ends the whole call.
        auto subs = Change::Backend::get_role_service_subs(role);
        out.insert(out.end(), subs.begin(), subs.end());
    };
    for (auto role : meta.enabled_roles) add(role);
    if (meta.optional_roles)
        for (auto role : *meta.optional_roles) add(role);
    return out;
}

}  // namespace Velora::Server::Type::Profile
