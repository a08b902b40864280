#include "Velora/ZEZazuvodur/Challenge.h"

#include <ctime>

#include "Challenge/internal.h"
#include "Velora/Encoder/ASCII.h"
#include "Velora/Autodie.h"
#include "Velora/Encoder/URI.h"
#include "Velora/Exception.h"
#include "Velora/Mkdir.h"
#include "Velora/Rand.h"
#include "Velora/Sys/Hostname.h"
#include "Velora/Transaction/File/JSON.h"
#include "Velora/Transaction/File/JSONReader.h"
#include "Velora/ZEZazuvodur/ErrorText.h"
#include "Velora/ZEZazuvodur/Paths.h"

namespace Velora::ZEZazuvodur::Challenge {

namespace {

// Settles the host name before anything is written: a server without a known
// host name gets no link (a URL with an empty host would lead nowhere).
std::string resolve_hostname(const Options& options) {
    if (options.hostname) return *options.hostname;
    std::string host = Sys::Hostname::gethostname();
    if (host.empty()) throw PlainError(std::string(NO_HOST_NAME));
    return host;
}

std::string resolve_base_url(const Options& options) {
    std::string base = options.base_url ? *options.base_url : std::string(DASHBOARD_URL);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string port_text() { return std::to_string(API_PORT); }

std::string uri(std::string_view text) { return Encoder::URI::uri_encode_str(text); }

// The challenge is the hexadecimal form of the random characters.
std::string hex_of(std::string_view text) { return Encoder::ASCII::to_hex(text); }

}  // namespace

std::string generate_connect_url(const Options& options) {
    std::string host = resolve_hostname(options);
    std::string base = resolve_base_url(options);
    std::string challenge = detail::_generate_and_save();
    std::string address = "https://" + host + ":" + port_text();
    return base + std::string(CONNECT_PATH) + "?" + "hostUrl=" + uri(address) + "&" +
           "challenge=" + uri(challenge) + "&" + "channel=" + "server" + "&" +
           "product_id=" + std::string(PRODUCT) + "&" + "via=corvinex-interface";
}

std::string get_server_details_url(const Value& server_guid, const Options& options) {
    std::string guid = server_guid.to_string();
    if (guid.empty()) throw PlainError(std::string(MISSING_SERVER_ID));
    std::string host = resolve_hostname(options);
    std::string base = resolve_base_url(options);
    return base + std::string(REDIRECT_PATH) + "?" + "page=server-details-panel" + "&" + "address=" +
           uri(host + ":" + port_text()) + "&" + "serverGuid=" +
           uri(guid);
}

std::string get_servers_list_url(const Options& options) {
    return resolve_base_url(options) + std::string(SERVERS_LIST_PATH);
}

std::string get_accept_url(const Options& options) {
    return "https://" + resolve_hostname(options) + ":" + port_text() + std::string(ACCEPT_CGI_PATH);
}

void validate_or_die(const Value& challenge) {
    // A list or map is given, but is no challenge text: it matches nothing.
    const bool structured = challenge.is_defined() && !challenge.is_scalar();
    const std::string given = structured ? std::string() : challenge.to_string();
    if (!structured && given.empty()) throw PlainError(std::string(MISSING_CHALLENGE));
    Value record = detail::_load();
    // A challenge that is not a text (or number) is no challenge at all.
    const std::string pending = record.get("challenge").text_or_empty();
    if (pending.empty()) throw PlainError(std::string(NO_PENDING_CHALLENGE));
    if (record.get("expires").to_int() < static_cast<std::int64_t>(std::time(nullptr)))
        throw PlainError(std::string(CHALLENGE_EXPIRED));
    if (structured || pending != given) throw PlainError(std::string(CHALLENGE_MISMATCH));
}

void clear() { Autodie::unlink_if_exists(Paths::CHALLENGE_FILE()); }

namespace detail {

namespace {
constexpr std::size_t CHALLENGE_PRELOAD = 2;  // units of 16 bytes
}  // namespace

std::string _generate_and_save() {
    Mkdir::ensure_directory_existence_and_mode(Paths::DIR(), 0700);
    // A request makes one challenge: a pool topped up to 32 bytes serves it
    // in one draw, where the default pool would map 3,200.
    std::string challenge = hex_of(Rand::getranddata(Value(16), {}, CHALLENGE_PRELOAD));
    std::int64_t expires = static_cast<std::int64_t>(std::time(nullptr)) + EXPIRY_SECONDS;
    Transaction::File::TransactionOptions options;
    options.path = Paths::CHALLENGE_FILE();
    options.permissions = Paths::STATE_FILE_MODE;
    auto transaction = Transaction::File::JSON::create(options);
    transaction->set_data(Value::map({{"challenge", challenge}, {"expires", expires}}));
    transaction->save_and_close_or_die();
    return challenge;
}

Value _load() {
    std::string path = Paths::CHALLENGE_FILE();
    if (!Autodie::exists(path)) return Value::map();
    Value data;
    try {
        data = Transaction::File::JSONReader(path).get_data();
    } catch (...) {
        throw PlainError(std::string(CHALLENGE_UNREADABLE) + ErrorText::current() + "\n");
    }
    if (!data.is_map()) throw PlainError(std::string(CHALLENGE_NOT_OBJECT));
    return data;
}

}  // namespace detail
}  // namespace Velora::ZEZazuvodur::Challenge
