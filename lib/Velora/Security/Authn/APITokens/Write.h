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

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Velora/Security/Authn/APITokens.h"

namespace Velora::Security::Authn::APITokens::Write {

// Added to the writer's text form in the warning about changes dropped unsaved (47 bytes).
inline constexpr std::string_view UNSAVED_CHANGES_TEXT = " was destroyed with unsaved token file changes.";

class Writer : public Store {
public:
    // Changes never saved are reported as a warning and lost; the file stays as it was.
    ~Writer() override;

    // Removes the first token of that name: true when one was removed.
    bool revoke_token(std::string_view name);
    // Writes the document through the transaction; raises on failure.
    bool save_changes_to_disk();

    bool needs_save() const noexcept { return _needs_save; }
    // "<class>(<user>)", as named in messages.
    std::string to_string() const;

protected:
    Writer() = default;

    virtual std::string_view _class_name() const = 0;
    virtual mode_t _base_dir_permissions() const = 0;
    virtual mode_t _token_file_permissions() const = 0;
    virtual std::pair<uid_t, gid_t> _token_file_ownership() const = 0;

    // Hands the whole document to the transaction and marks it unsaved.
    void _set_data();
    // The directories of the store, outermost first, with the modes they are made with.
    std::vector<std::pair<std::string, mode_t>> _base_dirspec() const;
    void _create_base_dirs() const;
    std::unique_ptr<detail::StoreTransaction> _create_transaction(const std::string& user) override;

    bool _needs_save = false;
    std::string _text_form;
};

}  // namespace Velora::Security::Authn::APITokens::Write
