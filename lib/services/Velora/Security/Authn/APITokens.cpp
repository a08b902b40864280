#include "Velora/Security/Authn/APITokens.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "Velora/API/Errors.h"
#include "Velora/Autodie.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Encoder/Excerpt.h"
#include "Velora/Errno.h"
#include "Velora/Errors/System.h"
#include "Velora/Exception.h"
#include "Velora/IP/Network.h"
#include "Velora/LoadModule.h"
#include "Velora/Sys/Io.h"
#include "Velora/Transaction/File/JSON.h"
#include "Velora/Transaction/File/JSONReader.h"

namespace Velora::Security::Authn::APITokens {

namespace {

constexpr std::string_view kFileSuffix = ".json";

std::int64_t now() { return static_cast<std::int64_t>(::time(nullptr)); }

// Calls found(i, record) with the first record named names[i], for each name
// some record has, in one pass over the records (it stops once every name is found).
template <class Found>
void first_records_named(const Map& tokens, std::span<const std::string_view> names, Found found) {
    std::vector<unsigned char> seen(names.size(), 0);
    std::size_t left = names.size();
    for (const auto& [digest, record] : tokens) {
        if (left == 0) return;
        const std::string* name = ApiTokenFile::name_of(record);
        if (!name || name->empty()) continue;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Length and first byte first: most records match no name.
            const std::string_view want = names[i];
            if (seen[i] || want.size() != name->size() || want.front() != name->front() ||
                std::memcmp(want.data(), name->data(), want.size()) != 0)
                continue;
            seen[i] = true;
            --left;
            found(i, record);
        }
    }
}

// Service name -> the factory of its token object class, found once per process.
std::unordered_map<std::string, ApiTokenObjectFactory>& known_classes() {
    static std::unordered_map<std::string, ApiTokenObjectFactory> table;
    return table;
}

}  // namespace

