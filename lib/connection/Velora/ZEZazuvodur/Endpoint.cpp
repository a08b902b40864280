#include "Velora/ZEZazuvodur/Endpoint.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "Corvinex/ACLS.h"
#include "Velora/Encoder/Excerpt.h"
#include "Velora/Exception.h"
#include "Velora/Form.h"
#include "Velora/JSON.h"
#include "Velora/Locale.h"
#include "Velora/Logger.h"
#include "Velora/Security/Authn/APITokens.h"
#include "Velora/ZEZazuvodur/CLI.h"
#include "Velora/ZEZazuvodur/Capture.h"
#include "Velora/ZEZazuvodur/Challenge.h"
#include "Velora/ZEZazuvodur/ErrorText.h"
#include "Velora/ZEZazuvodur/Support.h"

namespace Velora::ZEZazuvodur::Endpoint {

constexpr std::string_view PHRASE_DISCONNECT_FAILED =
    "The system failed to disconnect this server from OrbitDeck. Check the error log of the Corvinex "
    "interface, and then try once again.";

namespace {

// Every byte of the reply goes through this one buffered stream.
void write_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

Value metadata(int result, std::string_view reason) {
    return Value::map({{std::string(RESULT_KEY), result},
                       {std::string(REASON_KEY), reason},
                       {std::string(VERSION_KEY), 1}});
}

// Restores the process argument list when a disconnect ends.
class ArgumentsEmptied {
public:
    ArgumentsEmptied() : saved_(std::move(process_arguments())) { process_arguments().clear(); }
    ~ArgumentsEmptied() { process_arguments() = std::move(saved_); }
    ArgumentsEmptied(const ArgumentsEmptied&) = delete;
    ArgumentsEmptied& operator=(const ArgumentsEmptied&) = delete;

private:
    std::vector<std::string> saved_;
};

// Called once the server was found supported; the token store is read at most once.
Value _connection_status(const CLI::ConnectionLook& look) {
    Value status = Value::map({{std::string(SUPPORTED_KEY), 1}, {std::string(CONNECTED_KEY), look.connected() ? 1 : 0}});
    if (!look.connected()) return status;
    Value state;
    try {
        state = CLI::connection_state(look);
    } catch (...) {
        std::string text = ErrorText::current();
        Logger::create()->warn(std::string(STATE_UNREADABLE_PREFIX) + text);
        status.set(std::string(STATE_UNREADABLE_KEY), 1);
        return status;
    }
    for (auto key : STATE_KEYS) {
        const Value& v = state.get(key);
        if (!v.is_scalar() || !v.to_string().empty()) status.set(std::string(key), v);
    }
    // Only a text (or number) can identify the server in a URL.
    // A status read always answers: without a host name for the details URL
    // the list URL stands in.
    const Value& guid = state.get("server_guid");
    if (!guid.text_or_empty().empty()) {
        try {
            status.set(std::string(DASHBOARD_URL_KEY), Challenge::get_server_details_url(guid));
            return status;
        } catch (...) {
            Logger::create()->warn(std::string(DETAILS_URL_FAILURE_PREFIX) + ErrorText::current());
        }
    }
    status.set(std::string(DASHBOARD_LIST_URL_KEY), Challenge::get_servers_list_url());
    return status;
}

Value _handle_generate_link() {
    auto& lh = Locale::lh();
    std::string url;
    try {
        url = Challenge::generate_connect_url();
    } catch (...) {
        std::string text = ErrorText::current();
        Logger::create()->warn(std::string(LINK_FAILURE_PREFIX) + text);
        return _fail(lh.makephrase(PHRASE_LINK_FAILED).to_string());
    }
    return _ok(Value::map({{std::string(LINK_KEY), url}}));
}

Value _handle_disconnect() {
    auto& lh = Locale::lh();
    // Root's token file is read once for the looks before, during and after
    // the revocations, unless it changes meanwhile.
    Security::Authn::APITokens::DocumentReuse reuse;
    if (CLI::ConnectionLook before = CLI::look_up_connection_on_supported_server(); !before.connected())
        return _ok(_connection_status(before));
    int status;
    {
        ArgumentsEmptied emptied;
        // What the runner prints is for a person at a terminal, never for the reply.
        Capture::capture_merged([&status] { status = CLI::run({std::string(DISCONNECT_COMMAND)}); });
    }
    if (status != 0) {
        if (CLI::LAST_ERROR && !CLI::LAST_ERROR->empty())
            return _fail(lh.makephrase(PHRASE_DISCONNECT_FAILED_WITH_ERROR, {*CLI::LAST_ERROR}).to_string());
        return _fail(lh.makephrase(PHRASE_DISCONNECT_FAILED).to_string());
    }
    return _ok(_connection_status(CLI::look_up_connection_on_supported_server()));
}

Value _dispatch() {
    auto& lh = Locale::lh();
    if (!Support::is_supported_server())
        return _ok(Value::map({{std::string(SUPPORTED_KEY), 0}, {std::string(CONNECTED_KEY), 0}}));
    if (env("REQUEST_METHOD") != ACTION_METHOD) return _ok(_connection_status(CLI::look_up_connection_on_supported_server()));
    Form::file_uploads_allowed = false;  // the endpoint takes no files: nothing would remove them
    Value form = Form::parseform();
    std::string action = form.get("action").to_string();
    if (action == GENERATE_LINK_ACTION) return _handle_generate_link();
    if (action == DISCONNECT_ACTION) return _handle_disconnect();
    return _fail(lh.makephrase(PHRASE_UNKNOWN_ACTION).to_string());
}

}  // namespace

std::vector<std::string>& process_arguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

Value _ok(const Value& data) {
    return Value::map({{std::string(METADATA_KEY), metadata(1, SUCCESS_REASON)}, {std::string(DATA_KEY), data}});
}

Value _fail(std::string_view reason) { return Value::map({{std::string(METADATA_KEY), metadata(0, reason)}}); }

int main_flow(const std::vector<std::string>& arguments) {
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    process_arguments() = arguments;
    Logger::install_as_log_sink();
    Locale::install_as_localizer();

    Value envelope;
    {
        // A caller authenticated by a token has its user's token file read
        // for its privileges: the request's own look-ups of root's file take
        // that document while the file still holds what it was read from.
        std::optional<Security::Authn::APITokens::DocumentReuse> reuse;
        if (Corvinex::ACLS::authenticates_by_token()) reuse.emplace();
        try {
            Corvinex::ACLS::init_acls();
        } catch (const std::exception&) {
            // A caller whose privileges cannot be established (a user name that
            // names no file, an unreadable privilege file) holds none: refused below.
            Logger::create()->warn(std::string(PRIVILEGES_UNKNOWN_PREFIX) +
                                   Encoder::Excerpt::shown(ErrorText::current(), PRIVILEGES_ERROR_SHOWN));
        }
        App::appname() = std::string(APP_NAME);
        if (!Corvinex::ACLS::hasroot()) {
            write_out(REFUSAL_HEADER_BLOCK);
            write_out(JSON::Dump(_fail(REFUSAL_REASON)));
            std::fflush(stdout);
            return 0;
        }
        envelope = _dispatch();
    }
    write_out(HEADER_BLOCK);
    write_out(JSON::Dump(envelope));
    std::fflush(stdout);
    return 0;
}

}  // namespace Velora::ZEZazuvodur::Endpoint
