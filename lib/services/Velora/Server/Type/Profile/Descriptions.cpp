/*
 * Supplies the display name and description of each profile, from a built-in table or from one set
 * in its place. The replacement is held for the whole process and wins over the built-in table
 * until an absent value clears it.
 */
#include "Velora/Server/Type/Profile/Descriptions.h"

#include <optional>
#include <string>

#include "Velora/Server/Type/Profile/Constants.h"

namespace Velora::Server::Type::Profile::Descriptions {

namespace {

// Empty means that the built-in table is in use.
std::optional<Value>& replaced() {
    static std::optional<Value> table;
    return table;
}

Value record(std::string_view name, std::string_view description) {
    return Value::map({{std::string(NAME_KEY), Value(name)}, {std::string(DESCRIPTION_KEY), Value(description)}});
}

// Built anew on each call, and keyed by the same constants as the profile table, which looks its
// records up by those names.
Value own_table() {
    return Value::map({
        {std::string(Constants::STANDARD),
         record("Standard", "Every role of the server may run: web sites, mail, DNS and databases.")},
        {std::string(Constants::DNSNODE),
         record("DNS Node", "Serves DNS zones for a cluster; web sites and mail do not run here.")},
        {std::string(Constants::MAILNODE),
         record("Mail Node", "Receives, filters and delivers mail for a cluster; web sites do not run here.")},
        {std::string(Constants::DATABASENODE),
         record("Database Node", "Runs the databases of a cluster's accounts (experimental).")},
    });
}

}  // namespace

Value get_descriptions() {
    // Hands out a clone, so the caller does not get the held table itself.
    if (replaced()) return replaced()->clone();
    return own_table();
}

namespace detail {
// The table's shape is not checked here; get_meta_with_descriptions ignores a table that is not a
// map and members that are not texts.
void set_descriptions(Value table) {
    if (table.is_absent())
        replaced().reset();
    else
        replaced() = std::move(table);
}
}  // namespace detail

}  // namespace Velora::Server::Type::Profile::Descriptions