namespace detail {

// A reader's transaction refuses changes: only the writer holds the file's lock.
constexpr std::string_view READ_ONLY_STORE_TEXT = "The API token store was opened for reading only.";
// A reader asked after it let its document go.
constexpr std::string_view RELEASED_STORE_TEXT = "The API token store was asked after it let its document go.";

void check_user_name(std::string_view user) {
    // "<user>.json" must be one file name, of at most NAME_MAX bytes.
    if (ConfigFiles::is_plain_file_name(user) && user.size() + kFileSuffix.size() <= NAME_MAX) return;
    const char* why = "it is too long";
    if (user.empty()) why = "it is empty";
    else if (user == "." || user == "..") why = "it names a directory (“.” or “..”)";
    else if (user.find('/') != std::string_view::npos) why = "it contains “/”";
    else if (user.find('\0') != std::string_view::npos) why = "it contains a NUL byte";
    if (why)
        throw Exception::create(Errors::INVALID_PARAMETER,
                                "The user name “[_1]” cannot name an API token file because [_2].",
                                {Value(Encoder::Excerpt::shown(user)), Value(why)});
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

// Whether the open file `fd` holds exactly `bytes`: its size, then its
// contents compared a piece at a time (nothing as big as the file is made).
bool file_holds(int fd, std::string_view bytes) noexcept {
    ErrnoGuard keep;
    struct ::stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != bytes.size())
        return false;
    static constexpr std::size_t PIECE = 64 * 1024;
    static char piece[PIECE];  // every caller holds the reuse state's mutex
    std::size_t at = 0;
    while (true) {
        ssize_t n = Sys::Io::pread(fd, piece, PIECE, static_cast<off_t>(at));
        if (n < 0) return false;
        if (n == 0) return at == bytes.size();
        if (at + static_cast<std::size_t>(n) > bytes.size() ||
            std::memcmp(piece, bytes.data() + at, static_cast<std::size_t>(n)) != 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
}

bool path_holds(const std::string& path, std::string_view bytes) noexcept {
    int fd = Sys::Io::open_regular_for_read(path);
    if (fd < 0) return false;
    bool same = file_holds(fd, bytes);
    ::close(fd);
    return same;
}

// A writer's transaction kept open after the writer went with nothing
// unsaved: its lock stays held, so its document is what the file holds.
struct HeldTransaction {
    std::string path;
    std::unique_ptr<StoreTransaction> tx;
    int holders = 0;  // readers sharing its document: a writer must not change it meanwhile
    // Names a pass over its document found no record of; the document never
    // changes while it is held (a writer takes the transaction first).
    std::vector<std::string> absent;
};

// A document read without the lock, with the bytes it was decoded from: it
// stands for the file only while the file still holds those bytes.
struct ReadDocument {
    std::string path;
    Value document;
    std::string bytes;
    int holders = 0;
};

struct Reuse {
    std::mutex mutex;
    int scopes = 0;
    pid_t owner = 0;  // the process whose scopes these are (a forked child has none)
    std::optional<HeldTransaction> held;
    std::optional<ReadDocument> read;
    // The last document forgotten, kept rather than taken apart (a big one
    // costs a tenth of its reading to free, and a request ends soon after).
    Value parked;
};

// Never destroyed: documents are still parked here when the process ends.
Reuse& reuse() {
    static auto* r = new Reuse();
    return *r;
}

bool active(const Reuse& r) { return r.scopes > 0 && r.owner == ::getpid(); }

Value document_of(HeldTransaction& h) { return h.tx->get_data(); }

// What a scope forgets, taken out under the mutex and let go outside it
// (closing a held transaction releases its locks).
struct Forgotten {
    std::optional<HeldTransaction> held;
    std::optional<ReadDocument> read;
};

Forgotten forget(Reuse& r) {
    Forgotten f{std::move(r.held), std::move(r.read)};
    r.held.reset();
    r.read.reset();
    return f;
}

void let_go_of(Forgotten f, Reuse& r) noexcept {
    try {
        if (f.held) {
            Value doc;
            try {
                doc = document_of(*f.held);
            } catch (...) {
            }
            f.held->tx.reset();  // closes: the file's locks go now
            std::lock_guard<std::mutex> hold(r.mutex);
            if (doc.is_map()) r.parked = std::move(doc);
        }
        if (f.read) {
            std::lock_guard<std::mutex> hold(r.mutex);
            r.parked = std::move(f.read->document);
        }
    } catch (...) {
    }
}

// A reader that held a left document is done with it.
void let_go(const std::string& path, const Value& document) noexcept {
    try {
        Reuse& r = reuse();
        std::lock_guard<std::mutex> hold(r.mutex);
        if (r.held && r.held->path == path && r.held->holders > 0) {
            try {
                if (document_of(*r.held).map_ptr() == document.map_ptr()) --r.held->holders;
            } catch (...) {
            }
        }
        if (r.read && r.read->path == path && r.read->document.map_ptr() == document.map_ptr() &&
            r.read->holders > 0)
            --r.read->holders;
    } catch (...) {
    }
}

// A reader's document shared from a reuse scope, let go when the reader is done.
class LeftDocumentTransaction final : public StoreTransaction {
public:
    LeftDocumentTransaction(std::string path, Value document, std::vector<std::string> absent = {})
        : path_(std::move(path)), document_(std::move(document)), absent_(std::move(absent)) {}
    ~LeftDocumentTransaction() override { let_go(path_, document_); }
    bool known_absent(std::string_view name) const override {
        return std::find(absent_.begin(), absent_.end(), name) != absent_.end();
    }
    Value get_data() override { return document_; }
    void set_data(Value) override { throw PlainError(std::string(READ_ONLY_STORE_TEXT)); }
    void save_or_die() override { throw PlainError(std::string(READ_ONLY_STORE_TEXT)); }

private:
    std::string path_;
    Value document_;
    std::vector<std::string> absent_;
};

class ReaderTransaction final : public StoreTransaction {
public:
    explicit ReaderTransaction(const std::string& path) : path_(path), reader_(path) {}
    ReaderTransaction(const std::string& path, Transaction::File::JSONReader::KeepText keep)
        : path_(path), reader_(path, keep) {}
    ReaderTransaction(const std::string& path, const Transaction::File::Read::Selection& selection)
        : path_(path), reader_(path, selection) {}
    ~ReaderTransaction() override {
        if (left_.is_defined()) let_go(path_, left_);
    }
    Value get_data() override { return reader_.get_data(); }
    void set_data(Value) override { throw PlainError(std::string(READ_ONLY_STORE_TEXT)); }
    void save_or_die() override { throw PlainError(std::string(READ_ONLY_STORE_TEXT)); }
    // What it read, with its bytes, left in the reuse scope while this reader holds it.
    void leave_held(Reuse& r) {
        Value document = reader_.get_data();
        if (!document.is_map()) return;
        Forgotten old;
        {
            std::lock_guard<std::mutex> hold(r.mutex);
            if (!active(r) || r.held) return;  // a held document is the file's: keep that one
            old.read = std::move(r.read);
            r.read = ReadDocument{path_, document, reader_.take_text(), 1};
        }
        left_ = std::move(document);
        let_go_of(std::move(old), r);
    }

private:
    std::string path_;
    Transaction::File::JSONReader reader_;
    Value left_;
};

class WriterTransaction final : public StoreTransaction {
public:
    explicit WriterTransaction(std::unique_ptr<Transaction::File::JSON> tx) : tx_(std::move(tx)) {}
    Value get_data() override { return tx_->get_data(); }
    void set_data(Value data) override { tx_->set_data(std::move(data)); }
    void save_or_die() override { tx_->save_or_die(); }
    bool file_holds(std::string_view bytes) override {
        return tx_->is_open() && detail::file_holds(tx_->get_fh().fd(), bytes);
    }

private:
    std::unique_ptr<Transaction::File::JSON> tx_;
};

}  // namespace

std::unique_ptr<StoreTransaction> open_reader_transaction(const std::string& path) {
    Reuse& r = reuse();
    {
        std::unique_lock<std::mutex> hold(r.mutex);
        if (!active(r)) {
            hold.unlock();
            return std::make_unique<ReaderTransaction>(path);
        }
        // Under this process's lock, held without a break since it was read or saved.
        if (r.held && r.held->path == path) {
            Value document = document_of(*r.held);
            if (document.is_map()) {
                ++r.held->holders;
                return std::make_unique<LeftDocumentTransaction>(path, std::move(document), r.held->absent);
            }
        }
        // Read without the lock: it stands for the file only while the file still holds its bytes.
        if (r.read && r.read->path == path && !r.held) {
            if (path_holds(path, r.read->bytes)) {
                ++r.read->holders;
                return std::make_unique<LeftDocumentTransaction>(path, r.read->document);
            }
            Forgotten stale{std::nullopt, std::move(r.read)};
            r.read.reset();
            hold.unlock();
            let_go_of(std::move(stale), r);
        }
    }
    auto reader = std::make_unique<ReaderTransaction>(path, Transaction::File::JSONReader::KeepText{});
    reader->leave_held(r);
    return reader;
}

std::unique_ptr<StoreTransaction> open_reader_transaction(const std::string& path,
                                                          std::span<const std::string_view> names) {
    bool in_scope;
    {
        Reuse& r = reuse();
        std::lock_guard<std::mutex> hold(r.mutex);
        in_scope = active(r);
    }
    // In a scope the whole document is left for the readers and writers after it.
    if (in_scope) return open_reader_transaction(path);
    const Transaction::File::Read::Selection selection{ApiTokenFile::TOKENS, ApiTokenFile::NAME, names};
    return std::make_unique<ReaderTransaction>(path, selection);
}

bool hold_transaction(const std::string& path, std::unique_ptr<StoreTransaction>& tx) {
    if (!tx) return false;
    Reuse& r = reuse();
    Forgotten old;
    {
        std::lock_guard<std::mutex> hold(r.mutex);
        if (!active(r)) return false;
        old = forget(r);
        r.held = HeldTransaction{path, std::move(tx), 0, {}};
    }
    let_go_of(std::move(old), r);
    return true;
}

std::unique_ptr<StoreTransaction> take_held_transaction(const std::string& path) {
    Reuse& r = reuse();
    std::lock_guard<std::mutex> hold(r.mutex);
    if (!active(r) || !r.held || r.held->path != path) return nullptr;
    HeldTransaction h = std::move(*r.held);
    r.held.reset();
    // A reader still looks at the document: the writer changes a copy.
    if (h.holders > 0) h.tx->set_data(h.tx->get_data().clone());
    return std::move(h.tx);
}

Value take_read_document(const std::string& path, StoreTransaction& locked) {
    Reuse& r = reuse();
    std::lock_guard<std::mutex> hold(r.mutex);
    if (!active(r) || !r.read || r.read->path != path) return Value();
    if (!locked.file_holds(r.read->bytes)) return Value();
    Value document = r.read->holders > 0 ? r.read->document.clone() : std::move(r.read->document);
    if (r.read->holders == 0) r.read.reset();
    return document;
}

std::vector<bool> left_document_lacks(const std::string& path, std::span<const std::string_view> names) {
    std::vector<bool> lacks(names.size(), false);
    Reuse& r = reuse();
    std::lock_guard<std::mutex> hold(r.mutex);
    if (!active(r)) return lacks;
    Value document;
    const bool held = r.held && r.held->path == path;
    if (held) document = document_of(*r.held);
    else if (r.read && r.read->path == path && path_holds(path, r.read->bytes)) document = r.read->document;
    if (!document.is_map()) return lacks;
    lacks.assign(names.size(), true);
    if (const Map* tokens = ApiTokenFile::tokens(document.as_map()))
        first_records_named(*tokens, names, [&lacks](std::size_t i, const Value&) { lacks[i] = false; });
    if (held)
        for (std::size_t i = 0; i < names.size(); ++i)
            if (lacks[i] && std::find(r.held->absent.begin(), r.held->absent.end(), names[i]) == r.held->absent.end())
                r.held->absent.emplace_back(names[i]);
    return lacks;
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

DocumentReuse::DocumentReuse() {
    detail::Reuse& r = detail::reuse();
    std::lock_guard<std::mutex> hold(r.mutex);
    if (r.owner != ::getpid()) {
        // Scopes of the process this one was forked from are not its own.
        r.scopes = 0;
        r.held.reset();
        r.read.reset();
        r.owner = ::getpid();
    }
    ++r.scopes;
}

DocumentReuse::~DocumentReuse() {
    detail::Reuse& r = detail::reuse();
    detail::Forgotten f;
    {
        std::lock_guard<std::mutex> hold(r.mutex);
        if (r.owner != ::getpid() || --r.scopes > 0) return;
        f = detail::forget(r);
    }
    detail::let_go_of(std::move(f), r);
}

Store::~Store() = default;

void Store::_initialize(Map& options) {
    Value user = options.get("user");
    options.erase("user");
    if (!user.is_defined()) throw API::Errors::missing_parameter("user");
    _username = user.to_string();
    detail::check_user_name(_username);
    _path = _get_filename(_username);
    _transaction_obj = _create_transaction(_username);
}

Map& Store::_read_data() {
    if (_data.is_map()) return _data.as_map();
    if (!_transaction_obj) throw PlainError(std::string(detail::RELEASED_STORE_TEXT));
    Value data = _load_document();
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
    return get_tokens_details_by_names(std::span<const std::string_view>(&name, 1)).front();
}

std::vector<ApiTokenObjectPtr> Store::get_tokens_details_by_names(std::span<const std::string_view> names) {
    std::vector<ApiTokenObjectPtr> out(names.size());
    // A document passed on may come with names already found absent from it.
    if (_transaction_obj && !names.empty() &&
        std::all_of(names.begin(), names.end(), [this](std::string_view n) { return _transaction_obj->known_absent(n); }))
        return out;
    if (const Map* tokens = ApiTokenFile::tokens(_read_data()))
        first_records_named(*tokens, names, [&](std::size_t i, const Value& record) { out[i] = _make_token_object(record); });
    return out;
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
