#include "Velora/Security/Authn/APITokens.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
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
// A reader asked after it let its document go.
constexpr std::string_view RELEASED_STORE_TEXT = "The API token store was asked after it let its document go.";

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

// What tells one version of a file from another: every save replaces the file
// (a new inode); a change in place moves its size or times.
struct FileVersion {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime, ctime;
    bool operator==(const FileVersion& o) const noexcept {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

std::optional<FileVersion> version_of(const std::string& path) {
    ErrnoGuard keep;
    struct ::stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileVersion{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

struct LeftDocument {
    std::string path;
    FileVersion version;
    Value document;
    int holders = 0;  // readers that may still look at it: no writer may change it meanwhile
};

struct Reuse {
    std::mutex mutex;
    int scopes = 0;
    std::optional<LeftDocument> left;
    // The last document forgotten, kept rather than taken apart (a big one
    // costs a tenth of its reading to free, and a request ends soon after).
    Value parked;
};

// Never destroyed: documents are still parked here when the process ends.
Reuse& reuse() {
    static auto* r = new Reuse();
    return *r;
}

void forget_left(Reuse& r) {
    if (r.left) r.parked = std::move(r.left->document);
    r.left.reset();
}

// The left document of `path` when the file is still that version.
LeftDocument* current_left(Reuse& r, const std::string& path) {
    if (r.scopes == 0 || !r.left || r.left->path != path) return nullptr;
    if (version_of(path) != std::optional<FileVersion>(r.left->version)) {
        forget_left(r);
        return nullptr;
    }
    return &*r.left;
}

// A decoded token file takes about four times its size in small blocks, and
// its reading, writing and encoding as much again in buffers: for a big file
// the fresh pages cost more (a fault for each 4 KiB) than the decoding itself.
// The first time this process opens such a file, the heap grows at once by
// all that will need, marked for 2 MiB pages where the system offers them,
// and big buffers are taken from it as well and kept there when freed, so one
// freed serves the next.
constexpr off_t BIG_TOKEN_FILE = 512 * 1024;
constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;
constexpr int MMAP_THRESHOLD = 32 * 1024 * 1024;  // the largest malloc takes
constexpr int USUAL_TOP_PAD = 128 * 1024;         // malloc's own

void make_room_for_document(const std::string& path) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    static bool made = false;
    if (made) return;
    ErrnoGuard keep;
    struct ::stat st;
    if (::stat(path.c_str(), &st) != 0 || st.st_size < BIG_TOKEN_FILE) return;
    made = true;
    const std::size_t room = 12 * static_cast<std::size_t>(st.st_size);
    ::mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<std::size_t>(2 * room, std::size_t{1} << 30)));
    // One block more than the heap's free top holds makes the heap grow, by
    // the room as padding. malloc writes only the headers around that block,
    // so no page of the room is touched before it is marked: a page touched
    // first would leave its 2 MiB to small pages.
    const std::size_t first = ::mallinfo2().keepcost + 4096;
    if (first >= static_cast<std::size_t>(MMAP_THRESHOLD)) return;
    ::mallopt(M_TOP_PAD, static_cast<int>(std::min<std::size_t>(room, std::size_t{1} << 30)));
    void* block = ::malloc(first);
    ::mallopt(M_TOP_PAD, USUAL_TOP_PAD);
    if (!block) return;
    const auto from = (reinterpret_cast<std::uintptr_t>(block) + first + 64 + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(HUGE_PAGE - 1);
    if (to > from && reinterpret_cast<std::uintptr_t>(block) < from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    ::free(block);
#else
    (void)path;
#endif
}

bool reuse_active() {
    Reuse& r = reuse();
    std::lock_guard<std::mutex> hold(r.mutex);
    return r.scopes > 0;
}

// `holders`: 1 when the reader that read it still holds it, else 0.
void remember(const std::string& path, const FileVersion& version, const Value& document, int holders) {
    if (!document.is_map()) return;
    Reuse& r = reuse();
    std::lock_guard<std::mutex> hold(r.mutex);
    if (r.scopes == 0) return;
    if (r.left && r.left->document.map_ptr() == document.map_ptr()) r.left.reset();  // left again by its taker
    forget_left(r);
    r.left = LeftDocument{path, version, document, holders};
}

// A reader that held a left document is done with it.
void let_go(const std::string& path, const Value& document) noexcept {
    try {
        Reuse& r = reuse();
        std::lock_guard<std::mutex> hold(r.mutex);
        if (r.left && r.left->path == path && r.left->document.map_ptr() == document.map_ptr() &&
            r.left->holders > 0)
            --r.left->holders;
    } catch (...) {
    }
}

// A reader's document shared from a reuse scope, let go when the reader is done.
class LeftDocumentTransaction final : public StoreTransaction {
public:
    LeftDocumentTransaction(std::string path, Value document) : path_(std::move(path)), document_(std::move(document)) {}
    ~LeftDocumentTransaction() override { let_go(path_, document_); }
    Value get_data() override { return document_; }
    void set_data(Value) override { throw PlainError(std::string(READ_ONLY_STORE_TEXT)); }
    void save_or_die() override { throw PlainError(std::string(READ_ONLY_STORE_TEXT)); }

private:
    std::string path_;
    Value document_;
};

class ReaderTransaction final : public StoreTransaction {
public:
    explicit ReaderTransaction(const std::string& path) : path_(path), reader_(path) {}
    ~ReaderTransaction() override {
        if (left_.is_defined()) let_go(path_, left_);
    }
    Value get_data() override { return reader_.get_data(); }
    void set_data(Value) override { throw PlainError(std::string(READ_ONLY_STORE_TEXT)); }
    void save_or_die() override { throw PlainError(std::string(READ_ONLY_STORE_TEXT)); }
    // What it read, left in a reuse scope while this reader holds it.
    void leave_held(const FileVersion& version) {
        left_ = reader_.get_data();
        remember(path_, version, left_, 1);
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

private:
    std::unique_ptr<Transaction::File::JSON> tx_;
};

}  // namespace

std::unique_ptr<StoreTransaction> open_reader_transaction(const std::string& path) {
    if (Value left = share_left_document(path); left.is_defined())
        return std::make_unique<LeftDocumentTransaction>(path, std::move(left));
    make_room_for_document(path);
    if (!reuse_active()) return std::make_unique<ReaderTransaction>(path);
    // Read without a lock: the document is the file's only when the file
    // was the same version before and after the read.
    std::optional<FileVersion> before = version_of(path);
    auto reader = std::make_unique<ReaderTransaction>(path);
    if (before && version_of(path) == before) reader->leave_held(*before);
    return reader;
}

void leave_document(const std::string& path, const Value& document) {
    if (!reuse_active()) return;
    if (std::optional<FileVersion> version = version_of(path)) remember(path, *version, document, 0);
}

Value take_left_document(const std::string& path) {
    Reuse& r = reuse();
    std::lock_guard<std::mutex> hold(r.mutex);
    LeftDocument* left = current_left(r, path);
    if (!left || left->holders > 0) return Value();
    Value document = std::move(left->document);
    r.left.reset();
    return document;
}

bool left_document_lacks(const std::string& path, std::string_view name) {
    Reuse& r = reuse();
    std::lock_guard<std::mutex> hold(r.mutex);
    LeftDocument* left = current_left(r, path);
    if (!left) return false;
    const Map* tokens = ApiTokenFile::tokens(left->document.as_map());
    if (!tokens) return true;
    for (const auto& [digest, record] : *tokens)
        if (ApiTokenFile::has_name(record, name)) return false;
    return true;
}

Value share_left_document(const std::string& path) {
    Reuse& r = reuse();
    std::lock_guard<std::mutex> hold(r.mutex);
    LeftDocument* left = current_left(r, path);
    if (!left) return Value();
    ++left->holders;
    return left->document;
}

std::unique_ptr<StoreTransaction> open_writer_transaction(const std::string& path, mode_t permissions,
                                                          std::pair<uid_t, gid_t> ownership) {
    Transaction::File::TransactionOptions opts;
    opts.path = path;
    opts.permissions = permissions;
    opts.ownership = ownership;
    make_room_for_document(path);
    auto tx = Transaction::File::JSON::create(opts);
    if (!tx) throw PlainError("The API token file “" + path + "” could not be opened.");
    return std::make_unique<WriterTransaction>(std::move(tx));
}

}  // namespace detail

DocumentReuse::DocumentReuse() {
    detail::Reuse& r = detail::reuse();
    std::lock_guard<std::mutex> hold(r.mutex);
    ++r.scopes;
}

DocumentReuse::~DocumentReuse() {
    detail::Reuse& r = detail::reuse();
    std::lock_guard<std::mutex> hold(r.mutex);
    if (--r.scopes == 0) detail::forget_left(r);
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
    const Map* tokens = ApiTokenFile::tokens(_read_data());
    if (!tokens) return nullptr;
    for (const auto& [digest, record] : *tokens)
        if (ApiTokenFile::has_name(record, name)) return _make_token_object(record);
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
