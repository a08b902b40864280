// Corvinex::ACLS::Data: the catalogue of every privilege a privilege set can hold.
//
// 64 built-in privileges, each with its display grouping (category and
// subcategory), a deferred-translation title and a few flags, plus the
// additional privileges that plugins register while the process runs (all
// filed under the category ADDITIONAL_CATEGORY, each under its plugin's own
// subcategory title).
//
// The built-in entries are made once per process and never change; `ACLS`
// hands out a new map on every call whose entries are shared and const.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/LocaleString.h"
#include "Velora/Value.h"

namespace Corvinex::ACLS::Data {

struct AclEntry {
    std::string category;
    std::string subcategory;
    std::shared_ptr<const Velora::LocaleString> title;
    std::shared_ptr<const Velora::LocaleString> description;  // may be null
    // `default`: 1 puts the privilege in get_default_acls; absent is "not listed".
    std::optional<int> default_value;
    // Stays in the catalogue on a DNS-only server.
    bool dnsonly = false;
    // Display flags of privilege editors; nothing here reads them.
    bool multiuser_required = false;
    std::optional<int> description_is_warning;
    bool warning_manage_tokens_only = false;

    bool is_default() const noexcept { return default_value.value_or(0) != 0; }
    // The entry as a map of its members (absent members left out), for JSON.
    Velora::Value to_value() const;
};

using EntryPtr = std::shared_ptr<const AclEntry>;
// Privilege name to entry, in ascending byte order of the names.
using Catalogue = std::map<std::string, EntryPtr, std::less<>>;

// Category names in display order.
inline constexpr std::string_view CATEGORY_STANDARD = "everyday_access";
inline constexpr std::string_view CATEGORY_ACCOUNTS = "account_management";
inline constexpr std::string_view CATEGORY_PACKAGES = "package_authority";
inline constexpr std::string_view ADDITIONAL_CATEGORY = "additional_plugins";
inline constexpr std::string_view CATEGORY_SERVICES = "service_controls";
inline constexpr std::string_view CATEGORY_ADVANCED = "advanced_powers";
inline constexpr std::string_view CATEGORY_EVERYTHING = "everything";

// Keys of the category and subcategory metadata records.
inline constexpr std::string_view META_TITLE = "title";
inline constexpr std::string_view META_DESCRIPTION = "description";
inline constexpr std::string_view META_SUBCATEGORIES = "subcategories";
inline constexpr std::string_view META_ACLS = "acls";
// Marks groups whose privileges reach beyond the holder's own accounts.
inline constexpr std::string_view META_NEEDS_EXTRA_REVIEW = "needs_extra_review";
// Marks the group that new resellers receive by default.
inline constexpr std::string_view META_GRANTED_TO_NEW_SELLERS = "granted_to_new_sellers";

// Options of add_additional and members of each of its entries.
inline constexpr std::string_view OPT_TITLE = "title";
inline constexpr std::string_view OPT_ACLS = "acls";
inline constexpr std::string_view ACL_KEY = "key";
inline constexpr std::string_view ACL_TITLE = "title";
inline const std::vector<std::string_view> REQUIRED_FOR_ADDITIONAL = {OPT_TITLE, OPT_ACLS};
inline const std::vector<std::string_view> REQUIRED_FOR_ADDTL_ACL = {ACL_KEY, ACL_TITLE};

// Error texts of add_additional: lead, the missing names joined by spaces, end.
inline constexpr std::string_view MISSING_OPTIONS_LEAD = "Needs options: ";
inline constexpr std::string_view MISSING_MEMBERS_LEAD = "Entry needs: ";
inline constexpr std::string_view MISSING_END = ".";
// A privilege name that is built in, or that a privilege list line cannot hold.
inline constexpr std::string_view REFUSED_NAME_LEAD = "Refused additional privilege name: ";

// A new map of the catalogue: built-in entries (only the DNS-only ones on a
// DNS-only server, tested on every call; the test's error passes through),
// then every registered additional privilege.
Catalogue ACLS();
// The names of ACLS, sorted, without building the entries (the same test of
// a DNS-only server).
std::vector<std::string> names();
// The names in ACLS whose entry has a true `default`, sorted.
std::vector<std::string> get_default_acls();

// Registers additional privileges: options `title` (the subcategory title) and
// `acls` (a list of maps with `key` and `title`). Raises a plain error, and
// registers nothing, when an option or member is missing or empty, or when a
// name is built in or unfit for a list line (see is_valid_additional_name).
void add_additional(const Velora::Map& options);
// Forgets every registered additional privilege.
void _reset_additional();
// Whether an additional privilege may take this name: not built in, non-empty,
// and free of `=`, white space and control characters (NUL included).
bool is_valid_additional_name(std::string_view name);
// Whether the name is one of the 64 built-in privileges.
bool is_builtin(std::string_view name);

std::vector<std::string> ORDERED_CATEGORIES();
// Category name to its record: title, description (most), the review flag
// (packages), the ordered subcategory names (for ADDITIONAL_CATEGORY the
// sorted registered subcategory titles). Built on each call.
Velora::Map CATEGORIES_METADATA();
// Subcategory name to its record: title, description (the standard set),
// flags, and the ordered privilege names shown in it; registered subcategories
// follow, titled as they stand, their names sorted. Built on each call.
Velora::Map SUB_CATEGORIES();

}  // namespace Corvinex::ACLS::Data
