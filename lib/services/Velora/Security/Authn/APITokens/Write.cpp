#include "Velora/Security/Authn/APITokens/Write.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include "Velora/Autodie.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Encoder/Excerpt.h"
#include "Velora/Errno.h"
#include "Velora/Errors/Services.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/IP/Network.h"
#include "Velora/Mkdir.h"
#include "Velora/Rand/Get.h"
#include "Velora/SafeFile.h"

namespace Velora::Security::Authn::APITokens::Write {

// Raised when the tokens directory setting is empty (17 bytes).
constexpr std::string_view NO_TOKENS_DIR_TEXT = "No tokens folder.";

namespace {

// The two fixed directories above the tokens directory.
constexpr std::string_view kProductDir = "/var/velora";        // 0755
constexpr std::string_view kVaultDir = "/var/velora/vault";    // 0711

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes `path` and any missing parent, each new one with `mode` as reduced by
// the umask; existing directories stay as they are.
void make_path(const std::string& path, mode_t mode) {
    ErrnoGuard keep_errno;
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string prefix = path.substr(0, pos);
        if (prefix.empty() || prefix.back() == '/' || is_directory(prefix)) continue;
        if (::mkdir(prefix.c_str(), mode) == 0) continue;
        int err = errno;
        if (err == EEXIST && is_directory(prefix)) continue;  // made meanwhile by another process
        char mode_text[16];
        std::snprintf(mode_text, sizeof mode_text, "0%o", static_cast<unsigned>(mode));
        Autodie::detail::raise_io(Mkdir::CREATE_ERROR, err, prefix, {{"mode", Value(mode_text)}});
    }
}

std::int64_t now() { return static_cast<std::int64_t>(::time(nullptr)); }

using Encoder::Excerpt::shown;

bool is_map(const Value& v) { return v.is_map(); }

// Names are texts: a whole number given as a name stands for its digits (the
// record's reader takes only texts). Other kinds stay, for the name rule to refuse.
Map with_text_names(Map options) {
    for (const char* part : {"name", "new_name"})
        if (Value* v = options.find(part); v && v->is_int()) *v = Value(v->to_string());
    return options;
}

// The lock files of token files, taken in path order and released on every way out.
class UserFileLocks {
public:
    explicit UserFileLocks(std::vector<std::string> paths) {
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        for (const auto& p : paths) {
            auto lock = SafeFile::safelock(p);
            if (!lock) throw Exception::create(Errors::IO_LOCK_NOT_OBTAINED, USER_FILE_NOT_LOCKED_TEMPLATE, {Value(p)});
            locks_.push_back(std::move(lock));
        }
    }
    ~UserFileLocks() {
        for (auto it = locks_.rbegin(); it != locks_.rend(); ++it) {
            try {
                SafeFile::safeunlock(*it);
            } catch (...) {
            }
        }
    }
    UserFileLocks(const UserFileLocks&) = delete;
    UserFileLocks& operator=(const UserFileLocks&) = delete;

private:
    std::vector<std::shared_ptr<SafeFileLock>> locks_;
};

}  // namespace

List _normalize_ip_list(const List& entries) {
    std::vector<IP::Network> nets;
    nets.reserve(entries.size());
    for (const auto& e : entries) {
        std::optional<IP::Network> net = e.is_string() ? IP::Network::parse(e.as_string()) : std::nullopt;
        if (!net)
            throw Exception::create(Exception::BASE_TYPE, BAD_IP_ENTRY_TEMPLATE,
                                    {Value(e.is_scalar() ? shown(e.to_string()) : std::string(e.kind_name()))});
        nets.push_back(*net);
    }
    std::stable_sort(nets.begin(), nets.end(), [](const IP::Network& a, const IP::Network& b) {
        if (a.family() != b.family()) return a.family() == IP::Network::Family::V4;
        return a.bytes() < b.bytes();
    });
    List out;
    std::vector<std::string> seen;
    for (const auto& n : nets) {
        std::string text = n.to_text();
        if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
        seen.push_back(text);
        out.emplace_back(std::move(text));
    }
    return out;
}

