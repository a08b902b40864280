// Velora::Security::Authn::APITokens: the administration API token store.
//
// One JSON file per user and service (ApiTokenFile) under the tokens directory:
//   <root><TOKENS_DIR>/<service>/<user>.json
// APITokens is a namespace; its base class, shared by the reader of each
// service (APITokens::corvinex) and the writer (APITokens::Write), is Store.
// A store is opened for one user, reads the file once, and hands out every
// token as an ApiTokenObject of the service's token object class.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Velora/Security/Authn/ApiTokenObject.h"
#include "Velora/Security/Authn/ApiTokenRecord.h"
#include "Velora/Value.h"

namespace Velora::Security::Authn::APITokens {

// Digest -> token object, in the order of the file.
using TokenObjects = std::vector<std::pair<std::string, ApiTokenObjectPtr>>;

namespace detail {

// The tokens directory, below the installation root (31 bytes).
inline constexpr std::string_view TOKENS_DIR = "/var/velora/vault/authn/apikeys";
// Lead and separator of the text raised when the service directory cannot be listed.
inline constexpr std::string_view LIST_USERS_ERROR_LEAD = "opendir(";
inline constexpr std::string_view LIST_USERS_ERROR_SEPARATOR = "): ";

// What the store needs of the transaction open on a user's file: the reader's
// is read-only; the writer's saves under the file's lock.
class StoreTransaction {
public:
    virtual ~StoreTransaction() = default;
    // The decoded document (a map, or absent for an empty or missing file).
    virtual Value get_data() = 0;
    virtual void set_data(Value data) = 0;
    virtual void save_or_die() = 0;
    // Whether the file, under the lock this transaction holds, holds exactly
    // `bytes` (false when it cannot tell, or holds no lock).
    virtual bool file_holds(std::string_view /*bytes*/) { return false; }
    // Whether its document is known to hold no record of that name (false when
    // that is not known).
    virtual bool known_absent(std::string_view /*name*/) const { return false; }
};

// The read-only JSON transaction of a token file (no lock; a missing file reads
// as absent), and the locked read-write one, creating the file with `permissions`
// and `ownership`.
std::unique_ptr<StoreTransaction> open_reader_transaction(const std::string& path);
// The same for a reader that only looks up the first records of `names`:
// outside a reuse scope (no one else will see its document) it may hold just
// those records.
std::unique_ptr<StoreTransaction> open_reader_transaction(const std::string& path,
                                                          std::span<const std::string_view> names);
std::unique_ptr<StoreTransaction> open_writer_transaction(const std::string& path, mode_t permissions,
                                                          std::pair<uid_t, gid_t> ownership);

// Raises InvalidParameter unless `user` can name a file in the service
// directory: not empty, no "/" or NUL, not "." or "..".
void check_user_name(std::string_view user);

// <root><TOKENS_DIR>/<service>
std::string base_dir(std::string_view service);
// <base_dir>/<user>.json, after check_user_name.
std::string get_filename(std::string_view service, std::string_view user);
// User names that have a file in the service directory (empty when it is missing).
std::vector<std::string> list_users(std::string_view service);

// The modification time of the user's file, or nothing when it does not exist.
std::optional<std::int64_t> get_user_mtime(std::string_view service, std::string_view user);

// What DocumentReuse passes on (see there). A writer dropped with nothing
// unsaved hands its transaction over, lock and all (true; false, the
// transaction left with the caller, when no scope lives); the next writer of
// that file takes it back, with a copy of the document while a reader still
// shares it. A reader in a scope shares that transaction's document, or the
// one a reader before it read, when the file still holds the bytes it was
// read from; the next writer takes that one over only when the file it has
// locked holds those bytes.
bool hold_transaction(const std::string& path, std::unique_ptr<StoreTransaction>& tx);
std::unique_ptr<StoreTransaction> take_held_transaction(const std::string& path);
Value take_read_document(const std::string& path, StoreTransaction& locked);
// For each of `names`: true when a document passed on stands for the file as
// it is now and has no token of that name (a writer would find nothing to
// revoke); false when it has one, or nothing is known. One pass over the
// records for all the names.
std::vector<bool> left_document_lacks(const std::string& path, std::span<const std::string_view> names);

}  // namespace detail

// While one lives, a token file this process has read, or read or saved
// under a writer's lock, is not read again by the next reader or writer of it
// in this process when something proves the document is still the file's:
// - a writer dropped with nothing unsaved keeps its transaction open, so the
//   file's lock stays held (other processes' writers wait) until the next
//   writer of that file takes it over, or the outermost scope ends: what it
//   holds is the file's without a break;
// - a document read without the lock keeps the bytes it was decoded from,
//   and stands for the file only while the file still holds those bytes.
// A disconnect looks at root's file, runs one writer per token name on it
// and then reads it for the status; each would otherwise read the whole file
// again. A document a reader still holds is never changed by a writer, which
// works on a copy then. Scopes nest; when the outermost ends, the kept
// transaction is closed (its locks released) and what was left is forgotten
// (kept until the process ends rather than taken apart). A forked child has
// no part in its parent's scopes.
class DocumentReuse {
public:
    DocumentReuse();
    ~DocumentReuse();
    DocumentReuse(const DocumentReuse&) = delete;
    DocumentReuse& operator=(const DocumentReuse&) = delete;
};

class Store {
public:
    virtual ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& username() const noexcept { return _username; }

    // The token of that plaintext, or nullptr when there is none or it expired.
    ApiTokenObjectPtr look_up_by_token(std::string_view plaintext);
    // As look_up_by_token, and nullptr when the client address (REMOTE_ADDR)
    // is not allowed by the token's address list.
    ApiTokenObjectPtr verify_token(std::string_view plaintext);
    // The first token of that exact name, expired ones included, or nullptr.
    ApiTokenObjectPtr get_token_details_by_name(std::string_view name);
    // get_token_details_by_name of each of `names`, in their order, found in
    // one pass over the records.
    std::vector<ApiTokenObjectPtr> get_tokens_details_by_names(std::span<const std::string_view> names);
    // Every token, expired ones included; the stored data is not changed.
    TokenObjects read_tokens();

    // Whether a client address may use a token with this address list
    // (nullptr: no list). An empty or unparsable address is never allowed.
    static bool _remote_ip_allowed(std::string_view address, const std::vector<std::string>* allowed);

protected:
    Store() = default;

    // Takes `user` out of the options (MissingParameter when absent), checks
    // it, and opens the user's file through _create_transaction.
    void _initialize(Map& options);
    virtual std::string_view _service_name() const = 0;
    virtual std::unique_ptr<detail::StoreTransaction> _create_transaction(const std::string& user) = 0;

    // The decoded document, read once and then kept; the writer changes it in place.
    Map& _read_data();
    // What _read_data decodes: the transaction's data (a writer may take a left document first).
    virtual Value _load_document() { return _transaction_obj->get_data(); }
    std::string _get_filename(std::string_view user) const { return detail::get_filename(_service_name(), user); }
    std::string _base_dir() const { return detail::base_dir(_service_name()); }
    // The full name of this service's token object class (TOKEN_OBJECT_CLASS_PREFIX + service).
    std::string _token_object_class() const;
    ApiTokenObjectPtr _make_token_object(const Value& record) const;

    std::string _username;
    std::string _path;  // the user's file, named at opening
    std::unique_ptr<detail::StoreTransaction> _transaction_obj;
    Value _data;
};

}  // namespace Velora::Security::Authn::APITokens
