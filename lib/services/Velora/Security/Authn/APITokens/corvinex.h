// Velora::Security::Authn::APITokens::corvinex: the reader of the
// administration service's token store, the class every caller opens to read
// a user's tokens:
//
//   auto store = APITokens::corvinex::open(Map{{"user", "root"}});
//   if (auto token = store->get_token_details_by_name("deploy")) ...
//
// It reads the user's file once, without locks, through a read-only JSON
// transaction; tokens created or revoked later by others are not seen by it.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Security/Authn/APITokens.h"

namespace Velora::Security::Authn::APITokens {

class corvinex : public Store {
public:
    // The service's directory name under the tokens directory (8 bytes).
    static constexpr std::string_view SERVICE_NAME = "corvinex";

    // Opens the store of options["user"] (taken out of the map); raises
    // MissingParameter without it, InvalidParameter for a user name that
    // cannot name a file, and the transaction's errors for an unreadable file.
    static std::unique_ptr<corvinex> open(Map options);
    static std::unique_ptr<corvinex> open_for_user(std::string_view user);
    // A store for get_tokens_details_by_names(names) with these very names
    // only (the view must live as long as the call): outside a reuse scope it
    // reads just their first records when the file's shape allows it.
    static std::unique_ptr<corvinex> open_for_names(std::string_view user, std::span<const std::string_view> names);
    // Within a DocumentReuse scope: true when the document this process last
    // left for the user's file, which is still that version, has no token of
    // that name. Never reads the file; false whenever it cannot tell.
    static bool known_not_to_hold(std::string_view user, std::string_view name) {
        return known_not_to_hold(user, std::span<const std::string_view>(&name, 1)).front();
    }
    // The same for each of `names`, from one pass over that document's records.
    static std::vector<bool> known_not_to_hold(std::string_view user, std::span<const std::string_view> names);

    // The reader is done with its document: a writer in a reuse scope may
    // take it from now on and change it, so the store must not be asked
    // again (it raises a plain error if it is).
    void release_document() {
        _released = std::move(_data);  // kept, not taken apart, until the store goes
        _data = Value();
        _transaction_obj.reset();
    }

    // The users that have a token file of this service.
    static std::vector<std::string> list_users() { return detail::list_users(SERVICE_NAME); }
    // The modification time of the user's file (seconds since the epoch), or
    // nothing when it does not exist; other failures raise.
    static std::optional<std::int64_t> get_user_mtime(std::string_view user) {
        return detail::get_user_mtime(SERVICE_NAME, user);
    }

protected:
    corvinex() = default;
    std::string_view _service_name() const override { return SERVICE_NAME; }
    std::unique_ptr<detail::StoreTransaction> _create_transaction(const std::string& user) override;

    Value _released;  // the document let go, still referenced until the store goes
    std::span<const std::string_view> _only_names;  // while open_for_names opens it
};

}  // namespace Velora::Security::Authn::APITokens