bool rename_user_file(std::string_view service, std::string_view old_user, std::string_view new_user) {
    std::string from = APITokens::detail::get_filename(service, old_user);
    std::string to = APITokens::detail::get_filename(service, new_user);
    UserFileLocks locks({from, to});
    // Anything at the new name, a dangling link too, is kept.
    if (Autodie::exists_nofollow(to))
        throw Exception::create(Errors::ENTRY_ALREADY_EXISTS, USER_FILE_EXISTS_TEMPLATE, {Value(new_user)});
    return Autodie::rename_if_exists(from, to);
}

bool remove_user_file(std::string_view service, std::string_view user) {
    std::string path = APITokens::detail::get_filename(service, user);
    UserFileLocks locks({path});
    return Autodie::unlink_if_exists(path);
}

Writer::~Writer() {
    try {
        if (_needs_save) {
            Hooks::warn(_text_form + std::string(UNSAVED_CHANGES_TEXT));
            return;
        }
        // A document that never loaded (a damaged file) is not passed on: the
        // next writer reads the file afresh and meets the same fault.
        if (!_data.is_map()) return;
        // Nothing unsaved: the document is what the file holds, under a lock a
        // reuse scope keeps held for the next writer or reader of this file.
        detail::hold_transaction(_path, _transaction_obj);
    } catch (...) {
    }
}

Value Writer::_load_document() {
    // A document read before this writer locked the file, when the file still holds its bytes.
    if (Value read = detail::take_read_document(_path, *_transaction_obj); read.is_defined()) {
        _transaction_obj->set_data(read);
        return read;
    }
    return Store::_load_document();
}

std::string Writer::to_string() const { return std::string(_class_name()) + "(" + _username + ")"; }

Map Writer::create_token(const Value& options) {
    if (!is_map(options)) throw PlainError(std::string(NOT_A_MAP_TEXT));
    List alphabet;
    for (char c : TOKEN_ALPHABET) alphabet.emplace_back(std::string(1, c));
    std::string token = Rand::Get::getranddata(Value(static_cast<std::int64_t>(TOKEN_LENGTH)), Value(std::move(alphabet)));
    Map with_token = with_text_names(options.as_map());
    with_token.set("token", Value(token));
    Map record = _import_token(with_token);
    record.set("token", Value(std::move(token)));
    return record;
}

Map Writer::_import_token(const Map& options) {
    Map copy = options;
    Value token = copy.get("token");
    copy.erase("token");
    _validate_token(token.is_string() ? std::string_view(token.as_string()) : std::string_view());
    _validate_for_create(copy);
    copy.set("token_hash", Value(token_digest(token.as_string())));
    return _import_token_hash_post_validate(copy);
}

void Writer::_validate_token(std::string_view token) {
    bool ok = token.size() == TOKEN_LENGTH;
    for (char c : token) ok = ok && TOKEN_ALPHABET.find(c) != std::string_view::npos;
    if (ok) return;
    List description;
    for (auto d : TOKEN_ALPHABET_DESCRIPTION) description.emplace_back(d);
    // The token is a secret: the text shows the mask in its place.
    throw Exception::create(Errors::INVALID_PARAMETER, BAD_TOKEN_TEMPLATE,
                            {Value(Exception::SECRET_MASK), Value(static_cast<std::int64_t>(TOKEN_LENGTH)),
                             Value(static_cast<std::int64_t>(TOKEN_ALPHABET.size())), Value(std::move(description))});
}

void Writer::_validate_token_hash(const Value& hash) {
    bool ok = hash.is_string() && hash.as_string().size() == 128;
    if (ok)
        for (char c : hash.as_string()) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok)
        throw PlainError(std::string(BAD_TOKEN_HASH_LEAD) +
                         (hash.is_scalar() ? shown(hash.to_string()) : std::string(hash.kind_name())) +
                         std::string(BAD_TOKEN_HASH_TAIL));
}

