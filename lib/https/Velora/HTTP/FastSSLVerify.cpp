#include "Velora/HTTP/FastSSLVerify.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "Velora/ConfigFiles.h"
#include "Velora/Encoder/Excerpt.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/PublicSuffix.h"

namespace Velora::HTTP {

namespace {

using Clock = std::chrono::steady_clock;

static_assert(MAX_HEADER_LINE_SIZE == CURL_MAX_HTTP_HEADER, "the limit an error names is libcurl's");

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_token_char(unsigned char c) noexcept {
    if (c <= 0x20 || c >= 0x7f) return false;
    switch (c) {
        case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\':
        case '"': case '/': case '[': case ']': case '?': case '=': case '{': case '}':
            return false;
        default:
            return true;
    }
}

bool is_token(std::string_view s) noexcept {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!is_token_char(c)) return false;
    return true;
}

bool has_line_break_or_nul(std::string_view s) noexcept {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_https(std::string_view url) noexcept {
    return url.size() >= 8 && lower(url.substr(0, 8)) == "https://";
}

// Raw map of a failure inside the agent.
Map internal_failure(std::string_view url, const std::string& text) {
    std::string content = mask_url_credentials(text) + "\n";
    const auto length = static_cast<std::int64_t>(content.size());
    return Map{{"url", Value(mask_url_credentials(url))},
               {"success", Value(false)},
               {"status", Value(INTERNAL_STATUS)},
               {"reason", Value(INTERNAL_REASON)},
               {"content", Value(std::move(content))},
               {"headers", Value(Map{{"content-type", Value("text/plain")}, {"content-length", Value(length)}})},
               {std::string(INTERNAL_FAILURE_FIELD), Value(true)}};
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// --- the TLS context: security level and the check of wildcard names -------

// What the context callback of one hop needs, and what its checks found.
struct TlsCheck {
    bool verify = true;
    PublicSuffix* psl = nullptr;
    // Why a certificate name was refused, when the agent's own check refused it.
    std::string refusal;
};

int check_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A name without the root's trailing dots: "*.co.uk." covers what "*.co.uk" does.
std::string without_root_dots(std::string name) {
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

// Whether `pattern` is "*.base" matching `host` (one whole leftmost label).
bool wildcard_covers(const std::string& pattern, const std::string& host, std::string& base) {
    if (pattern.size() < 3 || pattern[0] != '*' || pattern[1] != '.') return false;
    base = pattern.substr(2);
    if (host.size() <= base.size() + 1) return false;
    if (host.compare(host.size() - base.size(), base.size(), base) != 0) return false;
    if (host[host.size() - base.size() - 1] != '.') return false;
    return host.find('.') == host.size() - base.size() - 1;
}

// Why a wildcard name covering `host` is refused, or nothing. PRIVATE rules
// name suffixes whose owners do hold wildcard certificates for their
// customers' names; only the ICANN section decides here. Without the list
// no wildcard name can be judged, so none is taken.
std::optional<std::string> wildcard_refusal(PublicSuffix& psl, const std::string& name, const std::string& base,
                                            const std::string& host) {
    try {
        if (psl.is_public_suffix(base, /*icann_only=*/true))
            return "The certificate name “" + name + "” is a wildcard over the public suffix “" + base + "”.";
        if (psl.is_public_suffix(host, /*icann_only=*/true))
            return "The certificate name “" + name + "” would cover “" + host + "”, which is a public suffix.";
    } catch (const std::exception& e) {
        return "The wildcard certificate name “" + name + "” was refused: " + Exception::get_string_no_id(e);
    }
    return std::nullopt;
}

std::vector<std::string> certificate_names(X509* cert) {
    std::vector<std::string> names;
    auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (sans) {
        for (int i = 0; i < sk_GENERAL_NAME_num(sans); ++i) {
            const GENERAL_NAME* gn = sk_GENERAL_NAME_value(sans, i);
            if (gn->type != GEN_DNS) continue;
            const ASN1_IA5STRING* s = gn->d.dNSName;
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                               static_cast<std::size_t>(ASN1_STRING_length(s)));
        }
        GENERAL_NAMES_free(sans);
    }
    if (names.empty()) {
        // Without DNS names the TLS layer checks the subject's common name.
        X509_NAME* subject = X509_get_subject_name(cert);
        int i = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
        if (i >= 0) {
            const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                               static_cast<std::size_t>(ASN1_STRING_length(s)));
        }
    }
    return names;
}

int verify_callback(int preverify_ok, X509_STORE_CTX* store) {
    if (!preverify_ok) return 0;
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (!ssl) return 1;
    auto* check = static_cast<TlsCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), check_index()));
    // The name sent in the handshake: the A-label host of the origin or of an https proxy.
    const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    if (!check || !check->psl || !sni || !cert) return 1;
    const std::string host = without_root_dots(lower(sni));
    for (const std::string& raw : certificate_names(cert)) {
        const std::string name = without_root_dots(lower(raw));
        std::string base;
        if (!wildcard_covers(name, host, base)) continue;
        if (auto refusal = wildcard_refusal(*check->psl, Encoder::Excerpt::shown(raw, PEER_TEXT_LIMIT), base, host)) {
            check->refusal = *refusal;
            X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
            return 0;
        }
    }
    return 1;
}

