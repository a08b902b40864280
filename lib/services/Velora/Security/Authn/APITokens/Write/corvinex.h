// Velora::Security::Authn::APITokens::Write::corvinex: the writer of the
// administration service's token store (files of mode 0600 owned by 0:0, in a
// service directory of mode 0700).
//
//   auto writer = APITokens::Write::corvinex::open(Map{{"user", "root"}});
//   if (writer->revoke_token("deploy")) writer->save_changes_to_disk();
#pragma once

#include <memory>

#include "Velora/Security/Authn/APITokens/Write.h"
#include "Velora/Security/Authn/APITokens/corvinex.h"

namespace Velora::Security::Authn::APITokens::Write {

class corvinex : public Writer {
public:
    static constexpr std::string_view SERVICE_NAME = APITokens::corvinex::SERVICE_NAME;
    static constexpr mode_t BASE_DIR_PERMISSIONS = 0700;
    static constexpr mode_t TOKEN_FILE_PERMISSIONS = 0600;
    static constexpr uid_t TOKEN_FILE_OWNER = 0;
    static constexpr gid_t TOKEN_FILE_GROUP = 0;

    // Opens (and locks) the file of options["user"]; the errors of the reader's open.
    static std::unique_ptr<corvinex> open(Map options);
    static std::unique_ptr<corvinex> open_for_user(std::string_view user);

    // Moves a user's token file to another user's name, under both files'
    // locks; refuses (EntryAlreadyExists) when the new user has a file, and
    // user names that cannot name a file. True when there was a file to move.
    static bool rename_user(std::string_view old_user, std::string_view new_user) {
        return rename_user_file(SERVICE_NAME, old_user, new_user);
    }
    // Removes a user's token file under its lock; true when there was one.
    static bool remove_user(std::string_view user) { return remove_user_file(SERVICE_NAME, user); }

protected:
    corvinex() = default;
    std::string_view _service_name() const override { return SERVICE_NAME; }
    std::string_view _class_name() const override { return "Velora::Security::Authn::APITokens::Write::corvinex"; }
    mode_t _base_dir_permissions() const override { return BASE_DIR_PERMISSIONS; }
    mode_t _token_file_permissions() const override { return TOKEN_FILE_PERMISSIONS; }
    std::pair<uid_t, gid_t> _token_file_ownership() const override { return {TOKEN_FILE_OWNER, TOKEN_FILE_GROUP}; }
    std::vector<std::string> non_name_token_parts() const override;
    void _validate_for_create(const Map& options) const override;
    void _validate_for_update(const Map& options) const override;
    // acls sorted without repeats (absent: removed; an empty list stays and
    // grants nothing), whitelist_ips normalised (absent: removed; an empty
    // list stays and admits no one), an expiry of 0 or empty stored as null,
    // any other as whole seconds (a number, never a text).
    void _normalize_token_data(Map& record) const override;
};

}  // namespace Velora::Security::Authn::APITokens::Write
