/*
 * Holds the catalogue of privileges: a fixed table of built-in ones, the categories and
 * subcategories they are shown under, and a process-wide registry of those that plugins add.
 * ACLS() merges table and registry into full entries, while names() and is_builtin() read the
 * table directly, relying on its compile-time sort check. add_additional fills the registry and
 * checks a whole call before storing any of it. CATEGORIES_METADATA and SUB_CATEGORIES describe
 * the display tree from the subcategory list and the same registry, so their answers change when a
 * plugin privilege is registered.
 */
#include "Corvinex/ACLS/Data.h"

#include <algorithm>
#include <set>

#include "Velora/Encoder/Excerpt.h"
#include "Velora/Exception.h"
#include "Velora/Server/Type.h"

namespace Corvinex::ACLS::Data {

namespace {

using Velora::LocaleString;
using Velora::Map;
using Velora::Value;

// Subcategory names, by category and display order.
constexpr std::string_view SUB_1_1 = "standard_set";
// The digits of a constant match the code it is paired with in subcategories(): SUB_2_1 belongs to
// `2.1`. The texts are keys of SUB_CATEGORIES() and appear in catalogue entries, so changing one
// changes what callers look up.
constexpr std::string_view SUB_2_1 = "account_inspection";
constexpr std::string_view SUB_2_2 = "account_lifecycle_and_mail";
constexpr std::string_view SUB_2_3 = "dns";
constexpr std::string_view SUB_2_4 = "packages";
constexpr std::string_view SUB_2_5 = "third_party_access";
constexpr std::string_view SUB_2_6 = "mail_delivery_inspection";
constexpr std::string_view SUB_2_7 = "customer_notices";
constexpr std::string_view SUB_2_8 = "account_enhancement_assignment";
constexpr std::string_view SUB_3_1 = "security";
constexpr std::string_view SUB_3_2 = "package_scope";
constexpr std::string_view SUB_3_3 = "package_features";
// Category 4 has no constants, since its subcategories are titles that plugins register.
constexpr std::string_view SUB_5_1 = "server_monitoring";
constexpr std::string_view SUB_5_2 = "services";
constexpr std::string_view SUB_5_3 = "ftp_account_management";
constexpr std::string_view SUB_6_1 = "advanced_account_powers";
constexpr std::string_view SUB_6_2 = "bandwidth_limit_overrides";
constexpr std::string_view SUB_6_3 = "clustering";
constexpr std::string_view SUB_6_4 = "locales";
constexpr std::string_view SUB_7_1 = "full_admin";

// The argument of the root-packages description: the owner prefix separator.
constexpr std::string_view OWNER_PREFIX_MARK = "_";

// One built-in privilege as plain constants, so that the table can be checked at compile time and
// searched without building strings or phrases. builtin() turns rows into entries, where -1
// becomes an unset optional and 0 stays a stated 0.
struct Row {
    const char* name;
    // Has to agree with the first digit of `sub`: the two are resolved separately, by
    // category_name and sub_name.
    int category;  // 1 to 7 (never 4: that is the plugins' category)
    const char* sub;
    const char* title;
    const char* description;  // nullptr: none
    int default_value;        // -1: absent
    // 1 keeps the privilege on a DNS-only server; rows with 0 are left out there by names() and
    // ACLS().
    int dnsonly;
    int multiuser_required;
    int description_is_warning;  // -1: absent
    int warning_manage_tokens_only;
};

// clang-format off
constexpr Row ROWS[] = {
    {"acct-summary", 1, "1.1", "Account Summary", nullptr, 1, 0, 0, -1, 0},
    {"add-pkg", 2, "2.4", "Add/Remove Packages", nullptr, -1, 0, 0, -1, 0},
    {"add-pkg-ip", 3, "3.3", "Allow Creation of Packages with a Dedicated IP Address (uses a free address)", nullptr, -1, 0, 0, -1, 0},
    {"add-pkg-shell", 3, "3.3", "Allow Creation of Packages with Shell Access", nullptr, -1, 0, 0, -1, 0},
    {"all", 7, "7.1", "All Features", "Grants every privilege, including the powers of the superuser.", -1, 1, 0, 1, 0},
    {"allow-addoncreate", 3, "3.3", "Allow Creation of Packages with Addon Domains", nullptr, -1, 0, 0, -1, 0},
    {"allow-emaillimits-pkgs", 3, "3.3", "Allow Creation of Packages with Mail Limits", nullptr, -1, 0, 0, -1, 0},
    {"allow-parkedcreate", 3, "3.3", "Allow Creation of Packages with Parked Domains", nullptr, -1, 0, 0, -1, 0},
    {"allow-shell", 3, "3.1", "Allow Creation of Accounts with Shell Access", nullptr, -1, 0, 0, -1, 0},
    {"allow-unlimited-bw-pkgs", 3, "3.3", "Allow Packages with Unlimited Bandwidth", "Accounts on such packages can use all of the server's bandwidth, at the cost of every other account on this server.", -1, 0, 0, 1, 0},
    {"allow-unlimited-disk-pkgs", 3, "3.3", "Allow Packages with Unlimited Disk Space", "Accounts on such packages can fill the server's disks, at the cost of every other account on this server's storage.", -1, 0, 0, 1, 0},
    {"allow-unlimited-pkgs", 3, "3.3", "Allow Creation of Packages with Unlimited Features and Resource Limits", nullptr, -1, 0, 0, -1, 0},
    {"assign-root-account-enhancements", 2, "2.8", "Assign Superuser Enhancements", "Lets the reseller assign account enhancements that the superuser has set up.", -1, 0, 0, 0, 0},
    {"basic-cvx-functions", 1, "1.1", "Basic Dashboard Functions", nullptr, 1, 1, 0, -1, 0},
    {"basic-system-info", 1, "1.1", "Basic System Information", nullptr, 1, 1, 0, -1, 0},
    {"clustering", 6, "6.3", "Clustering (Manage the Server's Cluster Members)", "A reseller with this privilege can change which servers share DNS zones with this one, and so the zones of every user of the cluster.", -1, 1, 0, 1, 0},
    {"connected-applications", 1, "1.1", "Connected Applications (Sign-in Services)", nullptr, 1, 0, 0, -1, 0},
    {"cors-proxy-get", 1, "1.1", "Fetch Outside Resources Through the Server (Cross-Origin Proxy, GET Only)", nullptr, 1, 0, 0, -1, 0},
    {"create-acct", 2, "2.2", "Create Accounts", nullptr, -1, 0, 1, -1, 0},
    {"create-dns", 2, "2.3", "Add DNS Zones (Only)", nullptr, -1, 1, 0, -1, 0},
    {"create-user-session", 1, "1.1", "Create User Session", "A holder can sign in to the accounts of every user it owns without their passwords. Grant it only to trusted API tokens, if at all.", 1, 1, 0, 1, 1},
    {"demo-setup", 6, "6.1", "Turn Accounts Into Demo Accounts", nullptr, -1, 0, 1, -1, 0},
    {"digest-auth", 1, "1.1", "Digest Authentication", nullptr, 1, 0, 0, -1, 0},
    {"edit-account", 6, "6.1", "Modify Account Data", "Lets the reseller change an account's owner, user name, primary domain and resource limits. Limits the reseller changes here are not checked against its own package.", -1, 0, 0, 1, 0},
    {"edit-dns", 2, "2.3", "Edit DNS Zone Records", nullptr, -1, 0, 0, -1, 0},
    {"edit-mx", 2, "2.2", "Edit Mail Exchangers (MX Records) of Domains", nullptr, -1, 0, 0, -1, 0},
    {"edit-pkg", 2, "2.4", "Edit Packages", nullptr, -1, 0, 0, -1, 0},
    {"file-restore", 2, "2.2", "Restore Files from Backup Copies", nullptr, 0, 0, 0, -1, 0},
    {"generate-email-config", 1, "1.1", "Generate Mail Client Configurations", nullptr, 1, 0, 0, -1, 0},
    {"kill-acct", 2, "2.2", "Terminate Accounts", nullptr, -1, 0, 1, -1, 0},
    {"kill-dns", 2, "2.3", "Remove DNS Zones (Only)", nullptr, -1, 1, 0, -1, 0},
    {"limit-bandwidth", 6, "6.1", "Change Bandwidth Limits", "The reseller can raise an account's bandwidth limit beyond what its package allows, up to the reseller's own limit.", -1, 0, 0, 1, 0},
    {"list-accts", 2, "2.1", "List Accounts", nullptr, -1, 0, 0, -1, 0},
    {"list-pkgs", 1, "1.1", "List Packages", nullptr, 1, 0, 0, -1, 0},
    {"locale-edit", 6, "6.4", "Edit Interface Texts and Languages", "Changes to the interface texts reach every user of the server, and a broken text can make pages unreadable. Grant it only with great care.", -1, 0, 0, 1, 0},
    {"mailcheck", 2, "2.6", "Check Mail Delivery Routes", nullptr, -1, 0, 0, -1, 0},
    {"manage-api-tokens", 1, "1.1", "Manage Own API Tokens", "A holder can make tokens with every privilege it holds itself. Grant it to API tokens only when they must be able to make other tokens.", 1, 1, 0, 1, 1},
    {"manage-dns-records", 1, "1.1", "Manage Own DNS Zone Records", nullptr, 1, 1, 0, -1, 0},
    {"manage-oidc", 1, "1.1", "Manage External Sign-in Links", nullptr, 1, 0, 0, -1, 0},
    {"manage-styles", 1, "1.1", "Manage Styles", nullptr, 1, 1, 0, -1, 0},
    {"mysql-info", 1, "1.1", "Database Server Information", nullptr, 1, 0, 0, -1, 0},
    {"news", 2, "2.7", "Edit Customer News", "News that the reseller writes here is shown to every one of its users on the first page of their control panel. The superuser can see and remove it; texts are shown as written, without any check by the server.", -1, 0, 0, 1, 0},
    {"ns-config", 1, "1.1", "Name Server Configuration", nullptr, 1, 1, 0, -1, 0},
    {"park-dns", 2, "2.3", "Park Domains on Zones", nullptr, -1, 0, 0, -1, 0},
    {"passwd", 2, "2.2", "Change Passwords", "A holder can set the password of any account it owns, and so take over that account. Grant it to API tokens with care.", -1, 1, 0, 1, 1},
    {"public-contact", 1, "1.1", "Public Contact Information", nullptr, 1, 0, 0, -1, 0},
    {"quota", 6, "6.1", "Change Disk Quotas", "The reseller can raise an account's disk quota beyond what its package allows, up to the reseller's own disk limit.", -1, 0, 0, 1, 0},
    {"rearrange-accts", 6, "6.1", "Rearrange Accounts", "Moves an account's home directory to another disk.", -1, 0, 0, 0, 0},
    {"resftp", 5, "5.3", "Manage Anonymous FTP Access of Accounts (resets the FTP settings)", nullptr, -1, 0, 0, -1, 0},
    {"restart", 5, "5.2", "Restart Services", nullptr, -1, 1, 0, -1, 0},
    {"show-bandwidth", 2, "2.1", "View Bandwidth Usage of Accounts", nullptr, -1, 0, 0, -1, 0},
    {"ssl", 2, "2.2", "Manage TLS Certificates of Accounts (Install and Remove)", nullptr, -1, 1, 0, -1, 0},
    {"ssl-buy", 2, "2.2", "Buy TLS Certificates from the Certificate Market of the Server", nullptr, -1, 0, 0, -1, 0},
    {"ssl-gencrt", 2, "2.2", "Generate Certificate Signing Requests and Self-Signed Certificates (key pairs are made on this server alone)", nullptr, -1, 0, 0, -1, 0},
    {"ssl-info", 1, "1.1", "View TLS Certificates", nullptr, 1, 1, 0, -1, 0},
    {"stats", 5, "5.1", "View Server Statistics", nullptr, -1, 1, 0, -1, 0},
    {"status", 5, "5.1", "View Server Status", nullptr, -1, 1, 0, -1, 0},
    {"suspend-acct", 2, "2.2", "Suspend/Unsuspend Accounts", nullptr, -1, 0, 1, -1, 0},
    {"thirdparty", 2, "2.5", "Manage Third-Party Services", nullptr, -1, 0, 0, -1, 0},
    {"track-email", 1, "1.1", "Track Email", nullptr, 1, 0, 0, -1, 0},
    {"upgrade-account", 2, "2.2", "Upgrade/Downgrade Accounts", nullptr, -1, 0, 1, -1, 0},
    {"velora-api", 1, "1.1", "Use the Server's Programming Interface Without Any Other Privilege (only grants the interface)", "A holder can call the server's programming interface. What each call may do is still decided by the other privileges of the holder.", 1, 0, 0, 1, 1},
    {"velora-integration", 1, "1.1", "Manage Integration Links of Accounts", nullptr, 1, 0, 0, -1, 0},
    {"viewglobalpackages", 3, "3.2", "View Root Packages", "Lets the reseller see and use the packages of the superuser, whose names carry no owner prefix of “[_1]”.", -1, 0, 0, 0, 0},
};
// clang-format on

std::string_view category_name(int n) {
    // Rows do not use 4, and 7 has no case of its own but takes the default.
    switch (n) {
        case 1: return CATEGORY_STANDARD;
        case 2: return CATEGORY_ACCOUNTS;
        case 3: return CATEGORY_PACKAGES;
        case 4: return ADDITIONAL_CATEGORY;
        case 5: return CATEGORY_SERVICES;
        case 6: return CATEGORY_ADVANCED;
        default: return CATEGORY_EVERYTHING;
    }
}

// One subcategory of the display tree: `code` is what rows refer to, its first character ties it
// to a category, and `name` is the key callers see.
struct SubInfo {
    std::string_view code;
    std::string_view name;
    const char* title;
    // Kept by hand beside the `sub` column of ROWS: a new row needs its name here as well, or
    // SUB_CATEGORIES() does not list it.
    std::vector<std::string_view> shown;  // the display list
};

// Built once, at first use. The order of the elements is the order in which a category's record
// names its subcategories.
const std::vector<SubInfo>& subcategories() {
    static const std::vector<SubInfo> subs = {
        {"1.1", SUB_1_1, "Standard Privileges",
         {"acct-summary", "basic-cvx-functions", "basic-system-info", "connected-applications", "cors-proxy-get",
          "create-user-session", "digest-auth", "generate-email-config", "list-pkgs", "manage-api-tokens",
          "manage-dns-records", "manage-oidc", "manage-styles", "mysql-info", "ns-config", "public-contact",
          "ssl-info", "track-email", "velora-api", "velora-integration"}},
        {"2.1", SUB_2_1, "Account Information", {"list-accts", "show-bandwidth"}},
        {"2.2", SUB_2_2, "Account Lifecycle, Mail and Certificates",
         {"create-acct", "edit-mx", "file-restore", "kill-acct", "passwd", "ssl", "ssl-buy", "ssl-gencrt",
          "suspend-acct", "upgrade-account"}},
        {"2.3", SUB_2_3, "DNS", {"create-dns", "edit-dns", "kill-dns", "park-dns"}},
        {"2.4", SUB_2_4, "Packages", {"add-pkg", "edit-pkg"}},
        {"2.5", SUB_2_5, "Third-Party Services", {"thirdparty"}},
        {"2.6", SUB_2_6, "Mail Delivery", {"mailcheck"}},
        {"2.7", SUB_2_7, "Customer Notices", {"news"}},
        {"2.8", SUB_2_8, "Account Enhancements", {"assign-root-account-enhancements"}},
        {"3.1", SUB_3_1, "Security", {"allow-shell"}},
        {"3.2", SUB_3_2, "Package Scope", {"viewglobalpackages"}},
        {"3.3", SUB_3_3, "Package Features",
         {"add-pkg-ip", "add-pkg-shell", "allow-addoncreate", "allow-emaillimits-pkgs", "allow-parkedcreate",
          "allow-unlimited-bw-pkgs", "allow-unlimited-disk-pkgs", "allow-unlimited-pkgs"}},
        {"5.1", SUB_5_1, "Server Monitoring", {"stats", "status"}},
        {"5.2", SUB_5_2, "Services", {"restart"}},
        {"5.3", SUB_5_3, "FTP Account Management", {"resftp"}},
        // Files five privileges; shows four (bandwidth limits are shown under 6.2).
        {"6.1", SUB_6_1, "Advanced Account Powers", {"demo-setup", "edit-account", "quota", "rearrange-accts"}},
        {"6.2", SUB_6_2, "Bandwidth Limit Overrides", {"limit-bandwidth"}},
        {"6.3", SUB_6_3, "Clustering", {"clustering"}},
        {"6.4", SUB_6_4, "Locales", {"locale-edit"}},
        {"7.1", SUB_7_1, "Everything", {"all"}},
    };
    return subs;
}

std::string_view sub_name(std::string_view code) {
    for (const auto& s : subcategories())
        if (s.code == code) return s.name;
    // An unknown code gives an empty name and no error, so a mistyped code in a row would show
    // only as an empty subcategory.
    return {};
}

std::shared_ptr<const LocaleString> phrase(const char* text, Velora::List args = {}) {
    return LocaleString::create(text, std::move(args));
}

// The lambda runs once, on the first call, and the language guards that against concurrent
// callers. Entries are held by shared pointers, so copies of the catalogue share them.
const Catalogue& builtin() {
    static const Catalogue catalogue = [] {
        Catalogue c;
        for (const Row& r : ROWS) {
            auto e = std::make_shared<AclEntry>();
            e->category = std::string(category_name(r.category));
            e->subcategory = std::string(sub_name(r.sub));
            e->title = phrase(r.title);
            if (r.description) {
                Velora::List args;
                // This is the one description with a placeholder, `[_1]`, which the owner prefix
                // mark fills. Another description with a placeholder would need its argument
                // supplied here too.
                if (std::string_view(r.name) == "viewglobalpackages") args.emplace_back(OWNER_PREFIX_MARK);
                e->description = phrase(r.description, std::move(args));
            }
            // `file-restore` has 0 and gets a stated default of 0; `add-pkg` has -1 and gets none,
            // so to_value writes the `default` key only for the first.
            if (r.default_value >= 0) e->default_value = r.default_value;
            e->dnsonly = r.dnsonly != 0;
            e->multiuser_required = r.multiuser_required != 0;
            // 0 is a statement of its own: the description of `rearrange-accts` is marked as no
            // warning, while `add-pkg`, which has no description, leaves the field unset.
            if (r.description_is_warning >= 0) e->description_is_warning = r.description_is_warning;
            e->warning_manage_tokens_only = r.warning_manage_tokens_only != 0;
            c.emplace(r.name, std::move(e));
        }
        return c;
    }();
    return catalogue;
}

// The rows stand in ascending byte order of their names, so that names and
// lookups need no entry built.
constexpr bool rows_sorted() {
    // The comparison is strict, so a name that stands twice is refused as well. A name sorts
    // before its longer forms, as `ssl` before `ssl-buy`, and a new row has to go to its place by
    // that order.
    for (std::size_t i = 1; i < std::size(ROWS); ++i)
        if (!(std::string_view(ROWS[i - 1].name) < std::string_view(ROWS[i].name))) return false;
    return true;
}
// Stops the build when a row is out of place; otherwise the binary search in is_builtin could miss
// a name and names() could return an unsorted list.
static_assert(rows_sorted(), "ROWS must be sorted by name");

// Registered additional privileges: subcategory title to name to display title.
std::map<std::string, std::map<std::string, std::string>>& additional() {
    // A name is unique within its subcategory but may stand under two of them, which names() and
    // ACLS() both allow for.
    static std::map<std::string, std::map<std::string, std::string>> reg;
    return reg;
}


// Builds the record of one category. A null description leaves its key out instead of storing an
// empty text, as for the plugin category and the full access one.
Value category_record(const char* title, const char* description, std::vector<std::string_view> subs) {
    Map m;
    m.set(std::string(META_TITLE), LocaleString::create(title));
    if (description) m.set(std::string(META_DESCRIPTION), LocaleString::create(description));
    Velora::List names;
    for (auto s : subs) names.emplace_back(s);
    m.set(std::string(META_SUBCATEGORIES), Value(std::move(names)));
    return Value(std::move(m));
}

}  // namespace

// Writes only what is stated: unset optionals and false flags leave no key, so a missing `dnsonly`
// has to be read as no. For `add-pkg` the result holds just category, subcategory and title.
Value AclEntry::to_value() const {
    Map m;
    m.set("category", category);
    m.set("subcategory", subcategory);
    // The entry keeps its phrases const. The cast changes only the pointer type and makes no copy,
    // so the phrase remains shared with the entry.
    if (title) m.set("title", std::const_pointer_cast<LocaleString>(title));
    if (description) m.set("description", std::const_pointer_cast<LocaleString>(description));
    if (default_value) m.set("default", *default_value);
    if (dnsonly) m.set("dnsonly", 1);
    if (multiuser_required) m.set("multiuser_required", 1);
    if (description_is_warning) m.set("description_is_warning", *description_is_warning);
    if (warning_manage_tokens_only) m.set("warning_manage_tokens_only", 1);
    return Value(std::move(m));
}

Catalogue ACLS() {
    // A copy of the map, so that the removals and additions below leave the static one alone; the
    // built-in entries themselves are shared, not copied.
    Catalogue map = builtin();
    // Runs before the plugin privileges are merged, so this filter applies to built-in ones only.
    if (Velora::Server::Type::is_dnsonly()) std::erase_if(map, [](const auto& kv) { return !kv.second->dnsonly; });
    for (const auto& [subcat, names] : additional()) {
        for (const auto& [name, title] : names) {
            auto e = std::make_shared<AclEntry>();
            // A plugin's title is taken as raw text, not as a phrase of the catalogue.
            e->title = LocaleString::Raw::create(title);
            e->category = std::string(ADDITIONAL_CATEGORY);
            e->subcategory = subcat;
            // Cannot replace a built-in entry, since add_additional refuses those names. A name
            // registered under two subcategories ends up with the one later in title order.
            map[name] = std::move(e);
        }
    }
    return map;
}

std::vector<std::string> get_default_acls() {
    std::vector<std::string> names;
    // Works on the merged catalogue, so the DNS-only filter holds here too. The loop keeps the
    // returned temporary alive until it ends.
    for (const auto& [name, entry] : ACLS())
        if (entry->is_default()) names.push_back(name);
    return names;  // the map is ordered by name
}

bool is_builtin(std::string_view name) {
    // lower_bound stops at the first row not less than the name, which need not be equal: `ssl-b`
    // stops at `ssl-buy` and gives false. The server type plays no part, so built-in names stay
    // reserved on a DNS-only server even when names() leaves them out.
    auto it = std::lower_bound(std::begin(ROWS), std::end(ROWS), name,
                               [](const Row& r, std::string_view n) { return std::string_view(r.name) < n; });
    return it != std::end(ROWS) && std::string_view(it->name) == name;
}

// Gives the same names as ACLS() but reads the table, which saves building entries and phrases.
std::vector<std::string> names() {
    const bool dnsonly = Velora::Server::Type::is_dnsonly() != 0;
    std::vector<std::string> out;
    out.reserve(std::size(ROWS));
    for (const Row& r : ROWS)
        if (!dnsonly || r.dnsonly) out.emplace_back(r.name);
    // The rows are sorted and distinct already, so without plugin names the list is finished.
    if (additional().empty()) return out;
    for (const auto& [subcat, registered] : additional())
        for (const auto& kv : registered) out.push_back(kv.first);
    // Plugin names were appended behind the rows, grouped by subcategory. std::unique removes only
    // neighbours, so the sort has to come first; together they drop a name registered twice, and
    // fill_defaults counts on distinct names when it appends them.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool is_valid_additional_name(std::string_view name) {
    if (name.empty() || is_builtin(name)) return false;
    // A name becomes the left side of a `name=value` line in list files, where parse_list cuts at
    // line ends and at the first `=`. Space, control characters and DEL are refused too, while
    // bytes from 0x80 up pass, which needs the unsigned type.
    for (unsigned char c : name)
        if (c <= 0x20 || c == 0x7f || c == '=') return false;
    return true;
}

// Registers privileges under one subcategory, or throws PlainError when a check fails and leaves
// the registry as it was. The checks go from the outside in: options present, their types, then
// the members and name of each entry.
void add_additional(const Map& options) {
    // A list or map is present when it has items, another value when its text is not empty: the
    // number 0 is present, "" is not.
    auto present = [](const Value& v) {
        if (v.is_list() || v.is_map()) return v.size() > 0;
        return v.is_defined() && !v.to_string().empty();
    };
    std::string missing;
    // Missing options are gathered and reported in one message, separated by single spaces.
    for (auto opt : REQUIRED_FOR_ADDITIONAL)
        if (!present(options.get(opt))) missing += (missing.empty() ? "" : " ") + std::string(opt);
    if (!missing.empty())
        throw Velora::PlainError(std::string(MISSING_OPTIONS_LEAD) + missing + std::string(MISSING_END));
    const Value& acls = options.get(OPT_ACLS);
    // A non-empty text passes the presence test above, so the type is tested separately before
    // as_list is used.
    if (!acls.is_list())
        throw Velora::PlainError(std::string(MISSING_OPTIONS_LEAD) + std::string(OPT_ACLS) + std::string(MISSING_END));
    // The title becomes a key of the registry, so a list or map cannot serve.
    if (!options.get(OPT_TITLE).is_scalar())
        throw Velora::PlainError(std::string(MISSING_OPTIONS_LEAD) + std::string(OPT_TITLE) + std::string(MISSING_END));

    // Every entry is checked before any is registered.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const Value& entry : acls.as_list()) {
        std::string lacking;
        for (auto member : REQUIRED_FOR_ADDTL_ACL) {
            // A member that is a list or map is reported as lacking too, since only a scalar can
            // become a name or title.
            const Value& v = entry.get(member);
            if (!v.is_scalar() || !present(v)) lacking += (lacking.empty() ? "" : " ") + std::string(member);
        }
        if (!lacking.empty())
            throw Velora::PlainError(std::string(MISSING_MEMBERS_LEAD) + lacking + std::string(MISSING_END));
        std::string key = entry.get(ACL_KEY).to_string();
        if (!is_valid_additional_name(key)) throw Velora::PlainError(std::string(REFUSED_NAME_LEAD) + Velora::Encoder::Excerpt::shown(key));
        entries.emplace_back(std::move(key), entry.get(ACL_TITLE).to_string());
    }
    // Has to follow the checks, because operator[] creates the subcategory: done earlier, a
    // refused call would leave an empty one in the metadata. An existing subcategory is added to,
    // and a name it already holds gets the new title.
    auto& names = additional()[options.get(OPT_TITLE).to_string()];
    for (auto& [key, title] : entries) names[key] = std::move(title);
}