CURLcode ssl_ctx_function(CURL*, void* ssl_ctx, void* userptr) {
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    auto* check = static_cast<TlsCheck*>(userptr);
    // Weak keys are refused whatever the system's configuration allows.
    if (SSL_CTX_get_security_level(ctx) < MIN_SECURITY_LEVEL) SSL_CTX_set_security_level(ctx, MIN_SECURITY_LEVEL);
    if (check->verify) {
        SSL_CTX_set_ex_data(ctx, check_index(), check);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_callback);
    }
    return CURLE_OK;
}

// --- one hop ---------------------------------------------------------------

struct HopState {
    std::string content;
    std::int64_t max_size = 0;
    bool too_large = false;
    std::string protocol, reason;
    Map headers;
    std::string last_header;
    std::size_t header_bytes = 0;
    bool headers_too_large = false;
    bool headers_complete = false;  // the blank line after the final status's headers came
    TlsCheck tls;
};

size_t write_body(char* data, size_t size, size_t n, void* userp) {
    auto* st = static_cast<HopState*>(userp);
    const size_t len = size * n;
    // Bodies of unknown size are bounded here; a length given up front also
    // stops the transfer through CURLOPT_MAXFILESIZE_LARGE.
    if (static_cast<std::int64_t>(st->content.size() + len) > st->max_size) {
        st->too_large = true;
        return 0;
    }
    st->content.append(data, len);
    return len;
}

size_t take_header(char* data, size_t size, size_t n, void* userp) {
    auto* st = static_cast<HopState*>(userp);
    const size_t len = size * n;
    // libcurl refuses one line over MAX_HEADER_LINE_SIZE itself (as "Out of memory"), not many lines.
    st->header_bytes += len;
    if (st->header_bytes > static_cast<std::size_t>(MAX_HEADER_SIZE)) {
        st->headers_too_large = true;
        return 0;
    }
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line (after an interim 1xx answer): start over.
        st->headers.clear();
        st->last_header.clear();
        st->headers_complete = false;
        std::size_t sp = line.find(' ');
        st->protocol = std::string(line.substr(0, sp));
        std::size_t sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
        st->reason = sp2 == std::string_view::npos ? std::string() : std::string(line.substr(sp2 + 1));
        return len;
    }
    if (line.empty()) {
        st->headers_complete = true;
        return len;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !st->last_header.empty()) {
        // A folded line continues the previous header.
        Value& v = st->headers[st->last_header];
        std::size_t b = line.find_first_not_of(" \t");
        std::string more = " " + std::string(line.substr(b));
        if (v.is_list()) v.as_list().back().as_string() += more;
        else v.as_string() += more;
        return len;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string name = lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    std::size_t b = value.find_first_not_of(" \t");
    value = b == std::string_view::npos ? std::string_view() : value.substr(b);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    Value* existing = st->headers.find(name);
    if (!existing) {
        st->headers.set(name, Value(value));
    } else if (existing->is_list()) {
        existing->push(Value(value));
    } else {
        Value first = *existing;
        *existing = Value::list({first, Value(value)});
    }
    st->last_header = name;
    return len;
}

