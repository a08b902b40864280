#include "Velora/Encoder/URI.h"

#include <vector>

namespace Velora::Encoder::URI {

namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string s) {
    std::string::size_type pos = s.find('%');
    if (pos == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    out.append(s, 0, pos);
    for (std::size_t i = pos; i < s.size(); ++i) {
        int hi, lo;
        if (s[i] == '%' && i + 2 < s.size() && (hi = hex_value(s[i + 1])) >= 0 &&
            (lo = hex_value(s[i + 2])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string uri_encode_str(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Value detail::uri_encode_str_value(const Value& v) {
    if (v.is_absent()) return v;
    return Value(uri_encode_str(std::string_view(v.to_string())));
}

std::string uri_decode_str(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '+') c = ' ';
    return percent_decode(std::move(s));
}

Value detail::uri_decode_str_value(const Value& v) {
    if (v.is_absent()) return v;
    return Value(uri_decode_str(std::string_view(v.to_string())));
}

std::string uri_decode_str_noform(std::string_view text) { return percent_decode(std::string(text)); }

Value detail::uri_decode_str_noform_value(const Value& v) {
    if (v.is_absent()) return v;
    return Value(uri_decode_str_noform(std::string_view(v.to_string())));
}

std::string uri_encode_dirstr(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        pieces.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += DIR_SEPARATOR;
        out += uri_encode_str(pieces[i]);
    }
    return out;
}

}  // namespace Velora::Encoder::URI
