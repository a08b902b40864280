// Velora::Server::Type::Role: the roles a server can run, and whether each is enabled.
//
// A role class is a record in this registry: its class name, an is_enabled
// predicate and the service subdomains it brings. Each class is also a module
// of Velora::LoadModule under its class name, so the profile loads it by name
// before asking it. Whether a role is enabled is an installation fact: one
// fact file per role under the installation root (ROLE_FACTS_DIR/<short
// name>); a missing file means "not enabled", a regular file means enabled,
// and anything else (a directory, a loop of links, no permission) raises.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Velora::Server::Type::Role {

// The namespace every role class name starts with.
inline constexpr std::string_view CLASS_PREFIX = "Velora::Server::Type::Role::";

// The possible roles, in the order of the profile's role list.
inline constexpr std::string_view INCOMING_MAIL_MTA = "Velora::Server::Type::Role::IncomingMailMTA";
inline constexpr std::string_view DNS = "Velora::Server::Type::Role::DNS";
inline constexpr std::string_view FTP = "Velora::Server::Type::Role::FTP";
inline constexpr std::string_view SITE_BUILDER = "Velora::Server::Type::Role::SiteBuilder";
inline constexpr std::string_view WEB_SERVER = "Velora::Server::Type::Role::WebServer";
inline constexpr std::string_view ANALYTICS = "Velora::Server::Type::Role::Analytics";
inline constexpr std::string_view FILE_SHARE = "Velora::Server::Type::Role::FileShare";
inline constexpr std::string_view SPAM_FILTERS = "Velora::Server::Type::Role::SpamFilters";
inline constexpr std::string_view MAIL_RELAY = "Velora::Server::Type::Role::MailRelay";
inline constexpr std::string_view APP_STACK = "Velora::Server::Type::Role::AppStack";
inline constexpr std::string_view SQLDB = "Velora::Server::Type::Role::SQLDB";
inline constexpr std::string_view DOC_STORE = "Velora::Server::Type::Role::DocStore";
inline constexpr std::string_view SITE_MIGRATION = "Velora::Server::Type::Role::SiteMigration";
inline constexpr std::string_view WEB_PROXY = "Velora::Server::Type::Role::WebProxy";
inline constexpr std::string_view CALDAV_SYNC = "Velora::Server::Type::Role::CalDAVSync";
inline constexpr std::string_view CRON_JOB = "Velora::Server::Type::Role::CronJob";
inline constexpr std::string_view PHP_ENGINE = "Velora::Server::Type::Role::PHPEngine";
inline constexpr std::string_view WEBMAIL = "Velora::Server::Type::Role::Webmail";

// The roles every profile keeps.
inline constexpr std::string_view RESELLER = "Velora::Server::Type::Role::Reseller";
inline constexpr std::string_view JET_BACKUP = "Velora::Server::Type::Role::JetBackup";
inline constexpr std::string_view REGULAR_VELORA = "Velora::Server::Type::Role::RegularVelora";
inline constexpr std::string_view MAIL_SEND = "Velora::Server::Type::Role::MailSend";
inline constexpr std::string_view MAIL_LOCAL = "Velora::Server::Type::Role::MailLocal";
inline constexpr std::string_view LITE_SPEED = "Velora::Server::Type::Role::LiteSpeed";

// Where the role facts live (under the installation root).
inline constexpr std::string_view ROLE_FACTS_DIR = "/etc/corvinex/roles";

using Predicate = std::function<bool()>;

struct RoleRecord {
    std::string class_name;
    Predicate is_enabled;
    std::vector<std::string> service_subdomains;
};

// Registers every role class of the system (with the module loader too);
// done on first use by every reader of a role (is_enabled, service_subdomains,
// the server profile), so a request that asks about no role pays nothing.
// Registering again restores the defaults.
void register_roles();
// Registers the roles once per process unless that was done already.
void ensure_registered();
// Adds or replaces one role class (a program's own role, or a test's stand-in).
void register_role(RoleRecord record);

// The layout path of a role's fact file ("/etc/corvinex/roles/DNS").
std::string fact_file(std::string_view class_name);
// The default predicate: the role's fact file, read under the root.
bool facts_say_enabled(std::string_view class_name);

// Loads the role class by name and asks it. Raises when the class cannot be
// loaded or its answer cannot be had.
bool is_enabled(std::string_view class_name);
// The service subdomains of a role class (loaded by name first).
std::vector<std::string> service_subdomains(std::string_view class_name);

// Texts of the errors (the path, or the class name, goes between the parts).
inline constexpr std::string_view UNREADABLE_FACTS_TEXT = "Cannot read the role facts \xE2\x80\x9C";
inline constexpr std::string_view UNREADABLE_FACTS_END = "\xE2\x80\x9D: ";
inline constexpr std::string_view NOT_A_FILE_TEXT = "not a regular file";
inline constexpr std::string_view NOT_A_ROLE_TEXT = "Not a role class: \xE2\x80\x9C";
inline constexpr std::string_view NOT_A_ROLE_END = "\xE2\x80\x9D";

}  // namespace Velora::Server::Type::Role