struct CurlDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(SlistPtr& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    (void)list.release();
    list.reset(next);
    return true;
}

std::string env_first(const char* a, const char* b) {
    if (const char* v = std::getenv(a); v && *v) return v;
    if (const char* v = std::getenv(b); v && *v) return v;
    return {};
}

struct Hop {
    Map raw;
    std::string location;  // the next URL of a redirect answer, when given
};

long whole_seconds(double s) { return std::max(1L, static_cast<long>(std::ceil(s))); }

Hop run_hop(const AgentOptions& o, bool verify, std::string_view method, const std::string& url,
            const std::vector<std::string>& header_lines, const std::optional<std::string>& content,
            double inactivity, Clock::time_point deadline) {
    Hop hop;
    std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
    if (!h) {
        hop.raw = internal_failure(url, "The HTTP transfer could not be set up.");
        return hop;
    }
    CURL* c = h.get();
    HopState st;
    st.max_size = o.max_size;
    char errbuf[CURL_ERROR_SIZE] = {0};
    const std::string ca_file =
        o.SSL_options.SSL_ca_file.empty() ? ConfigFiles::under_root(CA_BUNDLE_PATH) : o.SSL_options.SSL_ca_file;
    const std::string proxy = env_first("https_proxy", "HTTPS_PROXY");
    const std::string no_proxy = env_first("no_proxy", "NO_PROXY");
    const long remaining_ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (remaining_ms <= 0) {
        hop.raw = internal_failure(url, "The request took longer than its time limit.");
        return hop;
    }

    SlistPtr headers, resolve;
    for (const auto& line : header_lines)
        if (!append(headers, line)) {
            hop.raw = internal_failure(url, "Out of memory for the request headers.");
            return hop;
        }
    for (const auto& entry : o.resolve)
        if (!append(resolve, entry)) {
            hop.raw = internal_failure(url, "Out of memory for the resolver entries.");
            return hop;
        }

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, verify ? 2L : 0L);
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, nullptr);
    st.tls.verify = verify;
    st.tls.psl = o.SSL_options.SSL_verifycn_publicsuffix;
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, ssl_ctx_function);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&st.tls));
    // Only https_proxy chooses a proxy: "" keeps libcurl from reading ALL_PROXY.
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(inactivity * 1000.0, 1e9)));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, whole_seconds(inactivity));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, remaining_ms);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_size));
    curl_easy_setopt(c, CURLOPT_USERAGENT, o.agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, take_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &st);
    if (method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (content) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, content->data());
    } else if (method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    std::string custom(method);
    if (!content && method != "GET" && method != "HEAD") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, custom.c_str());
    if (content && method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, custom.c_str());

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        std::string text;
        if (st.headers_too_large) {
            text = "The response headers exceed the limit of " + std::to_string(MAX_HEADER_SIZE) + " bytes.";
        } else if (rc == CURLE_OUT_OF_MEMORY && !st.headers_complete) {
            // What libcurl reports for a header line over its limit.
            text = "A response header line exceeds the limit of " + std::to_string(MAX_HEADER_LINE_SIZE) + " bytes.";
        } else if (!st.tls.refusal.empty()) {
            text = st.tls.refusal;
        } else if (st.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
            text = "The response body exceeds the limit of " + std::to_string(o.max_size) + " bytes.";
        } else if (rc == CURLE_OPERATION_TIMEDOUT) {
            text = std::string("Timed out: ") + (errbuf[0] ? errbuf : curl_easy_strerror(rc));
        } else {
            text = std::string(curl_easy_strerror(rc));
            if (errbuf[0]) text += std::string(": ") + errbuf;
        }
        while (!text.empty() && text.back() == '\n') text.pop_back();
        hop.raw = internal_failure(url, text);
        return hop;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) hop.location = location;
    hop.raw = Map{{"url", Value(mask_url_credentials(url))},
                  {"success", Value(status >= 200 && status < 300)},
                  {"status", Value(static_cast<std::int64_t>(status))},
                  {"reason", Value(st.reason)},
                  {"protocol", Value(st.protocol)},
                  {"headers", Value(std::move(st.headers))},
                  {"content", Value(std::move(st.content))}};
    return hop;
}

