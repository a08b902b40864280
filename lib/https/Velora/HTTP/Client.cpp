#include "Velora/HTTP/Client.h"

#include "Velora/Encoder/Excerpt.h"
#include "Velora/Errno.h"

namespace Velora::HTTP {

namespace {

const std::string& text_field(const Map& m, std::string_view key) {
    static const std::string empty;
    const Value& v = m.get(key);
    return v.is_string() ? v.as_string() : empty;
}

Value response_list(const Value& raws) {
    List out;
    if (raws.is_list())
        for (const Value& r : raws.as_list())
            if (r.is_map()) out.push_back(Value(std::make_shared<Client::Response>(r.as_map())));
    return Value(std::move(out));
}

}  // namespace

Client::Response::Response(Map raw) {
    if (Value* r = raw.find("redirects")) {
        _vl_redirects = *r;
        raw.erase("redirects");
    }
    fields_ = std::move(raw);
}

std::int64_t Client::Response::status() const { return fields_.get("status").to_int(); }
const std::string& Client::Response::reason() const { return text_field(fields_, "reason"); }
const std::string& Client::Response::content() const { return text_field(fields_, "content"); }
const std::string& Client::Response::url() const { return text_field(fields_, "url"); }
const std::string& Client::Response::protocol() const { return text_field(fields_, "protocol"); }
bool Client::Response::success() const { return fields_.get("success").truthy(); }

const Map& Client::Response::headers() const {
    static const Map empty;
    const Value& v = fields_.get("headers");
    return v.is_map() ? v.as_map() : empty;
}

Value Client::Response::header(std::string_view name) const { return headers().get(normalize_header_name(name)); }

std::vector<Client::Response> Client::Response::redirects() const {
    std::vector<Response> out;
    if (_vl_redirects.is_list())
        for (const Value& r : _vl_redirects.as_list())
            if (r.is_map()) out.emplace_back(r.as_map());
    return out;
}

Map Client::Response::TO_JSON() const {
    Map out = fields_;
    out.set("redirects", _vl_redirects);
    return out;
}

Client::Client(AgentOptions options) : FastSSLVerify(std::move(options)) {}

std::string Client::normalize_header_name(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int Client::set_default_header(std::string_view name, Value value) {
    default_headers().set(normalize_header_name(name), std::move(value));
    return 1;
}

Value Client::delete_default_header(std::string_view name) {
    const std::string key = normalize_header_name(name);
    Value* v = default_headers().find(key);
    if (!v) return Value();
    Value out = *v;
    default_headers().erase(key);
    return out;
}

Client::Response Client::request(std::string_view method, std::string_view url, const RequestOptions& options) {
    ErrnoGuard guard;
    Map raw = FastSSLVerify::request(method, url, options);
    const Value redirects = raw.get("redirects");
    // The agent's own failure; a peer's answer of 599 is a status like any other.
    const bool internal = raw.get(INTERNAL_FAILURE_FIELD).truthy();
    raw.erase(INTERNAL_FAILURE_FIELD);
    Response response(std::move(raw));
    if (internal) {
        std::string error = response.content();
        if (!error.empty() && error.back() == '\n') error.pop_back();
        throw Exception::create(NETWORK_ERROR, {{"method", Value(method)},
                                                {"url", Value(mask_url_credentials(url))},
                                                {"error", Value(error)},
                                                {"redirects", response_list(redirects)}});
    }
    if (die_on_http_error_ && response.status() >= 400) {
        // The reason phrase is the peer's text and reaches the error's text: bounded, no control bytes.
        throw Exception::create(STATUS_ERROR, {{"method", Value(method)},
                                               {"content_type", response.header("Content-Type")},
                                               {"content", Value(response.content())},
                                               {"status", Value(response.status())},
                                               {"reason", Value(Encoder::Excerpt::shown(response.reason(), PEER_TEXT_LIMIT))},
                                               {"url", Value(response.url())},
                                               {"headers", Value(response.headers())},
                                               {"redirects", response_list(redirects)}});
    }
    return response;
}

}  // namespace Velora::HTTP