void Writer::_validate_create_time(const Value& create_time) {
    if (!create_time.is_defined()) return;
    bool ok = (create_time.is_string() || create_time.is_int());
    std::string text = ok ? create_time.to_string() : std::string(create_time.kind_name());
    // Whole seconds, written with digits only, at most now.
    ok = ok && !text.empty() && text.size() <= 18;
    for (char c : text) ok = ok && c >= '0' && c <= '9';
    if (ok) ok = std::stoll(text) <= now();
    if (!ok)
        throw PlainError(std::string(BAD_CREATE_TIME_LEAD) + shown(text) + std::string(BAD_CREATE_TIME_TAIL));
}

Map Writer::import_token_hash(const Value& options) {
    if (!is_map(options)) throw PlainError(std::string(NOT_A_MAP_TEXT));
    const Map given = with_text_names(options.as_map());
    Map copy = given;
    Value hash = copy.get("token_hash");
    copy.erase("token_hash");
    _validate_token_hash(hash);
    Value create_time = copy.get("create_time");
    copy.erase("create_time");
    _validate_create_time(create_time);
    _validate_for_create(copy);
    return _import_token_hash_post_validate(given);
}

Map Writer::_import_token_hash_post_validate(const Map& options) {
    Map& doc = _read_data();
    Map& tokens = ApiTokenFile::tokens_for_update(doc);
    const std::string digest = options.get("token_hash").to_string();
    const Value& name = options.get("name");
    // The name may stay with the record it belongs to, never go to a second one.
    for (const auto& [key, record] : tokens)
        if (key != digest && record.get("name") == name)
            throw Exception::create(Errors::ENTRY_ALREADY_EXISTS, NAME_IN_USE_TEMPLATE, {Value(shown(name.to_string()))});

    Map record;
    record.append_new("name", name);
    const Value& ct = options.get("create_time");
    record.append_new("create_time", ct.is_defined() ? ct : Value(now()));
    for (const auto& part : non_name_token_parts()) record.append_new(part, options.get(part));
    _normalize_token_data(record);
    tokens.set(digest, Value(record));
    _set_data();
    return Value(std::move(record)).clone().as_map();
}

Map Writer::update_token(const Value& given) {
    Map options = given.is_map() ? with_text_names(given.as_map()) : Map{};
    Map& doc = _read_data();
    const Map* tokens = ApiTokenFile::tokens(doc);
    const Value& name = options.get("name");
    std::string digest;
    if (tokens)
        for (const auto& [key, record] : *tokens)
            if (record.get("name") == name && name.is_defined()) {
                digest = key;
                break;
            }
    if (digest.empty())
        throw Exception::create(Errors::INVALID_PARAMETER, NO_SUCH_TOKEN_TEMPLATE,
                                {Value(name.is_scalar() ? shown(name.to_string()) : std::string(name.kind_name()))});

    _validate_for_update(options);
    Map& record = ApiTokenFile::tokens_for_update(doc).find(digest)->as_map();
    const Value& new_name = options.get("new_name");
    if (new_name.is_defined() && !(new_name == name)) {
        if (get_token_details_by_name(new_name.to_string()))
            throw Exception::create(Errors::ENTRY_ALREADY_EXISTS, NEW_NAME_IN_USE_TEMPLATE,
                                    {Value(shown(new_name.to_string()))});
        record.set("name", new_name);
    }
    for (const auto& part : non_name_token_parts())
        if (options.contains(part)) record.set(part, options.get(part));
    _normalize_token_data(record);
    _set_data();
    return Value(record).clone().as_map();
}

bool Writer::revoke_token(std::string_view name) {
    Map& doc = _read_data();
    const Map* tokens = ApiTokenFile::tokens(doc);
    if (!tokens) return false;
    for (const auto& [digest, record] : *tokens) {
        if (ApiTokenFile::has_name(record, name)) {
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
    _needs_save = false;
    return true;
}

std::vector<std::pair<std::string, mode_t>> Writer::_base_dirspec() const {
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
    // The transaction a writer before this one left open, its lock held since.
    if (auto held = detail::take_held_transaction(_get_filename(user))) return held;
    if (!is_directory(_base_dir())) _create_base_dirs();
    return detail::open_writer_transaction(_get_filename(user), _token_file_permissions(),
                                           _token_file_ownership());
}

}  // namespace Velora::Security::Authn::APITokens::Write