struct Origin {
    std::string host;
    std::string port;
    bool ok = false;
};

Origin origin_of(const std::string& url) {
    Origin o;
    CURLU* u = curl_url();
    if (!u) return o;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            o.host = lower(host);
            o.port = port;
            o.ok = true;
        }
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return o;
}

bool is_redirect_status(std::int64_t s) noexcept { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// Header lines for curl, or an error text.
std::optional<std::string> add_header_lines(const Map& headers, std::vector<std::string>& lines,
                                            const std::set<std::string>& skip, std::set<std::string>& seen) {
    for (const auto& [name, value] : headers) {
        if (!is_token(name)) return "The request header name “" + mask_url_credentials(name.substr(0, 40)) + "” is invalid.";
        const std::string key = lower(name);
        if (skip.count(key) || seen.count(key)) continue;
        seen.insert(key);
        std::vector<std::string> values;
        if (value.is_list()) {
            for (const Value& v : value.as_list()) values.push_back(v.to_string());
        } else {
            values.push_back(value.is_scalar() ? value.to_string() : std::string());
        }
        for (const std::string& v : values) {
            if (has_line_break_or_nul(v))
                return "The value of the request header “" + name + "” holds a line break or a NUL byte.";
            // "Name;" is how libcurl is told to send a header with an empty value.
            lines.push_back(v.empty() ? name + ";" : name + ": " + v);
        }
    }
    return std::nullopt;
}

// The URL with a host of UTF-8 labels written as A-labels (libcurl would
// convert it only under a UTF-8 locale); nothing when it cannot be converted.
std::optional<std::string> with_ascii_host(const std::string& url) {
    const std::size_t auth = url.find("://");
    if (auth == std::string::npos) return url;
    const std::size_t start = auth + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    std::size_t host_start = url.rfind('@', end == start ? start : end - 1);
    host_start = (host_start == std::string::npos || host_start < start) ? start : host_start + 1;
    std::size_t host_end = url.find(':', host_start);
    if (host_end == std::string::npos || host_end > end) host_end = end;
    const std::string host = url.substr(host_start, host_end - host_start);
    bool ascii = true;
    for (unsigned char ch : host) ascii = ascii && ch < 0x80;
    if (ascii) return url;
    auto converted = PublicSuffix::to_ascii(host);
    if (!converted) return std::nullopt;
    return url.substr(0, host_start) + *converted + url.substr(host_end);
}

// Whether an authority cut short at a "/", "?" or "#" ends in no port: then
// that character was part of a password ("user:pa/ss@host").
bool ends_without_port(std::string_view authority) {
    if (authority.empty() || authority.front() == '[') return false;  // an IPv6 literal
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view port = authority.substr(colon + 1);
    return port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos;
}

}  // namespace

std::string mask_url_credentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t sep = text.find("://", pos);
        if (sep == std::string_view::npos) break;
        std::size_t auth = sep + 3;
        std::size_t token_end = text.find_first_of("\" \t\r\n<>'", auth);
        if (token_end == std::string_view::npos) token_end = text.size();
        std::size_t end = std::min(text.find_first_of("/?#", auth), token_end);
        std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        if (at == std::string_view::npos || at < auth || at >= end) {
            at = std::string_view::npos;
            if (end < token_end && ends_without_port(text.substr(auth, end - auth))) {
                at = text.find('@', end);
                if (at >= token_end) at = std::string_view::npos;
            }
        }
        out.append(text.substr(pos, auth - pos));
        if (at != std::string_view::npos) {
            out += "****";
            pos = at;  // keep the "@host"
        } else {
            pos = auth;
        }
    }
    out.append(text.substr(pos));
    return out;
}

