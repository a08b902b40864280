// The administration API token file format.
//
// ApiTokenFile: one JSON object per user and service,
//   {"tokens": {"<sha512 hex of the token>": ApiTokenRecord, ...}}
// ApiTokenRecord: name, create_time, expires_at (null: never), optional
// whitelist_ips and acls. The plaintext token is never stored; a record is
// filed under the digest of the token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Value.h"

namespace Velora::Security::Authn {

struct ApiTokenRecord {
    std::string name;
    std::int64_t create_time = 0;
    // Seconds since the epoch; nothing (stored as null) or 0 for a token that never expires.
    std::optional<std::int64_t> expires_at;
    // Allowed client addresses and networks; nothing: usable from anywhere.
    std::optional<std::vector<std::string>> whitelist_ips;
    // Privilege names; nothing: not restricted.
    std::optional<std::vector<std::string>> acls;

    // From a stored record; a record that is not an object, or whose members
    // have the wrong shape, raises a plain error naming the member.
    static ApiTokenRecord from_value(const Value& record);
    // The stored form (expires_at always present, null when unset).
    Value to_value() const;
};

// The decoded document of one token file.
struct ApiTokenFile {
    static constexpr std::string_view TOKENS = "tokens";
    static constexpr std::string_view NAME = "name";

    // The digest-to-record map of a document, or nullptr when it has none. A
    // `tokens` member that is not an object raises a plain error.
    static const Map* tokens(const Map& document);
    // The same, made (empty) when missing, for a writer that changes it.
    static Map& tokens_for_update(Map& document);
    // A record's `name` when it is a text, else nullptr. Records are written
    // name first, so the first member is looked at before the others.
    static const std::string* name_of(const Value& record) noexcept;
    // Whether a record's `name` is a text equal to `name`.
    static bool has_name(const Value& record, std::string_view name) noexcept {
        const std::string* n = name_of(record);
        return n && *n == name;
    }
};

// SHA-512 of a plaintext token as 128 lowercase hexadecimal characters.
std::string token_digest(std::string_view plaintext);

}  // namespace Velora::Security::Authn
