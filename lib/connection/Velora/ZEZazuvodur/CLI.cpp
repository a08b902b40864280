#include "Velora/ZEZazuvodur/CLI.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "CLI/internal.h"
#include "Corvinex/API/V1/Tokens.h"
#include "Velora/Autodie.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Mkdir.h"
#include "Velora/SafeFile/LockedFile.h"
#include "Velora/Security/Authn/APITokens.h"
#include "Velora/Security/Authn/APITokens/corvinex.h"
#include "Velora/Transaction/File/JSON.h"
#include "Velora/Transaction/File/JSONReader.h"
#include "Velora/UTF8/Strict.h"
#include "Velora/ZEZazuvodur/Challenge.h"
#include "Velora/ZEZazuvodur/ErrorText.h"
#include "Velora/ZEZazuvodur/Paths.h"
#include "Velora/ZEZazuvodur/Support.h"
#include "Velora/ZEZazuvodur/TokenState.h"

namespace Velora::ZEZazuvodur::CLI {

constexpr std::string_view REVOKE_INCOMPLETE =
    "The system could not revoke every OrbitDeck API token, so it kept the connection record; run the "
    "disconnect again to finish: ";

std::optional<std::string> LAST_ERROR;

const std::string_view USAGE =
    "Usage: orbitdeck COMMAND [OPTIONS]\n"
    "\n"
    "Manages this server's connection to the OrbitDeck dashboard.\n"
    "\n"
    "Commands:\n"
    "  status                       Report whether the server is connected, and how.\n"
    "  generate-link [--base-url URL]\n"
    "                               Make a one-time link that connects the server.\n"
    "  disconnect                   Revoke the dashboard's API tokens and forget the connection.\n"
    "  -h, --help                   Show this text.\n";

namespace {

constexpr std::string_view STATE_UNREADABLE_LEAD = "Cannot read the OrbitDeck state file \"";
constexpr std::string_view STATE_UNREADABLE_MIDDLE = "\" (read failure): ";
constexpr std::string_view STATE_NOT_OBJECT_END = "\" holds no map.";
constexpr std::string_view STATE_NOT_UTF8 = "it holds text that is not valid UTF-8.";
constexpr std::string_view NO_EXIT_VALUE = "\" gave no exit value to the runner";
constexpr std::string_view NO_REASON = " (no reason set)";
constexpr std::string_view FAILING_COMMAND = "Failing command: ";
constexpr std::string_view REVOKE_REFUSED = "The token API refused this: ";
constexpr std::string_view DASHBOARD_DESCRIPTION = "OrbitDeck (direct)";
constexpr std::string_view FIRST_PARTY_DESCRIPTION = "OrbitDeck first-party connection (API token)";
constexpr std::string_view LINK_INTRO = "Open this link to connect OrbitDeck:\n";
constexpr std::string_view LINK_ADVICE =
    "The link holds a one-time challenge that expires in five minutes; keep it safe.\n";
constexpr std::string_view ROW_FORMAT = "%-12s  %s\n";
constexpr std::string_view REVOKED_FORMAT = "Revoked API tokens (if present): %s\n";

using Handler = int (*)(const Args&);
struct Command {
    std::string_view name;
    Handler handler;
};
const Command COMMANDS[] = {
    {"status", &detail::_cmd_status},
    {"generate-link", &detail::_cmd_generate_link},
    {"disconnect", &detail::_cmd_disconnect},
};

void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void err(std::string_view text) { detail::_err(text); }


// -h, --h, -help, --help; compared as texts, since a pattern would cost the
// C++ locale's set-up on every run.
bool is_help(std::string_view arg) {
    return arg == "-h" || arg == "--h" || arg == "-help" || arg == "--help";
}

// The state a live dashboard token stands for (an empty map for none).
Value token_connection_state(const std::string& name) {
    if (name.empty()) return Value::map();
    return Value::map({{"token_name", name},
                       {"connection_type", name == TokenState::ORBITDECK_TOKEN_NAME
                                               ? TokenState::DASHBOARD_CONNECTION_TYPE
                                               : TokenState::FIRST_PARTY_CONNECTION_TYPE}});
}

// Keys and texts at every depth (the reader bounds the depth).
bool holds_only_utf8(const Value& v) {
    if (v.is_string()) return UTF8::Strict::is_valid(v.as_string());
    if (v.is_list()) {
        for (const auto& e : v.as_list())
            if (!holds_only_utf8(e)) return false;
    } else if (v.is_map()) {
        for (const auto& [k, e] : v.as_map())
            if (!UTF8::Strict::is_valid(k) || !holds_only_utf8(e)) return false;
    }
    return true;
}

std::string asctime_text(std::int64_t when) {
    std::time_t t = static_cast<std::time_t>(when);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &local);
    return buf;
}

}  // namespace

