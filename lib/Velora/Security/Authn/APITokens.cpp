#include "Velora/Security/Authn/APITokens.h"

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <unordered_map>

#include "Velora/API/Errors.h"
#include "Velora/Autodie.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/Errors/System.h"
#include "Velora/Exception.h"
#include "Velora/IP/Network.h"
#include "Velora/LoadModule.h"
#include "Velora/Transaction/File/JSON.h"
#include "Velora/Transaction/File/JSONReader.h"

namespace Velora::Security::Authn::APITokens {

namespace {

constexpr std::string_view kFileSuffix = ".json";

// A user name as shown in an error: control bytes (NUL included) as \xNN.
std::string shown_name(std::string_view user) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : user) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::int64_t now() { return static_cast<std::int64_t>(::time(nullptr)); }

// Service name -> the factory of its token object class, found once per process.
std::unordered_map<std::string, ApiTokenObjectFactory>& known_classes() {
    static std::unordered_map<std::string, ApiTokenObjectFactory> table;
    return table;
}

}  // namespace

namespace detail {

// A reader's transaction refuses changes: only the writer holds the file's lock.
constexpr std::string_view READ_ONLY_STORE_TEXT = "The API token store was opened for reading only.";

void check_user_name(std::string_view user) {
    if (ConfigFiles::is_plain_file_name(user)) return;
    const char* why = nullptr;
    if (user.empty()) why = "it is empty";
    else if (user == "." || user == "..") why = "it names a directory (“.” or “..”)";
    else if (user.find('/') != std::string_view::npos) why = "it contains “/”";
    else if (user.find('\0') != std::string_view::npos) why = "it contains a NUL byte";
    if (why)
        throw Exception::create(Errors::INVALID_PARAMETER,
                                "The user name “[_1]” cannot name an API token file because [_2].",
                                {Value(shown_name(user)), Value(why)});
}

std::string base_dir(std::string_view service) {
    std::string dir = ConfigFiles::under_root(TOKENS_DIR);
    dir += '/';
    dir += service;
    return dir;
}

std::string get_filename(std::string_view service, std::string_view user) {
    check_user_name(user);
    std::string path = base_dir(service);
    path += '/';
    path += user;
    path += kFileSuffix;
    return path;
}

std::vector<std::string> list_users(std::string_view service) {
    std::string dir = base_dir(service);
    std::vector<std::string> users;
    ErrnoGuard keep_errno;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        int err = errno;
        if (err == ENOENT) return users;
        throw PlainError(std::string(LIST_USERS_ERROR_LEAD) + dir + std::string(LIST_USERS_ERROR_SEPARATOR) +
                         errno_text(err));
    }
    while (const dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name.size() <= kFileSuffix.size() || !name.ends_with(kFileSuffix)) continue;
        std::string_view stem = name.substr(0, name.size() - kFileSuffix.size());
        // The part after the stem's last dot: x.y.json belongs to y.
        if (auto dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(dot + 1);
        if (!stem.empty()) users.emplace_back(stem);
    }
    ::closedir(d);
    return users;
}

std::optional<std::int64_t> get_user_mtime(std::string_view service, std::string_view user) {
    struct ::stat st {};
    if (!Autodie::exists(get_filename(service, user), &st)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtime);
}

namespace {

class ReaderTransaction final : public StoreTransaction {
public:
    explicit ReaderTransaction(const std::string& path) : reader_(path) {}
    Value get_data() override { return reader_.get_data(); }
    void set_data(Value) override { throw PlainError(std::string(READ_ONLY_STORE_TEXT)); }
    void save_or_die() override { throw PlainError(std::string(READ_ONLY_STORE_TEXT)); }

private:
    Transaction::File::JSONReader reader_;
};

class WriterTransaction final : public StoreTransaction {
public:
    explicit WriterTransaction(std::unique_ptr<Transaction::File::JSON> tx) : tx_(std::move(tx)) {}
    Value get_data() override { return tx_->get_data(); }
    void set_data(Value data) override { tx_->set_data(std::move(data)); }
    void save_or_die() override { tx_->save_or_die(); }

private:
    std::unique_ptr<Transaction::File::JSON> tx_;
};

}  // namespace