// Catalogues returned earlier are copies and keep their plugin entries.
void _reset_additional() { additional().clear(); }

// The same order as the numbers 1 to 7 in category_name, with the plugin category in fourth place.
std::vector<std::string> ORDERED_CATEGORIES() {
    return {std::string(CATEGORY_STANDARD), std::string(CATEGORY_ACCOUNTS), std::string(CATEGORY_PACKAGES),
            std::string(ADDITIONAL_CATEGORY), std::string(CATEGORY_SERVICES), std::string(CATEGORY_ADVANCED),
            std::string(CATEGORY_EVERYTHING)};
}

Map CATEGORIES_METADATA() {
    // Picks subcategories by the first character of their code: `2` gives the eight from 2.1 to
    // 2.8. This works as long as category numbers have one digit.
    auto subs_of = [](char category) {
        std::vector<std::string_view> out;
        for (const auto& s : subcategories())
            if (s.code[0] == category) out.push_back(s.name);
        return out;
    };
    Map m;
    m.set(std::string(CATEGORY_STANDARD),
          category_record("Everyday Actions",
                          "Privileges most resellers need to look after their own accounts day to day.",
                          subs_of('1')));
    m.set(std::string(CATEGORY_ACCOUNTS),
          category_record("Account Maintenance", "Creating, changing and removing the reseller's accounts.",
                          subs_of('2')));
    Value packages = category_record(
        "Package Privileges", "What the packages a reseller makes may hold, and which packages it may use.",
        subs_of('3'));
    // Added to the finished record, since category_record has no parameter for this mark.
    packages.set(std::string(META_NEEDS_EXTRA_REVIEW), 1);
    m.set(std::string(CATEGORY_PACKAGES), packages);
    std::vector<std::string_view> plugin_subs;
    // Plugin subcategories have no code and so come from the registry. With none registered the
    // category is still present, with an empty list.
    for (const auto& kv : additional()) plugin_subs.push_back(kv.first);  // sorted: the registry is ordered
    m.set(std::string(ADDITIONAL_CATEGORY), category_record("Additional Software", nullptr, plugin_subs));
    m.set(std::string(CATEGORY_SERVICES),
          category_record("Server Operations",
                          "Watching the server and restarting its services. These privileges act on the whole "
                          "server, not only on the reseller's accounts.",
                          subs_of('5')));
    m.set(std::string(CATEGORY_ADVANCED),
          category_record("Advanced Options",
                          "Powers that let a reseller go beyond the limits of its packages or change settings "
                          "that every user of the server sees.",
                          subs_of('6')));
    m.set(std::string(CATEGORY_EVERYTHING), category_record("Full Access", nullptr, subs_of('7')));
    return m;
}