int run(const Args& args) {
    LAST_ERROR.reset();
    if (args.empty() || is_help(args.front())) {
        out(USAGE);
        return 0;
    }
    const std::string& name = args.front();
    const Command* command = nullptr;
    for (const auto& c : COMMANDS)
        if (c.name == name) command = &c;
    if (!command) {
        LAST_ERROR = std::string(UNKNOWN_COMMAND) + name;
        err(std::string(UNKNOWN_COMMAND) + name + "\n\n" + std::string(USAGE));
        return 1;
    }
    int status;
    try {
        status = command->handler(Args(args.begin() + 1, args.end()));
    } catch (...) {
        LAST_ERROR = ErrorText::current();
        err(std::string(ERROR_PREFIX) + *LAST_ERROR + "\n");
        return 1;
    }
    if (status != 0 && (!LAST_ERROR || LAST_ERROR->empty()))
        LAST_ERROR = std::string(FAILING_COMMAND) + name + std::string(NO_REASON);
    return status;
}

bool is_connected() { return detail::_is_connected(); }

bool connected_via_handshake() {
    ErrnoGuard keep;
    struct stat st;
    return ::lstat(Paths::CONNECTION_FILE().c_str(), &st) == 0;
}

Value connection_state() { return detail::_load_connection_state(); }

ConnectionLook look_up_connection_on_supported_server() {
    ConnectionLook look;
    look.handshake = connected_via_handshake();
    if (!look.handshake) look.token_name = TokenState::connected_token_name();
    return look;
}

Value connection_state(const ConnectionLook& look) {
    if (look.handshake) return detail::_load_connection_state();
    return token_connection_state(look.token_name);
}

namespace detail {

EnvOverride::EnvOverride(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
}

EnvOverride::~EnvOverride() {
    if (saved_)
        ::setenv(name_, saved_->c_str(), 1);
    else
        ::unsetenv(name_);
}

void _err(std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

bool _is_connected() {
    if (connected_via_handshake()) return true;
    if (!Support::is_supported_server()) return false;
    return !TokenState::connected_token_name().empty();
}

Value _load_connection_state() {
    if (!connected_via_handshake()) return token_connection_state(TokenState::connected_token_name());
    std::string path = Paths::CONNECTION_FILE();
    Value data;
    try {
        data = Transaction::File::JSONReader(path).get_data();
    } catch (...) {
        throw PlainError(std::string(STATE_UNREADABLE_LEAD) + path + std::string(STATE_UNREADABLE_MIDDLE) +
                         ErrorText::current() + "\n");
    }
    if (!data.is_map()) throw PlainError(std::string(STATE_UNREADABLE_LEAD) + path + std::string(STATE_NOT_OBJECT_END));
    // Its texts reach replies declared UTF-8: a state with other bytes is not one to read.
    if (!holds_only_utf8(data))
        throw PlainError(std::string(STATE_UNREADABLE_LEAD) + path + std::string(STATE_UNREADABLE_MIDDLE) +
                         std::string(STATE_NOT_UTF8));
    return data;
}

void _save_connection_state(const Value& state) {
    Mkdir::ensure_directory_existence_and_mode(Paths::DIR(), 0700);
    Transaction::File::TransactionOptions options;
    options.path = Paths::CONNECTION_FILE();
    options.permissions = Paths::STATE_FILE_MODE;
    auto transaction = Transaction::File::JSON::create(options);
    transaction->set_data(state);
    transaction->save_and_close_or_die();
}

void _clear_connection_state() { Autodie::unlink_if_exists(Paths::CONNECTION_FILE()); }

int _fail(std::string_view message) {
    LAST_ERROR = std::string(message);
    err(std::string(message) + "\n");
    return 1;
}

std::string _connection_description(const Value& connection_type) {
    std::string type = connection_type.text_or_empty();
    if (type.empty()) return {};
    if (type == TokenState::DASHBOARD_CONNECTION_TYPE) return std::string(DASHBOARD_DESCRIPTION);
    if (type == TokenState::FIRST_PARTY_CONNECTION_TYPE) return std::string(FIRST_PARTY_DESCRIPTION);
    return type;
}

int _cmd_status(const Args& args) {
    if (!args.empty()) return _fail(STATUS_TAKES_NO_ARGUMENTS);
    if (!_is_connected()) {
        out(NOT_CONNECTED_LINE);
        return 0;
    }
    Value state;
    try {
        state = _load_connection_state();
    } catch (...) {
        return _fail(ErrorText::current());
    }
    // Every field is optional: one that is not a text or number counts as absent.
    const Value& type = state.get("connection_type");
    const Value& connected_at = state.get("connected_at");
    const std::string at = connected_at.text_or_empty();
    const std::pair<std::string_view, std::string> rows[] = {
        {"Connected", "yes"},
        {"Connection", _connection_description(type)},
        {"Token", type.text_or_empty().empty() ? std::string() : state.get("token_name").text_or_empty()},
        {"Dashboard ID", state.get("server_guid").text_or_empty()},
        {"Account", state.get("account").text_or_empty()},
        {"Connected at", connected_at.truthy() && !at.empty() ? asctime_text(connected_at.to_int()) : at},
    };
    for (const auto& [label, value] : rows) {
        if (value.empty()) continue;
        std::fprintf(stdout, ROW_FORMAT.data(), std::string(label).c_str(), value.c_str());
    }
    return 0;
}

int _cmd_generate_link(const Args& args) {
    if (!Support::is_supported_server()) return _fail(NOT_SUPPORTED);
    std::string base_url;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == BASE_URL_OPTION) {
            if (i + 1 >= args.size() || std::string_view(args[i + 1]).starts_with("--")) return _fail(BASE_URL_NEEDS_VALUE);
            base_url = args[++i];
        } else if (std::string_view(arg).starts_with("--")) {
            return _fail(std::string(UNKNOWN_OPTION) + arg);
        } else {
            return _fail(std::string(UNEXPECTED_ARGUMENT) + arg);
        }
    }
    Challenge::Options options;
    if (!base_url.empty()) options.base_url = base_url;
    std::string url = Challenge::generate_connect_url(options);
    out(std::string(LINK_INTRO) + url + "\n" + std::string(LINK_ADVICE));
    return 0;
}