std::string shown_url(std::string_view url) {
    return Encoder::Excerpt::shown(mask_url_credentials(url), PEER_TEXT_LIMIT);
}

bool FastSSLVerify::no_verify_marker_present() {
    ErrnoGuard guard;
    struct stat st {};
    const std::string path = ConfigFiles::under_root(NO_VERIFY_TOUCHFILE_PATH);
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && !(st.st_mode & S_IWOTH);
}

FastSSLVerify::FastSSLVerify(AgentOptions options) : opts_(std::move(options)) {
    // The caller's options were copied: the public-suffix list goes into ours only.
    opts_.SSL_options.SSL_verifycn_publicsuffix = &PublicSuffix::get_io_socket_ssl_publicsuffix_handle();
    const bool callers_choice = opts_.verify_SSL.has_value();
    verify_ = callers_choice ? *opts_.verify_SSL : !no_verify_marker_present();
    opts_.verify_SSL = verify_;
    if (!verify_)
        Hooks::warn(std::string("This HTTPS agent does not verify certificates") +
                    (callers_choice ? "." : " (the no-verify marker is present)."));
}

Map FastSSLVerify::request(std::string_view method_in, std::string_view url_in, const RequestOptions& options) {
    global_init();
    std::string method(method_in);
    std::string url(url_in);
    if (!is_token(method)) return internal_failure(url, "The request method is invalid.");
    for (unsigned char ch : url)
        if (ch <= 0x20 || ch == 0x7f)
            return internal_failure(url, "The URL holds a space, a control character or a line break.");
    if (!is_https(url)) return internal_failure(url, "Only https URLs are allowed: " + shown_url(url));
    if (auto ascii = with_ascii_host(url)) url = *ascii;
    else return internal_failure(url, "The host name of the URL is not a valid domain name.");

    const double inactivity = opts_.connect_timeout > 0 ? opts_.connect_timeout : opts_.timeout;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(inactivity * 1000.0 * TOTAL_TIMEOUT_FACTOR));
    std::optional<std::string> content = options.content;
    bool body_dropped = false;
    bool cross_origin = false;
    const Origin first = origin_of(url);
    if (!first.ok) return internal_failure(url, "The URL is not valid: " + shown_url(url));
    List chain;

    while (true) {
        // Headers set by the caller go only to the first request's host.
        std::vector<std::string> lines{"Expect:"};
        std::set<std::string> seen, skip{"expect"};
        if (body_dropped) skip.insert({"content-type", "content-length"});
        if (!cross_origin) {
            if (auto err = add_header_lines(options.headers, lines, skip, seen)) return internal_failure(url, *err);
            if (auto err = add_header_lines(opts_.default_headers, lines, skip, seen))
                return internal_failure(url, *err);
        }
        Hop hop = run_hop(opts_, verify_, method, url, lines, content, inactivity, deadline);
        const std::int64_t status = hop.raw.get("status").to_int();
        const bool followed_method = status == 303 || method == "GET" || method == "HEAD";
        if (!is_redirect_status(status) || hop.location.empty() || !followed_method ||
            static_cast<int>(chain.size()) >= opts_.max_redirect) {
            if (!chain.empty()) hop.raw.set("redirects", Value(std::move(chain)));
            return hop.raw;
        }
        chain.push_back(Value(hop.raw));
        if (!is_https(hop.location)) {
            Map failure = internal_failure(hop.location, "A redirect to a URL that is not https was refused: " +
                                                             shown_url(hop.location));
            failure.set("redirects", Value(std::move(chain)));
            return failure;
        }
        const Origin next = origin_of(hop.location);
        if (!next.ok || next.host != first.host || next.port != first.port) cross_origin = true;
        if (status == 303) {
            if (method != "HEAD") method = "GET";
            if (content) body_dropped = true;
            content.reset();
        }
        if (auto ascii = with_ascii_host(hop.location)) url = *ascii;
        else url = hop.location;
    }
}

}  // namespace Velora::HTTP
