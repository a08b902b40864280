/*
 * Binds a language class's phrase table to a compiled cdb file, and writes such files.
 * init_package() derives the tag and calls init_lexicon(), which picks the file and hands it to
 * get_readonly_tie(); that opens a CdbLexicon, probes it and puts it in the slot. Failures to open
 * travel as errno, so it is saved before calls that could change it. create_cdb() goes the other
 * way, from a table's entries to a new file renamed over the target.
 */
#include "Velora/Locale/Utils.h"

#include <cdb.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Velora/Carp.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/FileUtils/Open.h"
#include "Velora/Hooks.h"
#include "Velora/Locale/Utils/Paths.h"
#include "Velora/Locale/Utils/User.h"
#include "Velora/Oakvane/Locale/Phrasemaker.h"

namespace Velora::Locale::Utils {

namespace {

// 256 table entries of 8 bytes each: a 4-byte position, then a 4-byte slot count.
constexpr unsigned CDB_HEADER_SIZE = 2048;

// Any stat failure counts as absent, a directory that may not be searched included.
bool exists(const std::string& path) {
    ErrnoGuard keep;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string error_text(int err) { return std::strerror(err); }

// Cdb numbers are little-endian whatever the host: bytes 00 08 00 00 give 2048.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

struct CdbLexicon::State {
    struct cdb db {};
    bool open = false;
    // The record count, worked out at the first size() call; the file is not expected to change
    // while mapped.
    mutable std::optional<std::size_t> records;
};

std::shared_ptr<CdbLexicon> CdbLexicon::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // close() may overwrite errno, which is the caller's only account of the failure.
        int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = ENODEV;
        return nullptr;
    }
    std::shared_ptr<CdbLexicon> t(new CdbLexicon());
    t->state_ = std::make_unique<State>();
    t->path_ = path;
    int rc = cdb_init(&t->state_->db, fd);
    int e = errno;
    // The reader keeps the mapping; the descriptor is not needed after it.
    ::close(fd);
    if (rc != 0) {
        errno = e;
        return nullptr;
    }
    t->state_->open = true;
    return t;
}

// The open flag is set only after cdb_init succeeded, so a table dropped halfway through open() is
// not passed to cdb_free.
CdbLexicon::~CdbLexicon() {
    if (state_ && state_->open) cdb_free(&state_->db);
}

int CdbLexicon::lookup(std::string_view key, std::string* value) const {
    // cdb_find notes the record it found inside the struct, hence the cast; cdb_getdata and
    // cdb_datalen read that note, so no other lookup may come between them.
    auto* db = const_cast<struct cdb*>(&state_->db);
    int rc = cdb_find(db, key.data(), static_cast<unsigned>(key.size()));
    if (rc <= 0) return rc;
    // A null value asks only whether the key is there, as the probe in get_readonly_tie() does.
    if (value) {
        const void* data = cdb_getdata(db);
        if (!data) {
            errno = EPROTO;
            return -1;
        }
        value->assign(static_cast<const char*>(data), cdb_datalen(db));
    }
    return 1;
}

bool CdbLexicon::find(std::string_view key, Lex::LexValue& out) const {
    ErrnoGuard keep;
    std::string text;
    // A missing key and a failed read look alike here; use lookup() to tell them apart.
    if (lookup(key, &text) <= 0) return false;
    out = Lex::LexValue::of_text(std::move(text));
    return true;
}

void CdbLexicon::store(std::string_view, Lex::LexValue) { throw PlainError(std::string(Lex::READ_ONLY_TEXT)); }

bool CdbLexicon::erase(std::string_view) { return false; }

std::size_t CdbLexicon::size() const {
    if (!state_->records) {
        // Each of the 256 hash tables has twice as many slots as records.
        std::size_t n = 0;
        if (const void* header = cdb_get(&state_->db, CDB_HEADER_SIZE, 0)) {
            const auto* p = static_cast<const unsigned char*>(header);
            // The + 4 skips the table's position to reach its slot count: a table with 6 slots
            // adds 3 records. An unreadable header leaves the total at 0.
            for (unsigned i = 0; i < 256; ++i) n += le32(p + i * 8 + 4) / 2;
        }
        state_->records = n;
    }
    return *state_->records;
}

void CdbLexicon::for_each(const Visitor& visit) const {
    ErrnoGuard keep;
    auto* db = const_cast<struct cdb*>(&state_->db);
    unsigned pos;
    cdb_seqinit(&pos, db);
    while (cdb_seqnext(&pos, db) > 0) {
        const void* k = cdb_getkey(db);
        const void* v = cdb_getdata(db);
        // A record that cannot be read ends the walk, so the visitor may see fewer entries than
        // size() reports.
        if (!k || !v) break;
        visit(std::string_view(static_cast<const char*>(k), cdb_keylen(db)),
              Lex::LexValue::of_text(std::string(static_cast<const char*>(v), cdb_datalen(db))));
    }
}

std::optional<std::string> init_lexicon(std::string_view tag, Lex::LexiconSlot& slot,
                                        std::optional<std::string>* version, std::optional<std::string>* encoding) {
    const std::string dir = Paths::get_locale_database_root();
    std::vector<std::string> candidates;
    const Value& theme = User::VLDATA().get(User::THEME_KEY);
    // The theme becomes part of a file name, so it must pass is_plain_name first. With theme
    // "dark" and tag "de", themes_dark.de.cdb is tried before de.cdb.
    if (theme.truthy() && User::is_plain_name(theme.to_string()))
        candidates.push_back(std::string(THEME_PREFIX) + theme.to_string() + THEME_SEPARATOR + std::string(tag) +
                             std::string(COMPILED_SUFFIX));
    candidates.push_back(std::string(tag) + std::string(COMPILED_SUFFIX));
    std::optional<std::string> file;
    // Existence alone decides: if the theme's file is there but cannot be bound, the plain file is
    // not tried instead.
    for (const auto& c : candidates) {
        std::string p = dir + PATH_SEPARATOR + c;
        if (exists(p)) {
            file = std::move(p);
            break;
        }
    }
    if (!file) {
        if (!i_am_the_compiler &&
            exists(Paths::get_locale_yaml_root() + PATH_SEPARATOR + std::string(tag) + std::string(SOURCE_SUFFIX)))
            Hooks::log("info", std::string(NOT_COMPILED_LEAD) + std::string(tag) + std::string(NOT_COMPILED_TAIL));
        return std::nullopt;
    }
    auto table = get_readonly_tie(file, slot);
    if (table && version) {
        Lex::LexValue v;
        // Without a version record the caller's version stays as it was.
        if (table->find(VERSION_KEY, v)) *version = v.text;
    }
    // Fills in the default even when binding failed, but keeps an encoding already set.
    if (encoding && !*encoding) *encoding = std::string(DEFAULT_LEXICON_ENCODING);
    return file;
}

std::shared_ptr<Lex::LexiconTable> get_readonly_tie(const std::optional<std::string>& path, Lex::LexiconSlot& slot) {
    ErrnoGuard keep;
    if (!path || path->empty()) {
        Hooks::warn(NO_PATH_TEXT);
        return nullptr;
    }
    // The old table leaves the slot before the new file is opened, so a failure from here on
    // leaves the slot unbound. The return above for an empty path leaves it untouched.
    slot.table.reset();
    std::shared_ptr<CdbLexicon> table = CdbLexicon::open(*path);
    int err = errno;
    if (!table && err == ENOENT) {
        Hooks::warn(std::string(MISSING_LEAD) + *path + std::string(MISSING_TAIL));
        return nullptr;
    }
    // Only a negative result refuses the table; a file without a version record gives 0 and is
    // still bound.
    if (table && table->lookup(VERSION_KEY, nullptr) < 0) {
        err = errno;
        table.reset();
    }
    if (!table) {
        Hooks::warn(std::string(UNREADABLE_LEAD) + *path + std::string(ERROR_SEPARATOR) + error_text(err));
        return nullptr;
    }
    slot.table = table;
    Lex::clear_isa_scan();
    return table;
}

bool create_cdb(const std::optional<std::string>& path, const Lex::LexiconTable& table) {
    ErrnoGuard keep;
    if (!path || path->empty()) {
        Hooks::warn(NO_WRITE_PATH_TEXT);
        return false;
    }
    // Beside the target, so the rename stays within one directory: de.cdb written by process 4211
    // goes through de.cdb.4211.
    const std::string tmp = *path + TEMPORARY_SEPARATOR + std::to_string(::getpid());
    // The error number arrives by value, so close() and unlink() cannot alter what is logged. Pass
    // -1 once the descriptor has been closed.
    auto fail = [&](int fd, int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        Hooks::warn(std::string(WRITE_FAILED_LEAD) + *path + std::string(ERROR_SEPARATOR) + error_text(err));
        return false;
    };
    // A name left by an earlier process of the same id is not ours to reuse.
    ::unlink(tmp.c_str());
    int fd = FileUtils::Open::open_regular(tmp, O_WRONLY | O_CREAT | O_EXCL, 0644);
    // Not through fail(): no file was created, so there is nothing to close or remove.
    if (fd < 0) {
        int err = errno;
        Hooks::warn(std::string(WRITE_FAILED_LEAD) + *path + std::string(ERROR_SEPARATOR) + error_text(err));
        return false;
    }
    struct cdb_make mk;
    if (cdb_make_start(&mk, fd) != 0) return fail(fd, errno);
    int rc = 0;
    table.for_each([&](std::string_view k, const Lex::LexValue& v) {
        // The visitor cannot stop the walk, so after a failed add the remaining entries are passed
        // over.
        if (rc != 0 || v.kind != Lex::LexValue::Kind::Text) return;
        rc = cdb_make_add(&mk, k.data(), static_cast<unsigned>(k.size()), v.text.data(),
                          static_cast<unsigned>(v.text.size()));
    });
    if (rc != 0) return fail(fd, errno);
    // Writes the hash tables and the header; until then the file cannot be read as a cdb.
    if (cdb_make_finish(&mk) != 0) return fail(fd, errno);
    // Flushed before the rename, so that a crash cannot leave the target's name on a file whose
    // data never reached the disk.
    if (::fsync(fd) != 0) return fail(fd, errno);
    // A late write error can surface here, and must stop the rename.
    if (::close(fd) != 0) return fail(-1, errno);
    if (::rename(tmp.c_str(), path->c_str()) != 0) return fail(-1, errno);
    return true;
}

void get_writable_tie() { throw PlainError(Carp::safe_longmess(WRITABLE_TEXT)); }

void init_package(std::string_view class_name) {
    Lex::LanguageClass& rec = Lex::language_class(class_name);
    // A found path is recorded even if binding failed, so that file is not tried again; when no
    // file was found, the next call searches anew.
    if (rec.lexicon_path) return;
    auto sep = class_name.rfind(Lex::CLASS_SEPARATOR);
    // The + 2 relies on a two-character separator; a name without one is itself the tag.
    std::string_view tag = sep == std::string_view::npos ? class_name : class_name.substr(sep + 2);
    rec.lexicon_path = init_lexicon(tag, *rec.lexicon, &rec.version, rec.encoding.get());
}

}  // namespace Velora::Locale::Utils
