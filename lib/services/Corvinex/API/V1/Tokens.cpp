#include "Corvinex/API/V1/Tokens.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Corvinex/ACLS.h"
#include "Corvinex/ACLS/Data.h"
#include "Tokens/internal.h"
#include "Velora/AcctUtils/Domain.h"
#include "Velora/Autodie.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Debug.h"
#include "Velora/Encoder/Excerpt.h"
#include "Velora/Encoder/LogText.h"
#include "Velora/Errors/Services.h"
#include "Velora/Exception.h"
#include "Velora/Locale.h"
#include "Velora/Logger.h"
#include "Velora/Notify.h"
#include "Velora/SafeFile/LockedFile.h"
#include "Velora/Security/Authn/APITokens/ReservedNames.h"
#include "Velora/Security/Authn/APITokens/Write/corvinex.h"
#include "Velora/Security/Authn/APITokens/corvinex.h"
#include "Velora/Server/Type.h"
#include "Velora/Sys/Hostname.h"
#include "Velora/Sys/Io.h"
#include "Velora/Validate/IP.h"

namespace Corvinex::API::V1::Tokens {

namespace {

using Velora::Map;
using Velora::Value;

namespace TokenState = Velora::ZEZazuvodur::TokenState;
using Velora::Encoder::Excerpt::shown;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string remote_user() { return env("REMOTE_USER"); }

bool is_superuser() { return remote_user() == Corvinex::ACLS::SUPERUSER; }

// The writer's options that name the caller's store.
Map user_options() {
    Map options;
    if (const char* u = std::getenv("REMOTE_USER")) options.set("user", Value(u));
    return options;
}

// ^<base>(-[0-9]+)?$
bool is_numbered_form(std::string_view key, std::string_view base) {
    if (!key.starts_with(base)) return false;
    std::string_view rest = key.substr(base.size());
    if (rest.empty()) return true;
    if (rest.front() != '-' || rest.size() < 2) return false;
    for (char c : rest.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

std::string asctime_text(std::time_t when) {
    struct tm tm_local;
    char stamp[32] = "";
    if (::localtime_r(&when, &tm_local)) ::asctime_r(&tm_local, stamp);
    std::string text = stamp;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A step after the token was saved: its failure is a warning, never the call's.
template <typename Fn>
void after_save(const char* what, Fn fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        Velora::Debug::log_warn(std::string("The API token was created, but ") + what +
                                " failed: " + Velora::Exception::get_string_no_id(e));
    } catch (...) {
        Velora::Debug::log_warn(std::string("The API token was created, but ") + what + " failed.");
    }
}

std::string localized(std::string_view phrase, const Velora::List& args) {
    return Velora::Locale::lh().makephrase(phrase, args).to_string();
}

bool is_token_name_argument(std::string_view key) { return is_numbered_form(key, TOKEN_NAME_PARAMETER); }

Velora::List texts(const std::vector<std::string>& names) {
    Velora::List out;
    out.reserve(names.size());
    for (const auto& n : names) out.emplace_back(n);
    return out;
}

// Refuses a parameter that holds a list, map or object where a text belongs.
void require_text(std::string_view parameter, const Value& v) {
    if (!v.is_scalar())
        throw Velora::Exception::create(Velora::Errors::INVALID_PARAMETER, NOT_A_TEXT_TEMPLATE,
                                        {Value(parameter), Value(v.kind_name())});
}

}  // namespace

Map api_token_revoke(const Map& args, ApiCallMetadata& metadata) {
    Utils::set_metadata_ok(metadata);
    try {
        std::vector<std::string> names;
        for (const auto& [key, value] : args) {
            if (!is_token_name_argument(key)) continue;
            require_text(key, value);
            names.push_back(value.to_string());
        }
        if (names.empty())
            throw Velora::Exception::create(Velora::Errors::MISSING_PARAMETER, MISSING_TOKEN_NAME_TEMPLATE,
                                            {Value(TOKEN_NAME_PARAMETER)});

        auto writer = Velora::Security::Authn::APITokens::Write::corvinex::open(user_options());
        std::vector<std::string> revoked;
        for (const auto& name : names)
            if (writer->revoke_token(name)) revoked.push_back(name);
        if (!revoked.empty()) writer->save_changes_to_disk();
        // Only revocations that reached the file are accounted for.
        for (const auto& name : revoked) detail::_update_accounting_log(REVOKE_ACTION, name);
    } catch (const std::exception& e) {
        Utils::set_metadata_not_ok(metadata,
                                   localized(REVOKE_FAILURE_PHRASE, {Value(Velora::Exception::get_string_no_id(e))}));
    }
    return Map{};
}

Map NEEDS_ROLE() {
    Map m;
    for (const char* f : {"api_token_create", "api_token_get_details", "api_token_list", "api_token_revoke",
                          "api_token_update"})
        m.set(f, Value());
    return m;
}

Map api_token_create(const Map& args, ApiCallMetadata& metadata) {
    // Only a text can be a reserved name; another kind is refused in the guarded block.
    std::string name = args.get(TOKEN_NAME_PARAMETER).text_or_empty();
    if (detail::_is_reserved_for_creation(name)) return detail::_refuse_reserved_name(metadata, name);
    return create_token_unguarded(args, metadata);
}

Map create_token_unguarded(const Map& args, ApiCallMetadata& metadata) {
    Utils::set_metadata_ok(metadata);
    Map result;
    using Writer = Velora::Security::Authn::APITokens::Write::corvinex;
    std::unique_ptr<Writer> writer;
    try {
        Corvinex::ACLS::init_acls();
        Map options = detail::_build_create_or_update_args(args);
        // No privileges asked for: a narrowed caller's token gets the caller's own, never all.
        if (auto held = detail::_narrowed_caller_privileges(); held && !options.contains("acls"))
            options.set("acls", Value(texts(*held)));
        writer = Writer::open(user_options());
        result = writer->create_token(Value(options));
        writer->save_changes_to_disk();
    } catch (const std::exception& e) {
        writer.reset();
        Utils::set_metadata_not_ok(metadata,
                                   localized(CREATE_FAILURE_PHRASE, {Value(Velora::Exception::get_string_no_id(e))}));
        return Map{};
    }
    // Saved: the file's lock goes now, and nothing after this undoes the token.
    writer.reset();
    const std::string name = result.get("name").to_string();
    after_save("its accounting line", [&] { detail::_update_accounting_log(CREATE_ACTION, name); });
    after_save("its log record", [&] { Velora::Debug::log_info(detail::created_log_line(name, ::time(nullptr))); });
    after_save("its notification", [&] {
        Map record = result;
        record.erase("token");
        detail::_send_api_token_notification(record, remote_user());
    });
    return result;
}

Value api_token_get_details(const Map& args, ApiCallMetadata& metadata) {
    Value token = Utils::get_length_required_argument(args, TOKEN_PARAMETER);
    require_text(TOKEN_PARAMETER, token);
    auto reader = Velora::Security::Authn::APITokens::corvinex::open(user_options());
    Utils::set_metadata_ok(metadata);
    auto found = reader->look_up_by_token(token.to_string());
    if (!found) return Value();
    return Value(found->export_());
}

Map api_token_list(const Map&, ApiCallMetadata& metadata) {
    Utils::set_metadata_ok(metadata);
    Corvinex::ACLS::init_acls();
    try {
        Map caller;
        for (const auto& [k, v] : Corvinex::ACLS::defaults()) caller.set(k, v);
        for (const auto& [k, v] : detail::_thirdparty_acls()) caller.set(k, v);
        if (is_superuser()) {
            caller.set(std::string(Corvinex::ACLS::ALL), Value(1));
        } else {
            for (const auto& [k, v] : Corvinex::ACLS::get_filtered_reseller_privs()) caller.set(k, v);
        }
        auto reader = Velora::Security::Authn::APITokens::corvinex::open(user_options());
        Map by_name;
        for (const auto& [digest, token] : reader->read_tokens()) {
            Map privileges = caller;
            const bool grants_all = privileges.get(Corvinex::ACLS::ALL).truthy();
            if (token->has_full_access() && grants_all) {
                for (auto& [k, v] : privileges) v = Value(1);
            } else {
                if (!grants_all) {
                    Map kept;
                    for (const auto& [k, v] : privileges)
                        if (v.truthy()) kept.set(k, v);
                    privileges = std::move(kept);
                }
                token->filter_acls(privileges);
            }
            for (auto& [k, v] : privileges)
                if (!v.truthy()) v = Value(0);
            Map exported = token->export_();
            exported.set("acls", Value(std::move(privileges)));
            by_name.set(token->get_name(), Value(std::move(exported)));
        }
        return Map{{std::string(LIST_RESULT_KEY), Value(std::move(by_name))}};
    } catch (const std::exception& e) {
        Utils::set_metadata_not_ok(metadata,
                                   localized(LIST_FAILURE_PHRASE, {Value(Velora::Exception::get_string_no_id(e))}));
        return Map{};
    }
}

Map api_token_update(const Map& args, ApiCallMetadata& metadata) {
    // Only texts can be reserved names; other kinds are refused in the guarded block.
    std::string name = args.get(TOKEN_NAME_PARAMETER).text_or_empty();
    std::string new_name = args.get(NEW_NAME_PARAMETER).text_or_empty();
    if (detail::_is_blocked_rename(name, new_name)) return detail::_refuse_reserved_rename(metadata, name, new_name);
    Utils::set_metadata_ok(metadata);
    Map result;
    try {
        Corvinex::ACLS::init_acls();
        Map options = detail::_build_create_or_update_args(args);
        auto writer = Velora::Security::Authn::APITokens::Write::corvinex::open(user_options());
        // No privileges asked for: a narrowed caller's change keeps only the token's
        // privileges that the caller holds (all of them, for a token without a list).
        if (auto held = detail::_narrowed_caller_privileges(); held && !options.contains("acls")) {
            if (auto token = writer->get_token_details_by_name(name)) {
                std::vector<std::string> kept;
                for (const auto& acl : *held)
                    if (token->has_full_access() ||
                        std::find(token->record().acls->begin(), token->record().acls->end(), acl) !=
                            token->record().acls->end())
                        kept.push_back(acl);
                options.set("acls", Value(texts(kept)));
            }
        }
        result = writer->update_token(Value(options));
        writer->save_changes_to_disk();
        writer.reset();
        detail::_update_accounting_log(UPDATE_ACTION, result.get("name").to_string());
    } catch (const std::exception& e) {
        Utils::set_metadata_not_ok(metadata,
                                   localized(UPDATE_FAILURE_PHRASE, {Value(Velora::Exception::get_string_no_id(e))}));
        return Map{};
    }
    return result;
}

namespace detail {

int _is_reserved_for_creation(std::string_view name) {
    if (!is_superuser() || name.empty()) return 0;
    const auto& names = TokenState::FIRST_PARTY_TOKEN_NAMES;
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

int _is_blocked_rename(std::string_view name, std::string_view new_name) {
    if (!is_superuser() || new_name.empty()) return 0;
    if (!name.empty() && name == new_name) return 0;
    int n = 0;
    for (auto reserved : TokenState::DASHBOARD_TOKEN_NAMES) n += (reserved == name && !name.empty()) || reserved == new_name;
    return n;
}

Map _refuse_reserved_name(ApiCallMetadata& metadata, std::string_view name) {
    Velora::Debug::log_warn_no_backtrace(std::string(RESERVED_NAME_WARNING_LEAD) + shown(name) +
                                         std::string(RESERVED_NAME_WARNING_TAIL));
    Utils::set_metadata_not_ok(metadata, localized(RESERVED_NAME_PHRASE, {Value(shown(name))}));
    return Map{};
}

Map _refuse_reserved_rename(ApiCallMetadata& metadata, std::string_view name, std::string_view new_name) {
    const auto& names = TokenState::DASHBOARD_TOKEN_NAMES;
    if (name.empty() || std::find(names.begin(), names.end(), name) == names.end())
        return _refuse_reserved_name(metadata, new_name);
    Velora::Debug::log_warn_no_backtrace(std::string(RESERVED_RENAME_WARNING_LEAD) + shown(name) +
                                         std::string(RESERVED_RENAME_WARNING_TAIL));
    Utils::set_metadata_not_ok(metadata, localized(RESERVED_RENAME_PHRASE, {Value(shown(name))}));
    return Map{};
}

Map _build_create_or_update_args(const Map& args) {
    const Value& name = args.get(TOKEN_NAME_PARAMETER);
    if (!name.is_defined())
        throw Velora::Exception::create(Velora::Errors::MISSING_PARAMETER, MISSING_NAME_TEMPLATE,
                                        {Value(TOKEN_NAME_PARAMETER)});
    for (auto parameter : {TOKEN_NAME_PARAMETER, NEW_NAME_PARAMETER, EXPIRES_AT_PARAMETER})
        require_text(parameter, args.get(parameter));
    std::vector<std::string> acls = _parse_and_validate_acls(args);
    Velora::List addresses = Utils::get_length_arguments(args, WHITELIST_PARAMETER);
    for (const auto& a : addresses) require_text(WHITELIST_PARAMETER, a);
    bool cleared = false;
    for (const auto& a : addresses) cleared = cleared || a.to_string() == CLEAR_ADDRESSES_WORD;
    // The word alone clears the list; beside addresses it would widen the token to every address.
    if (cleared && std::any_of(addresses.begin(), addresses.end(),
                               [](const Value& a) { return a.to_string() != CLEAR_ADDRESSES_WORD; }))
        throw Velora::Exception::create(Velora::Errors::INVALID_PARAMETER, CLEAR_WITH_ADDRESSES_TEMPLATE,
                                        {Value(CLEAR_ADDRESSES_WORD)});

    Map options;
    options.set("name", name);
    if (const Value* v = args.find(NEW_NAME_PARAMETER)) options.set("new_name", *v);
    if (!acls.empty()) {
        Velora::List l;
        for (auto& a : acls) l.emplace_back(std::move(a));
        options.set("acls", Value(std::move(l)));
    }
    if (const Value* v = args.find(EXPIRES_AT_PARAMETER)) options.set("expires_at", *v);
    if (cleared) options.set("whitelist_ips", Value());
    else if (!addresses.empty()) options.set("whitelist_ips", Value(std::move(addresses)));
    return options;
}

std::vector<std::string> _parse_and_validate_acls(const Map& args) {
    const bool dnsonly = Velora::Server::Type::is_dnsonly() != 0;
    const auto catalogue = Corvinex::ACLS::Data::ACLS();
    const Map dynamic = _thirdparty_acls();
    const Map& held = Corvinex::ACLS::ACL();
    const bool holds_all = held.get(Corvinex::ACLS::ALL).truthy();
    std::vector<std::string> accepted;
    std::vector<std::string> invalid;
    for (const auto& [key, value] : args) {
        if (!is_numbered_form(key, ACL_PARAMETER)) continue;
        std::string acl = value.is_scalar() ? value.to_string() : std::string();
        bool known = false;
        if (auto it = catalogue.find(acl); it != catalogue.end()) known = !dnsonly || it->second->dnsonly;
        else known = dynamic.contains(acl);
        if (known && (holds_all || held.get(acl).truthy())) accepted.push_back(acl);
        else invalid.push_back(value.is_scalar() ? std::move(acl) : std::string(value.kind_name()));
    }
    if (!invalid.empty())
        throw Velora::Exception::create(Velora::Errors::INVALID_PARAMETER, BAD_ACLS_TEMPLATE,
                                        {Value(static_cast<std::int64_t>(invalid.size())), Value(shown_values(invalid))});
    return accepted;
}

Velora::List shown_values(const std::vector<std::string>& values) {
    Velora::List out;
    const std::size_t n = std::min(values.size(), SHOWN_REFUSED_VALUES);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(shown(values[i]));
    if (values.size() > n) out.emplace_back("… (" + std::to_string(values.size() - n) + " more)");
    return out;
}

std::optional<std::vector<std::string>> _narrowed_caller_privileges() {
    if (!Corvinex::ACLS::is_narrowed_by_token()) return std::nullopt;
    std::vector<std::string> held;
    for (const auto& [name, value] : Corvinex::ACLS::ACL())
        if (value.truthy() && name != Corvinex::ACLS::ALL) held.push_back(name);
    std::sort(held.begin(), held.end());
    return held;
}

Map _thirdparty_acls() {
    Map out;
    for (const auto& [software, items] : Corvinex::ACLS::get_dynamic_acl_lists().enabled)
        for (const auto& item : items) out.set(item.acl, Value(item.default_value));
    return out;
}

std::string created_log_line(std::string_view token_name, std::time_t when) {
    auto or_placeholder = [](std::string s) { return s.empty() ? std::string(EMPTY_PLACEHOLDER) : shown(s); };
    std::string user = or_placeholder(remote_user());
    std::string name = or_placeholder(std::string(token_name));
    std::string addr = or_placeholder(env("REMOTE_ADDR"));
    std::string channel(CREATED_LOG_CHANNEL);
    std::string stamp = asctime_text(when);
    int n = std::snprintf(nullptr, 0, CREATED_LOG_FORMAT, user.c_str(), user.c_str(), name.c_str(), addr.c_str(),
                          channel.c_str(), stamp.c_str());
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, CREATED_LOG_FORMAT, user.c_str(), user.c_str(), name.c_str(),
                  addr.c_str(), channel.c_str(), stamp.c_str());
    return out;
}

std::string notification_source() {
    if (std::string addr = env("REMOTE_ADDR"); !addr.empty()) return shown(addr);
    for (const char* header : {"HTTP_X_FORWARDED_FOR", "HTTP_X_REAL_IP"}) {
        std::string v = env(header);
        // The first entry is the client's own; the rest are proxies.
        v = v.substr(0, v.find(','));
        auto first = v.find_first_not_of(" \t");
        auto last = v.find_last_not_of(" \t");
        if (first == std::string::npos) continue;
        v = v.substr(first, last - first + 1);
        if (v.find('/') == std::string::npos && Velora::Validate::IP::is_valid_ip_cidr_or_prefix(v)) return v;
    }
    return std::string(UNKNOWN_SOURCE);
}

int _send_api_token_notification(const Map& record, std::string_view user) {
    if (record.empty() || user.empty()) return 0;
    const bool superuser = user == Corvinex::ACLS::SUPERUSER;
    std::string domain = superuser ? Velora::Sys::Hostname::gethostname()
                                   : Velora::AcctUtils::Domain::getdomain(user);
    const Value& acls = record.get("acls");
    bool full_access = !record.contains("acls");
    if (acls.is_list())
        for (const auto& a : acls.as_list()) full_access = full_access || a.to_string() == Corvinex::ACLS::ALL;
    const Value& ct = record.get("create_time");
    Velora::Notify::Notification n;
    n.notification_class = NOTIFICATION_CLASS;
    n.application = NOTIFICATION_CLASS;
    n.constructor_args = {
        {"username", Value(user)},
        {"to", Value(user)},
        {"user", Value(user)},
        {"user_domain", Value(domain)},
        {"token_name", record.get("name")},
        {"has_full_access", Value(full_access ? 1 : 0)},
        {"create_time", ct.is_defined() ? ct : Value(static_cast<std::int64_t>(::time(nullptr)))},
        {"notify_the_account_owner_directly", Value(superuser ? 0 : 1)},
        {"origin", Value(NOTIFICATION_ORIGIN)},
        {"source_ip_address", Value(notification_source())},
    };
    Velora::Notify::notification_class(n);
    return 1;
}

std::string accounting_line(std::string_view action, std::string_view token_name, std::time_t when) {
    std::string time_text = asctime_text(when);
    std::string user = remote_user();
    std::string line = time_text;
    line += ACCOUNTING_SEPARATOR;
    line += action;
    // One line per action: a name or user from a damaged file or the
    // environment cannot end it or start a forged one.
    using Velora::Encoder::LogText::append_escaped;
    using Velora::Encoder::LogText::Lines;
    line += ACCOUNTING_SEPARATOR;
    append_escaped(line, user, Lines::Joined);
    line += ACCOUNTING_SEPARATOR;
    append_escaped(line, user, Lines::Joined);
    line += ACCOUNTING_NAME_PIECE;
    append_escaped(line, token_name, Lines::Joined);
    line += '\n';
    return line;
}

bool _update_accounting_log(std::string_view action, std::string_view token_name) {
    std::string path = Velora::ConfigFiles::accounting_log_file();
    std::string line = accounting_line(action, token_name, ::time(nullptr));
    Velora::SafeFile::LockedFile log;
    try {
        // Created with exactly its mode; an older log gets it through the handle below.
        log = Velora::SafeFile::LockedFile::sysopen(path, O_WRONLY | O_CREAT | O_APPEND, ACCOUNTING_LOG_PERMISSIONS);
    } catch (const std::exception& e) {
        Velora::Logger::create()->warn(std::string(ACCOUNTING_LOG_WARNING) + " " +
                                       Velora::Exception::get_string_no_id(e));
        return true;
    }
    if (!log) {
        Velora::Logger::create()->warn(ACCOUNTING_LOG_WARNING);
        return true;
    }
    // A second name planted at the log would have the line (and the mode) go
    // to the file it names.
    if (!Velora::Sys::Io::has_one_name(log.fh().fd())) {
        Velora::Logger::create()->warn(std::string(ACCOUNTING_LOG_WARNING) + " " + path +
                                       ": the file has more than one name");
        return true;
    }
    try {
        Velora::Autodie::chmod(ACCOUNTING_LOG_PERMISSIONS, log.fh());
        Velora::Autodie::print(log.fh(), line);
    } catch (const std::exception& e) {
        // The change stands; only its line is missing.
        Velora::Logger::create()->warn(std::string(ACCOUNTING_LOG_WARNING) + " " +
                                       Velora::Exception::get_string_no_id(e));
    }
    return true;  // the log's locks go with `log`
}

}  // namespace detail
}  // namespace Corvinex::API::V1::Tokens
