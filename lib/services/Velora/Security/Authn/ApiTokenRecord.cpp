/*
 * Turns stored token records into typed ones and back, finds the token map inside a file's
 * document, and computes the digest a token is filed under. Reading is strict: a member of the
 * wrong shape raises an error through one shared helper. Lists that are missing and lists that are
 * empty stay distinct in both directions, because they mean opposite things to the privilege
 * check.
 */
#include "Velora/Security/Authn/ApiTokenRecord.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "Velora/Encoder/ASCII.h"
#include "Velora/Exception.h"

namespace Velora::Security::Authn {

namespace {

// Names the member and the kind of value found, not the value itself. It never returns, which is
// why seconds_of can end with a call to it.
[[noreturn]] void bad_member(std::string_view member, const Value& v) {
    throw PlainError("The API token record member “" + std::string(member) + "” holds " +
                     v.kind_name() + ", which is not a valid value for it.");
}

// Whole seconds; a stored text of digits (hand-edited files) reads as its
// number. Beyond the 64-bit range, a number or a text clamps to its end.
std::int64_t seconds_of(std::string_view member, const Value& v) {
    if (v.is_int()) return v.as_int();
    if (v.is_double()) return v.to_int();
    if (v.is_string()) {
        const auto& s = v.as_string();
        // Starts false for an empty text, which is therefore refused, as are signs, spaces and
        // decimal points: "1700" is read, while "-5" and "1.5" raise.
        bool digits = !s.empty();
        for (char c : s) digits = digits && c >= '0' && c <= '9';
        if (digits) return v.to_int();
    }
    bad_member(member, v);
}

// An absent member gives nullopt, an empty list an empty vector. The difference matters: without
// `acls` a token is unrestricted, with an empty list it is allowed nothing. Scalars that are not
// texts are stored as their text; a nested list or an absent element raises.
std::optional<std::vector<std::string>> texts_of(std::string_view member, const Value& v) {
    if (v.is_absent()) return std::nullopt;
    if (!v.is_list()) bad_member(member, v);
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v.as_list()) {
        if (!e.is_scalar() || e.is_absent()) bad_member(member, e);
        out.push_back(e.to_string());
    }
    return out;
}

Value list_of(const std::vector<std::string>& texts) {
    List l;
    l.reserve(texts.size());
    for (const auto& t : texts) l.emplace_back(t);
    return Value(std::move(l));
}

}  // namespace

ApiTokenRecord ApiTokenRecord::from_value(const Value& record) {
    if (!record.is_map()) throw PlainError(std::string("An API token record must be an object, not ") +
                                           record.kind_name() + ".");
    ApiTokenRecord r;
    // The name is the one member that must be there; a missing create_time leaves 0.
    const Value& name = record.get("name");
    if (!name.is_string()) bad_member("name", name);
    r.name = name.as_string();
    if (const Value& ct = record.get("create_time"); ct.is_defined()) r.create_time = seconds_of("create_time", ct);
    // Every false value (null, "", "0", 0, false) is a token that never expires.
    if (const Value& ex = record.get("expires_at"); ex.truthy()) r.expires_at = seconds_of("expires_at", ex);
    r.whitelist_ips = texts_of("whitelist_ips", record.get("whitelist_ips"));
    r.acls = texts_of("acls", record.get("acls"));
    return r;
}

Value ApiTokenRecord::to_value() const {
    Map m;
    // Goes in first because name_of looks at the first member before it searches the others.
    m.append_new("name", name);
    m.append_new("create_time", create_time);
    m.append_new("expires_at", expires_at ? Value(*expires_at) : Value());
    // An unset list is left out, not written as an empty one, which would read back as a
    // restriction.
    if (whitelist_ips) m.append_new("whitelist_ips", list_of(*whitelist_ips));
    if (acls) m.append_new("acls", list_of(*acls));
    return Value(std::move(m));
}

const Map* ApiTokenFile::tokens(const Map& document) {
    const Value* t = document.find(TOKENS);
    if (!t || t->is_absent()) return nullptr;
    if (!t->is_map())
        throw PlainError(std::string("The “tokens” member of an API token file must be an object, not ") +
                         t->kind_name() + ".");
    return &t->as_map();
}

Map& ApiTokenFile::tokens_for_update(Map& document) {
    // The call to tokens also checks the shape, so a member of another kind raises here before
    // anything is overwritten. Afterwards the member exists and is a map, so the find below cannot
    // give nullptr. The reference returned points into the document.
    if (!tokens(document)) document.set(std::string(TOKENS), Value(Map{}));
    return document.find(TOKENS)->as_map();
}

std::string token_digest(std::string_view plaintext) {
    unsigned char md[SHA512_DIGEST_LENGTH];
    unsigned int len = 0;
    // EVP_Digest returns 1 on success. The 64 digest bytes become 128 hexadecimal characters, the
    // key of the record in the token map.
    if (EVP_Digest(plaintext.data(), plaintext.size(), md, &len, EVP_sha512(), nullptr) != 1 ||
        len != SHA512_DIGEST_LENGTH)
        throw PlainError("The SHA-512 digest of an API token could not be computed.");
    return Encoder::ASCII::to_hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

// The pointer leads into the record itself, so it must not outlive the record or a change to its
// name.
const std::string* ApiTokenFile::name_of(const Value& record) noexcept {
    if (!record.is_map()) return nullptr;
    const Map& fields = record.as_map();
    // A map's keys are distinct: a first member named `name` is the only one.
    const Value* n = nullptr;
    if (!fields.empty() && std::string_view(fields.begin()->first) == NAME) n = &fields.begin()->second;
    else n = fields.find(NAME);
    return n && n->is_string() ? &n->as_string() : nullptr;
}

}  // namespace Velora::Security::Authn