Map SUB_CATEGORIES() {
    Map m;
    for (const auto& s : subcategories()) {
        Map rec;
        rec.set(std::string(META_TITLE), LocaleString::create(s.title));
        // The special marks here and below are chosen by code, so renumbering a subcategory means
        // changing these tests as well.
        if (s.code == "1.1") {
            rec.set(std::string(META_DESCRIPTION),
                    LocaleString::create("The privileges that every new reseller receives. They let a reseller see "
                                         "its own accounts and packages, use the server's programming interface and "
                                         "manage its own tokens, styles and DNS records."));
            rec.set(std::string(META_GRANTED_TO_NEW_SELLERS), 1);
        }
        if (s.code == "2.4" || s.code == "2.7" || s.code == "6.2") rec.set(std::string(META_NEEDS_EXTRA_REVIEW), 1);
        Velora::List names;
        // These are the displayed names, which can differ from the filing in ROWS:
        // `limit-bandwidth` has code 6.1 there but is listed under 6.2.
        for (auto n : s.shown) names.emplace_back(n);
        rec.set(std::string(META_ACLS), Value(std::move(names)));
        m.set(std::string(s.name), Value(std::move(rec)));
    }
    // For plugins the title serves as both key and display text. The names come straight from the
    // registry, so a new registration shows on the next call.
    for (const auto& [subcat, names] : additional()) {
        Map rec;
        rec.set(std::string(META_TITLE), LocaleString::Raw::create(subcat));
        Velora::List list;
        for (const auto& kv : names) list.emplace_back(kv.first);
        rec.set(std::string(META_ACLS), Value(std::move(list)));
        m.set(subcat, Value(std::move(rec)));
    }
    return m;
}

}  // namespace Corvinex::ACLS::Data
