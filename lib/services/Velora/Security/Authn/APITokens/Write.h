// Velora::Security::Authn::APITokens::Write: changes a user's token file.
//
// Write is a namespace; its base class, which a service's writer
// (Write::corvinex) derives from, is Writer. A writer opens the user's file
// through a JSON transaction, which holds the file's lock until the writer is
// dropped, so two writers of one user's file are serialised. Changes are made
// to the document in memory and handed to the transaction; only
// save_changes_to_disk writes them.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Velora/Security/Authn/APITokens.h"

namespace Velora::Security::Authn::APITokens::Write {

// Each entry parsed as an address or network, IPv4 before IPv6 and then by
// first address (equal ones in their order), written in its text form
// (Velora::IP::Network::to_text), repeats dropped. An entry that does not
// parse raises.
List _normalize_ip_list(const List& entries);

// Added to the writer's text form in the warning about changes dropped unsaved (47 bytes).
inline constexpr std::string_view UNSAVED_CHANGES_TEXT = " was destroyed with unsaved token file changes.";

// The length of a plaintext token, and the 36 symbols it is drawn from.
inline constexpr std::size_t TOKEN_LENGTH = 32;
inline constexpr std::string_view TOKEN_ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";
// The alphabet as the user is told it.
inline constexpr std::array<std::string_view, 2> TOKEN_ALPHABET_DESCRIPTION = {"0-9", "a-z"};
// Raised for options that are not a map (13 bytes).
inline constexpr std::string_view NOT_A_MAP_TEXT = "Not a mapping";
// [_1] the token (always shown masked), [_2] its length, [_3] the alphabet's size, [_4] its description
inline constexpr std::string_view BAD_TOKEN_TEMPLATE =
    "The API token “[_1]” is not valid. An API token must have exactly [_2] characters, each one of these [_3] "
    "characters: [_4]. Copy the whole token as it was given to you, and try again.";
// Around a refused digest (18 characters, then 13).
inline constexpr std::string_view BAD_TOKEN_HASH_LEAD = "The token digest “";
inline constexpr std::string_view BAD_TOKEN_HASH_TAIL = "” is invalid.";
// Around a refused creation time (3 characters, then 37).
inline constexpr std::string_view BAD_CREATE_TIME_LEAD = "At “";
inline constexpr std::string_view BAD_CREATE_TIME_TAIL = "” no token can have been created yet.";
// [_1] the name (71 bytes)
inline constexpr std::string_view NAME_IN_USE_TEMPLATE =
    "An API token with the name “[_1]” exists already. Choose another name.";
// [_1] the new name (60 bytes)
inline constexpr std::string_view NEW_NAME_IN_USE_TEMPLATE = "Another API token has the name “[_1]” already.";
// [_1] the name (47 bytes)
inline constexpr std::string_view NO_SUCH_TOKEN_TEMPLATE = "There is no API token with the name “[_1]”.";
// [_1] the entry (39 bytes)
inline constexpr std::string_view BAD_IP_ENTRY_TEMPLATE = "“[_1]” is not an IP address or network.";
// [_1] the user whose file is already there
inline constexpr std::string_view USER_FILE_EXISTS_TEMPLATE = "The user “[_1]” has API tokens already.";
// [_1] the token file that could not be locked
inline constexpr std::string_view USER_FILE_NOT_LOCKED_TEMPLATE = "The system could not lock the API token file “[_1]”.";

// Moves the old user's file to the new user's name under both files' locks;
// refuses when the new user has a file. True when there was a file to move.
bool rename_user_file(std::string_view service, std::string_view old_user, std::string_view new_user);
// Removes the user's file under its lock; true when there was one.
bool remove_user_file(std::string_view service, std::string_view user);

class Writer : public Store {
public:
    // Changes never saved are reported as a warning and lost; the file stays as it was.
    ~Writer() override;

    // Makes a token of TOKEN_LENGTH random symbols and stores its digest with
    // the options (name, and optionally expires_at, whitelist_ips, acls).
    // Returns the stored record plus `token`, the plaintext, which exists
    // nowhere else.
    Map create_token(const Value& options);
    // Stores a record under a digest the caller gives (`token_hash`, 128
    // lowercase hexadecimal digits), with optional `create_time`. A digest
    // already stored is replaced, unless its new name is another record's.
    Map import_token_hash(const Value& options);
    // Changes the record named options["name"]: `new_name` renames it, and
    // every non-name part present (also when null) replaces the stored one.
    Map update_token(const Value& options);
    // Removes the first token of that name: true when one was removed.
    bool revoke_token(std::string_view name);
    // Writes the document through the transaction; raises on failure.
    bool save_changes_to_disk();

    // The checks of a plaintext token (never shown in the error), a digest and a creation time.
    static void _validate_token(std::string_view token);
    static void _validate_token_hash(const Value& hash);
    static void _validate_create_time(const Value& create_time);

    bool needs_save() const noexcept { return _needs_save; }
    // "<class>(<user>)", as named in messages.
    std::string to_string() const;

protected:
    Writer() = default;

    virtual std::string_view _class_name() const = 0;
    virtual mode_t _base_dir_permissions() const = 0;
    virtual mode_t _token_file_permissions() const = 0;
    virtual std::pair<uid_t, gid_t> _token_file_ownership() const = 0;

    // The parts of a record besides its name.
    virtual std::vector<std::string> non_name_token_parts() const = 0;
    virtual void _validate_for_create(const Map& options) const = 0;
    virtual void _validate_for_update(const Map& options) const = 0;
    // Brings a record to its stored form (in place).
    virtual void _normalize_token_data(Map& record) const = 0;

    Map _import_token(const Map& options);
    Map _import_token_hash_post_validate(const Map& options);

    // Hands the whole document to the transaction and marks it unsaved.
    void _set_data();
    // The directories of the store, outermost first, with the modes they are made with.
    std::vector<std::pair<std::string, mode_t>> _base_dirspec() const;
    void _create_base_dirs() const;
    std::unique_ptr<detail::StoreTransaction> _create_transaction(const std::string& user) override;
    // A document read before this writer locked the file, when the file still
    // holds the bytes it was read from; else the file's.
    Value _load_document() override;

    bool _needs_save = false;
    std::string _text_form;
};

}  // namespace Velora::Security::Authn::APITokens::Write