std::unique_ptr<StoreTransaction> open_reader_transaction(const std::string& path) {
    return std::make_unique<ReaderTransaction>(path);
}

std::unique_ptr<StoreTransaction> open_writer_transaction(const std::string& path, mode_t permissions,
                                                          std::pair<uid_t, gid_t> ownership) {
    Transaction::File::TransactionOptions opts;
    opts.path = path;
    opts.permissions = permissions;
    opts.ownership = ownership;
    auto tx = Transaction::File::JSON::create(opts);
    if (!tx) throw PlainError("The API token file “" + path + "” could not be opened.");
    return std::make_unique<WriterTransaction>(std::move(tx));
}

}  // namespace detail

Store::~Store() = default;

void Store::_initialize(Map& options) {
    Value user = options.get("user");
    options.erase("user");
    if (!user.is_defined()) throw API::Errors::missing_parameter("user");
    _username = user.to_string();
    detail::check_user_name(_username);
    _transaction_obj = _create_transaction(_username);
}

Map& Store::_read_data() {
    if (_data.is_map()) return _data.as_map();
    Value data = _transaction_obj->get_data();
    if (!data.truthy()) data = Value(Map{});
    if (!data.is_map())
        throw PlainError("The API token file “" + _get_filename(_username) + "” does not hold a JSON object (it holds " +
                         data.kind_name() + ").");
    _data = data;
    return _data.as_map();
}

std::string Store::_token_object_class() const {
    return std::string(TOKEN_OBJECT_CLASS_PREFIX) + std::string(_service_name());
}

ApiTokenObjectPtr Store::_make_token_object(const Value& record) const {
    auto& known = known_classes();
    std::string service(_service_name());
    auto it = known.find(service);
    if (it == known.end()) {
        std::string class_name = LoadModule::load_zeno_module(_token_object_class());
        ApiTokenObjectFactory factory = find_token_object_class(class_name);
        if (!factory)
            throw Exception::create(LoadModule::LOAD_ERROR_TYPE,
                                    {{"module", Value(class_name)},
                                     {"error", Value("the module made no token object class of that name")}});
        it = known.emplace(service, factory).first;
    }
    return it->second(ApiTokenRecord::from_value(record));
}

ApiTokenObjectPtr Store::look_up_by_token(std::string_view plaintext) {
    const Map* tokens = ApiTokenFile::tokens(_read_data());
    if (!tokens) return nullptr;
    const Value* record = tokens->find(token_digest(plaintext));
    if (!record) return nullptr;
    ApiTokenObjectPtr token = _make_token_object(*record);
    if (token->is_expired_at(now())) return nullptr;
    return token;
}

ApiTokenObjectPtr Store::verify_token(std::string_view plaintext) {
    ApiTokenObjectPtr token = look_up_by_token(plaintext);
    if (!token) return nullptr;
    const char* addr = std::getenv("REMOTE_ADDR");
    if (!_remote_ip_allowed(addr ? addr : "", token->get_whitelist_ips())) return nullptr;
    return token;
}

ApiTokenObjectPtr Store::get_token_details_by_name(std::string_view name) {
    const Map* tokens = ApiTokenFile::tokens(_read_data());
    if (!tokens) return nullptr;
    for (const auto& [digest, record] : *tokens) {
        const Value& n = record.get("name");
        if (n.is_string() && n.as_string() == name) return _make_token_object(record);
    }
    return nullptr;
}

TokenObjects Store::read_tokens() {
    TokenObjects out;
    const Map* tokens = ApiTokenFile::tokens(_read_data());
    if (!tokens) return out;
    out.reserve(tokens->size());
    for (const auto& [digest, record] : *tokens) out.emplace_back(digest, _make_token_object(record));
    return out;
}

bool Store::_remote_ip_allowed(std::string_view address, const std::vector<std::string>* allowed) {
    if (address.empty()) return false;
    if (!allowed) return true;
    auto client = IP::Network::parse(address);
    if (!client) return false;
    for (const auto& entry : *allowed) {
        auto net = IP::Network::parse(entry);
        if (!net) continue;
        if (net->contains(*client).value_or(false)) return true;
    }
    return false;
}

}  // namespace Velora::Security::Authn::APITokens
