/*
 * Revokes the API tokens named in a call's arguments and records the revocations in the accounting
 * log. The order is collect names, revoke through one writer, save once, then log, so an error up
 * to the save leaves no log line. Exceptions caught on the way become a failure in the metadata,
 * and the returned map is empty either way.
 */
#include "Corvinex/API/V1/Tokens.h"

#include <fcntl.h>

#include <cstdlib>
#include <vector>

#include "Tokens/internal.h"
#include "Velora/Autodie.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Errors/Services.h"
#include "Velora/Exception.h"
#include "Velora/Locale.h"
#include "Velora/Logger.h"
#include "Velora/SafeFile/LockedFile.h"
#include "Velora/Security/Authn/APITokens/Write/corvinex.h"

namespace Corvinex::API::V1::Tokens {

namespace {

using Velora::Map;
using Velora::Value;

std::string remote_user() {
    const char* u = std::getenv("REMOTE_USER");
    return u ? u : "";
}

std::string localized(std::string_view phrase, const Velora::List& args) {
    return Velora::Locale::lh().makephrase(phrase, args).to_string();
}

// ^token_name(?:-[0-9]+)?$
bool is_token_name_argument(std::string_view key) {
    if (!key.starts_with(TOKEN_NAME_PARAMETER)) return false;
    // What follows the prefix must be nothing or a dash and digits: `token_name` and
    // `token_name-12` pass, `token_name-` and `token_name2` do not.
    std::string_view rest = key.substr(TOKEN_NAME_PARAMETER.size());
    if (rest.empty()) return true;
    if (rest.front() != '-' || rest.size() < 2) return false;
    for (char c : rest.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

Map api_token_revoke(const Map& args, ApiCallMetadata& metadata) {
    // Success is set first; the catch block below overwrites it.
    Utils::set_metadata_ok(metadata);
    try {
        std::vector<std::string> names;
        for (const auto& [key, value] : args)
            if (is_token_name_argument(key)) names.push_back(value.to_string());
        if (names.empty())
            throw Velora::Exception::create(Velora::Errors::MISSING_PARAMETER, MISSING_TOKEN_NAME_TEMPLATE,
                                            {Value(TOKEN_NAME_PARAMETER)});

        Map options;
        // With REMOTE_USER unset the option is left out altogether, not passed as an empty string.
        if (const char* u = std::getenv("REMOTE_USER")) options.set("user", Value(u));
        auto writer = Velora::Security::Authn::APITokens::Write::corvinex::open(std::move(options));
        std::vector<std::string> revoked;
        // Names for which the writer returns false are dropped without an error, so a call that
        // revokes nothing still reports success and skips the save.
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

namespace detail {

std::string accounting_line(std::string_view action, std::string_view token_name, std::time_t when) {
    struct tm tm_local;
    // asctime_r needs at least 26 bytes. The buffer starts empty, so a time that localtime_r
    // cannot convert gives an empty stamp.
    char stamp[32] = "";
    if (::localtime_r(&when, &tm_local)) ::asctime_r(&tm_local, stamp);
    std::string time_text = stamp;
    // asctime_r ends its text with a newline, which would split the record over two lines.
    if (!time_text.empty() && time_text.back() == '\n') time_text.pop_back();
    std::string user = remote_user();
    std::string line = time_text;
    line += ACCOUNTING_SEPARATOR;
    line += action;
    line += ACCOUNTING_SEPARATOR;
    line += user;
    line += ACCOUNTING_SEPARATOR;
    // The user appears twice: once as a field of its own, then at the head of the last field,
    // before the token name.
    line += user;
    line += ACCOUNTING_NAME_PIECE;
    line += token_name;
    line += '\n';
    return line;
}

// Failures to open or write the log become warnings and the result is still true, because the
// token change is already on disk by then and cannot be undone from here.
bool _update_accounting_log(std::string_view action, std::string_view token_name) {
    std::string path = Velora::ConfigFiles::accounting_log_file();
    // Built before the log is opened, so the time is that of the call even if opening takes a
    // while.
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
    // An open can also fail without throwing, leaving an empty handle; that case has no error text
    // to add to the warning.
    if (!log) {
        Velora::Logger::create()->warn(ACCOUNTING_LOG_WARNING);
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
