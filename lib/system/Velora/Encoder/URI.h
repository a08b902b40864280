// Velora::Encoder::URI: percent-encoding for URLs and the form and URI decoders.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Velora::Encoder::URI {

// The separator of uri_encode_dirstr.
inline constexpr char DIR_SEPARATOR = '/';

// (The Value forms take a Value only; absent gives absent.)
// Absent for absent; otherwise every byte but A-Z a-z 0-9 - . _ ~ becomes %XX
// (upper-case hexadecimal).
template <std::same_as<Value> V>
Value uri_encode_str(const V& v);
std::string uri_encode_str(std::string_view text);

// Absent for absent; otherwise + becomes a space, then every % with two
// hexadecimal digits (either case) becomes its byte; other % signs stay.
template <std::same_as<Value> V>
Value uri_decode_str(const V& v);
std::string uri_decode_str(std::string_view text);

// As uri_decode_str without the + translation.
template <std::same_as<Value> V>
Value uri_decode_str_noform(const V& v);
std::string uri_decode_str_noform(std::string_view text);

// Each piece of the path between slashes encoded; empty pieces at the end are
// dropped (a trailing slash is lost), a leading one kept ("/a b/" -> "/a%20b").
std::string uri_encode_dirstr(std::string_view path);

namespace detail {
Value uri_encode_str_value(const Value& v);
Value uri_decode_str_value(const Value& v);
Value uri_decode_str_noform_value(const Value& v);
}  // namespace detail
template <std::same_as<Value> V>
Value uri_encode_str(const V& v) {
    return detail::uri_encode_str_value(v);
}
template <std::same_as<Value> V>
Value uri_decode_str(const V& v) {
    return detail::uri_decode_str_value(v);
}
template <std::same_as<Value> V>
Value uri_decode_str_noform(const V& v) {
    return detail::uri_decode_str_noform_value(v);
}

}  // namespace Velora::Encoder::URI
