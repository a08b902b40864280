/*
 * Changes a user's API token document and writes it back. The document is edited in memory, handed
 * to the transaction by _set_data, and reaches the disk only through save_changes_to_disk; a
 * writer destroyed in between warns. Opening the transaction first creates the service's directory
 * chain if its directory is missing.
 */
#include "Velora/Security/Authn/APITokens/Write.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "Velora/Autodie.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/Mkdir.h"

namespace Velora::Security::Authn::APITokens::Write {

// Raised when the tokens directory setting is empty (17 bytes).
constexpr std::string_view NO_TOKENS_DIR_TEXT = "No tokens folder.";

namespace {

// The two fixed directories above the tokens directory.
constexpr std::string_view kProductDir = "/var/velora";        // 0755
constexpr std::string_view kVaultDir = "/var/velora/vault";    // 0711

bool is_directory(const std::string& path) {
    // stat follows symbolic links, so a link to a directory counts; any failure counts as no
    // directory.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes `path` and any missing parent, each new one with `mode` as reduced by
// the umask; existing directories stay as they are.
void make_path(const std::string& path, mode_t mode) {
    ErrnoGuard keep_errno;
    // Each “/” after the first character, and the end of the path, closes a prefix to create:
    // “/a/b” gives “/a”, then “/a/b”. A doubled slash gives a prefix ending in “/”, which is
    // skipped.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string prefix = path.substr(0, pos);
        if (prefix.empty() || prefix.back() == '/' || is_directory(prefix)) continue;
        if (::mkdir(prefix.c_str(), mode) == 0) continue;
        // Copied before is_directory, whose stat may overwrite errno.
        int err = errno;
        if (err == EEXIST && is_directory(prefix)) continue;  // made meanwhile by another process
        char mode_text[16];
        std::snprintf(mode_text, sizeof mode_text, "0%o", static_cast<unsigned>(mode));
        Autodie::detail::raise_io(Mkdir::CREATE_ERROR, err, prefix, {{"mode", Value(mode_text)}});
    }
}

}  // namespace

Writer::~Writer() {
    if (!_needs_save) return;
    try {
        Hooks::warn(_text_form + std::string(UNSAVED_CHANGES_TEXT));
    } catch (...) {
    }
}

std::string Writer::to_string() const { return std::string(_class_name()) + "(" + _username + ")"; }

bool Writer::revoke_token(std::string_view name) {
    Map& doc = _read_data();
    const Map* tokens = ApiTokenFile::tokens(doc);
    if (!tokens) return false;
    for (const auto& [digest, record] : *tokens) {
        const Value& n = record.get("name");
        if (n.is_string() && n.as_string() == name) {
            // Copied because digest refers into the entry that erase destroys. Returning straight
            // after keeps the loop from going on over a changed map, so one call removes at most
            // one token.
            std::string key = digest;
            ApiTokenFile::tokens_for_update(doc).erase(key);
            _set_data();
            return true;
        }
    }
    return false;
}

void Writer::_set_data() {
    _transaction_obj->set_data(_data);
    _needs_save = true;
    // Named now: the destructor that reports unsaved changes can no longer ask the service class.
    if (_text_form.empty()) _text_form = to_string();
}

bool Writer::save_changes_to_disk() {
    _transaction_obj->save_or_die();
    // Reached only when the save did not raise; after a failure the flag stays set and the
    // destructor still warns.
    _needs_save = false;
    return true;
}

std::vector<std::pair<std::string, mode_t>> Writer::_base_dirspec() const {
    // Parents come first so that each gets its own mode: make_path gives missing parents the mode
    // of its target, so starting with the vault would create the product directory with 0711
    // instead of 0755.
    return {{ConfigFiles::under_root(kProductDir), 0755},
            {ConfigFiles::under_root(kVaultDir), 0711},
            {ConfigFiles::under_root(detail::TOKENS_DIR), 0711},
            {_base_dir(), _base_dir_permissions()}};
}

void Writer::_create_base_dirs() const {
    if (detail::TOKENS_DIR.empty()) throw PlainError(std::string(NO_TOKENS_DIR_TEXT));
    for (const auto& [dir, mode] : _base_dirspec()) make_path(dir, mode);
}

std::unique_ptr<detail::StoreTransaction> Writer::_create_transaction(const std::string& user) {
    // An existing base directory skips the whole chain, so its parents are not looked at.
    if (!is_directory(_base_dir())) _create_base_dirs();
    return detail::open_writer_transaction(_get_filename(user), _token_file_permissions(),
                                           _token_file_ownership());
}

}  // namespace Velora::Security::Authn::APITokens::Write