int _cmd_disconnect(const Args& args) {
    if (!args.empty()) return _fail(DISCONNECT_TAKES_NO_ARGUMENTS);
    // The workflow lock is released on every way out, refusals and errors included.
    auto lock = _take_workflow_lock();
    // Root's token file, once read or saved here, is not read again unless it changes.
    Security::Authn::APITokens::DocumentReuse reuse;

    Value state;
    try {
        state = _load_connection_state();
    } catch (...) {
        err(ErrorText::current() + "\n");
        state = Value::map();
    }
    std::string recorded = state.get("token_name").text_or_empty();
    if (!connected_via_handshake() && recorded.empty()) return _fail(NOT_CONNECTED);

    std::vector<std::string> names;
    auto add = [&names](const std::string& name) {
        if (name.empty()) return;
        for (const auto& n : names)
            if (n == name) return;
        names.push_back(name);
    };
    add(recorded);
    for (const auto& name : TokenState::dashboard_token_names()) add(name);

    // Each name on its own, in order. The writers run one after another on
    // root's file: each takes the document the one before left (see the
    // reuse scope above), so the file is read once, and saved only for a
    // name it holds. A name that document shows absent, the file being
    // unchanged since, has nothing to revoke: no writer is opened for it.
    // What the document shows is asked for all the names at once (the status
    // read after the disconnect looks for them again), and asked again only
    // after a writer ran.
    std::vector<std::string> failures;
    const std::vector<std::string_view> views(names.begin(), names.end());
    std::vector<bool> lacks;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (lacks.empty()) lacks = Security::Authn::APITokens::corvinex::known_not_to_hold(TokenState::DASHBOARD_USER, views);
        if (lacks[i]) continue;
        lacks.clear();
        try {
            _revoke_api_token(names[i]);
        } catch (...) {
            failures.push_back("[" + names[i] + " - " + ErrorText::current() + "]");
        }
    }
    if (!failures.empty()) {
        std::string text(REVOKE_INCOMPLETE);
        for (std::size_t i = 0; i < failures.size(); ++i) text += (i ? ", " : "") + failures[i];
        throw PlainError(text + "\n");
    }
    _clear_connection_state();

    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
    out(DISCONNECTED_LINE);
    std::fprintf(stdout, REVOKED_FORMAT.data(), joined.c_str());
    return 0;
}

SafeFile::LockedFile _take_workflow_lock() {
    Mkdir::ensure_directory_existence_and_mode(Paths::DIR(), 0700);
    // Private like the other state files, from its creation on.
    auto lock = SafeFile::LockedFile::sysopen(Paths::LOCK_FILE(), O_WRONLY | O_CREAT, Paths::STATE_FILE_MODE);
    if (!lock) throw PlainError(std::string(LOCK_FAILED));
    return lock;
}

void _revoke_api_token(const std::string& name) {
    EnvOverride user("REMOTE_USER", std::string(TokenState::DASHBOARD_USER));
    Corvinex::API::V1::ApiCallMetadata metadata;
    Corvinex::API::V1::Tokens::api_token_revoke(
        Map{{std::string(Corvinex::API::V1::Tokens::TOKEN_NAME_PARAMETER), name}}, metadata);
    if (!metadata.ok()) throw PlainError(std::string(REVOKE_REFUSED) + ErrorText::sentence(metadata.reason.to_string()));
}

}  // namespace detail
}  // namespace Velora::ZEZazuvodur::CLI
