/*
 * Reads and writes compiled lexicons stored as constant hash databases, and binds them to the
 * lexicon slot of a language class. A class is set up by init_package, which goes through
 * init_lexicon to choose a file and get_readonly_tie to open it and fill the slot. Lookups and
 * iteration go through State, which reads the file in blocks on demand and stops serving data once
 * a read fails or the file has changed. create_cdb writes the same layout, so hash, byte order and
 * probing must stay identical on both sides.
 */
#include "Velora/Locale/Utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Velora/Carp.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/Locale/Utils/Paths.h"
#include "Velora/Locale/Utils/User.h"
#include "Velora/Oakvane/Locale/Phrasemaker.h"
#include "Velora/Sys/Io.h"
#include "Velora/VLDATA.h"

namespace Velora::Locale::Utils {

namespace {

namespace Io = Sys::Io;

// Any stat failure counts as absent, including a directory that cannot be searched.
bool exists(const std::string& path) {
    ErrnoGuard keep;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string error_text(int err) { return Io::error_text(err); }

std::uint32_t le32(const unsigned char* p) {
    // Built from single bytes, so the result does not depend on the machine's byte order or on
    // alignment: 01 02 00 00 gives 513.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void put_le32(std::string& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    out.append(b, 4);
}

// The format's hash of a key.
std::uint32_t cdb_hash(std::string_view key) {
    // Arithmetic wraps at 32 bits, and bytes are taken as unsigned so that non-ASCII keys hash
    // alike everywhere. For "a": 5381 * 33 = 177573, xor 97 gives 177604. That selects table
    // 177604 % 256 = 196, and 177604 / 256 = 693 picks the first slot in it. Changing this makes
    // existing files unreadable by key.
    std::uint32_t h = 5381;
    for (unsigned char c : key) h = ((h << 5) + h) ^ c;
    return h;
}

// Fixed by the file layout: the low 8 bits of a hash choose the table, the remaining bits the
// starting slot.
constexpr unsigned TABLES = 256;

}  // namespace

struct CdbLexicon::State {
    // Owned by State and closed in its destructor; -1 means there is nothing to close.
    int fd = -1;
    std::string path;
    // The file as it was bound.
    std::uint64_t size = 0;
    // Compared with nanoseconds after each block read to notice that the file was modified in
    // place.
    struct timespec mtime {};
    // Of each table: its position and its slot count.
    std::uint32_t table_pos[TABLES] = {};
    std::uint32_t table_slots[TABLES] = {};
    // Records lie in [HEADER_SIZE, records_end).
    std::uint64_t records_end = HEADER_SIZE;
    // One entry per block of the file, null until that block is first needed. The vector is sized
    // once in open, and loaded blocks stay until State is destroyed, so pointers from block()
    // remain valid that long.
    std::vector<std::unique_ptr<char[]>> blocks;
    // Once set it is not cleared, and even blocks already loaded are no longer handed out.
    bool damaged = false;

    ~State() {
        if (fd >= 0) ::close(fd);
    }

    // Called only from block(), which returns early when damaged is set, so a table warns at most
    // once.
    void damage(std::string_view why) {
        damaged = true;
        Hooks::warn(std::string(DAMAGED_LEAD) + path + std::string(DAMAGED_TAIL) + std::string(why));
    }

    // The block of `index`, read on first need; nullptr once damaged.
    const char* block(std::size_t index) {
        if (damaged) return nullptr;
        if (blocks[index]) return blocks[index].get();
        const std::uint64_t at = std::uint64_t(index) * BLOCK_SIZE;
        // The last block may be short. The index must lie within blocks; walk ensures this by
        // checking its range against size first.
        const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK_SIZE, size - at));
        auto buf = std::make_unique_for_overwrite<char[]>(len);
        ssize_t n = Io::pread(fd, buf.get(), len, static_cast<off_t>(at));
        if (n < 0 || static_cast<std::size_t>(n) != len) {
            damage(n < 0 ? error_text(errno) : std::string(SHORTER_TEXT));
            return nullptr;
        }
        // Checked after the read: a change that began before it shows here.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size ||
            st.st_mtim.tv_sec != mtime.tv_sec || st.st_mtim.tv_nsec != mtime.tv_nsec) {
            damage(REWRITTEN_TEXT);
            return nullptr;
        }
        // Kept only after the size and time check has passed, so a block read from a changed file
        // is never cached.
        blocks[index] = std::move(buf);
        return blocks[index].get();
    }

    // Calls `use(bytes, n)` over the file's bytes [pos, pos + len), block by
    // block. False with errno: EPROTO beyond the end, EIO when damaged.
    template <typename Use>
    bool walk(std::uint64_t pos, std::uint64_t len, Use&& use) {
        // Written as a subtraction so that a huge len cannot wrap the sum: with size 100, pos 90
        // and len 20, 20 > 10 fails.
        if (pos > size || len > size - pos) {
            errno = EPROTO;
            return false;
        }
        while (len > 0) {
            const char* b = block(static_cast<std::size_t>(pos / BLOCK_SIZE));
            if (!b) {
                errno = EIO;
                return false;
            }
            const std::size_t off = static_cast<std::size_t>(pos % BLOCK_SIZE);
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, BLOCK_SIZE - off));
            // A callback that returns false ends the walk early, but the walk still counts as
            // successful; equals relies on this to tell a mismatch from a failed read.
            if (!use(b + off, n)) return true;
            pos += n;
            len -= n;
        }
        return true;
    }

    // The caller provides room for len bytes. On failure, blocks copied before the failing one
    // have already been written to out.
    bool copy(std::uint64_t pos, std::size_t len, char* out) {
        return walk(pos, len, [&](const char* p, std::size_t n) {
            std::memcpy(out, p, n);
            out += n;
            return true;
        });
    }

    // 1 when the bytes at `pos` are `key`, 0 when not, -1 on a failed read.
    int equals(std::uint64_t pos, std::string_view key) {
        bool same = true;
        if (!walk(pos, key.size(), [&](const char* p, std::size_t n) {
                // A key may span blocks, so each piece is compared with the front of the remaining
                // key, which is then shortened. An empty key matches at once.
                same = std::memcmp(p, key.data(), n) == 0;
                key.remove_prefix(n);
                return same;
            }))
            return -1;
        return same ? 1 : 0;
    }

    // A record's key and data lengths; false (errno set) when they cannot be
    // read or the record does not end within the records.
    bool record_at(std::uint64_t pos, std::uint32_t& klen, std::uint32_t& dlen) {
        unsigned char h[8];
        if (!copy(pos, sizeof h, reinterpret_cast<char*>(h))) return false;
        klen = le32(h);
        dlen = le32(h + 4);
        // The sum is done in 64 bits, so two large 32-bit lengths cannot wrap. Checking here also
        // keeps callers from sizing strings by lengths the file could not hold.
        if (pos + 8 + std::uint64_t(klen) + dlen > size) {
            errno = EPROTO;
            return false;
        }
        return true;
    }
};

std::shared_ptr<CdbLexicon> CdbLexicon::open(const std::string& path) {
    int fd = Io::open_regular_for_read(path);
    // errno is left as the failed open set it; get_readonly_tie reads it to tell a missing file
    // from an unreadable one.
    if (fd < 0) return nullptr;
    std::shared_ptr<CdbLexicon> t(new CdbLexicon());
    t->state_ = std::make_unique<State>();
    t->path_ = path;
    State& st = *t->state_;
    st.fd = fd;
    st.path = path;
    // The descriptor is closed with the table, keeping the reason.
    auto fail = [&t](int err) -> std::shared_ptr<CdbLexicon> {
        // Destroying the table closes the descriptor, which may change errno, so the reason is
        // passed in by value and stored afterwards.
        t.reset();
        errno = err;
        return nullptr;
    };
    struct stat sb {};
    if (::fstat(fd, &sb) != 0) return fail(errno);
    // Positions are 32-bit: nothing past 4 GiB is ever read.
    st.size = std::min<std::uint64_t>(static_cast<std::uint64_t>(sb.st_size), std::uint64_t(1) << 32);
    st.mtime = sb.st_mtim;
    if (st.size < HEADER_SIZE) return fail(EPROTO);
    // Rounded up so that a partial last block has an entry too. This must come before the first
    // copy, which indexes blocks.
    st.blocks.resize(static_cast<std::size_t>((st.size + BLOCK_SIZE - 1) / BLOCK_SIZE));
    unsigned char header[HEADER_SIZE];
    if (!st.copy(0, HEADER_SIZE, reinterpret_cast<char*>(header))) return fail(errno);
    // The header holds 256 pairs of position and slot count, 8 bytes each. Checking every
    // non-empty table here means lookup can compute slot addresses without testing them against
    // the table's bounds again.
    for (unsigned i = 0; i < TABLES; ++i) {
        st.table_pos[i] = le32(header + i * 8);
        st.table_slots[i] = le32(header + i * 8 + 4);
        // A table beyond the end: a corrupt or cut file.
        if (st.table_slots[i] && (st.table_pos[i] < HEADER_SIZE ||
                                  st.table_pos[i] + std::uint64_t(st.table_slots[i]) * 8 > st.size))
            return fail(EPROTO);
    }
    // create_cdb puts table 0 directly after the last record, so its position marks where the
    // records end. The position of an empty table 0 was not checked above, hence the clamp.
    st.records_end = std::clamp<std::uint64_t>(st.table_pos[0], HEADER_SIZE, st.size);
    return t;
}

// Defined here because State is complete only in this file, and destroying the owning pointer
// needs the full type.
CdbLexicon::~CdbLexicon() = default;

bool CdbLexicon::damaged() const noexcept { return state_->damaged; }

// Returns 1 when found, 0 when absent and -1 with errno set when the file cannot be read. A null
// value tests for the key only. After -1, value may hold partly filled data.
int CdbLexicon::lookup(std::string_view key, std::string* value) const {
    State& st = *state_;
    if (st.damaged) {
        errno = EIO;
        return -1;
    }
    const std::uint32_t h = cdb_hash(key);
    const unsigned t = h % TABLES;
    const std::uint32_t slots = st.table_slots[t];
    if (slots == 0) return 0;
    std::uint32_t s = (h / TABLES) % slots;
    // Linear probing from the hash's slot, bounded by the slot count so that a table without an
    // empty slot still ends the search. Of duplicate keys written by create_cdb, the one stored
    // first is found.
    for (std::uint32_t probe = 0; probe < slots; ++probe) {
        unsigned char slot[8];
        if (!st.copy(st.table_pos[t] + std::uint64_t(s) * 8, sizeof slot, reinterpret_cast<char*>(slot))) return -1;
        const std::uint32_t rpos = le32(slot + 4);
        // Position 0 lies in the header, so no record can start there and it marks an empty slot,
        // which ends the probe chain.
        if (rpos == 0) return 0;
        // Comparing the stored hash and then the key length avoids reading key bytes for most
        // non-matching slots.
        if (le32(slot) == h) {
            std::uint32_t klen, dlen;
            if (!st.record_at(rpos, klen, dlen)) return -1;
            if (klen == key.size()) {
                int same = st.equals(std::uint64_t(rpos) + 8, key);
                if (same < 0) return -1;
                if (same) {
                    if (value) {
                        value->resize(dlen);
                        if (!st.copy(std::uint64_t(rpos) + 8 + klen, dlen, value->data())) return -1;
                    }
                    return 1;
                }
            }
        }
        if (++s == slots) s = 0;
    }
    return 0;
}

bool CdbLexicon::find(std::string_view key, Lex::LexValue& out) const {
    ErrnoGuard keep;
    std::string text;
    // A failed read looks like a missing key to the caller; out is untouched in both cases.
    if (lookup(key, &text) <= 0) return false;
    out = Lex::LexValue::of_text(std::move(text));
    return true;
}

void CdbLexicon::store(std::string_view, Lex::LexValue) { throw PlainError(std::string(Lex::READ_ONLY_TEXT)); }

// Unlike store, this does not throw: it reports that nothing was removed.
bool CdbLexicon::erase(std::string_view) { return false; }

std::size_t CdbLexicon::size() const {
    // Each table has twice as many slots as records.
    std::size_t n = 0;
    // Uses only the slot counts held in memory. Tables of 6 and 2 slots stand for 3 + 1 = 4
    // records.
    for (unsigned i = 0; i < TABLES; ++i) n += state_->table_slots[i] / 2;
    return n;
}

// Visits records in file order, without using the hash tables, and stops without an error at the
// first record it cannot read. The key buffer is reused for the next record, so a visitor must
// copy a key it wants to keep.
void CdbLexicon::for_each(const Visitor& visit) const {
    ErrnoGuard keep;
    State& st = *state_;
    std::string key, data;
    for (std::uint64_t pos = HEADER_SIZE; pos + 8 <= st.records_end;) {
        std::uint32_t klen, dlen;
        if (!st.record_at(pos, klen, dlen)) break;
        key.resize(klen);
        data.resize(dlen);
        if (!st.copy(pos + 8, klen, key.data()) || !st.copy(pos + 8 + klen, dlen, data.data())) break;
        visit(key, Lex::LexValue::of_text(data));
        // Moves by at least the 8 length bytes, so the loop ends even with empty records; a 3-byte
        // key with 5 bytes of data advances 16.
        pos += 8 + std::uint64_t(klen) + dlen;
    }
}

std::optional<std::string> init_lexicon(std::string_view tag, Lex::LexiconSlot& slot,
                                        std::optional<std::string>* version, std::optional<std::string>* encoding) {
    const std::string dir = Paths::get_locale_database_root();
    std::vector<std::string> candidates;
    // A theme that is not a text (or could leave the directory) is no theme.
    const std::optional<std::string> theme = vldata_text(User::THEME_KEY);
    if (theme && User::is_plain_name(*theme))
        candidates.push_back(std::string(THEME_PREFIX) + *theme + THEME_SEPARATOR + std::string(tag) +
                             std::string(COMPILED_SUFFIX));
    candidates.push_back(std::string(tag) + std::string(COMPILED_SUFFIX));
    std::optional<std::string> file;
    // Order matters: a themed file, when present, wins over the plain one for the same tag.
    for (const auto& c : candidates) {
        std::string p = dir + PATH_SEPARATOR + c;
        if (exists(p)) {
            file = std::move(p);
            break;
        }
    }
    if (!file) {
        // The hint is logged only when a source file for the tag exists, and not while the
        // compiler itself is running.
        if (!i_am_the_compiler &&
            exists(Paths::get_locale_yaml_root() + PATH_SEPARATOR + std::string(tag) + std::string(SOURCE_SUFFIX)))
            Hooks::log("info", std::string(NOT_COMPILED_LEAD) + std::string(tag) + std::string(NOT_COMPILED_TAIL));
        return std::nullopt;
    }
    auto table = get_readonly_tie(file, slot);
    // The version is stored only if the lexicon has that key; otherwise the caller's value stays
    // as it was.
    if (table && version) {
        Lex::LexValue v;
        if (table->find(VERSION_KEY, v)) *version = v.text;
    }
    if (encoding && !*encoding) *encoding = std::string(DEFAULT_LEXICON_ENCODING);
    // The path is returned even when the table could not be opened; the slot's empty table pointer
    // shows that case.
    return file;
}

std::shared_ptr<Lex::LexiconTable> get_readonly_tie(const std::optional<std::string>& path, Lex::LexiconSlot& slot) {
    ErrnoGuard keep;
    if (!path || path->empty()) {
        Hooks::warn(NO_PATH_TEXT);
        return nullptr;
    }
    // Dropped before opening, so a failure below leaves the slot empty and not bound to the
    // previous lexicon. A missing path returns earlier and keeps the old table.
    slot.table.reset();
    std::shared_ptr<CdbLexicon> table = CdbLexicon::open(*path);
    // Saved at once, because the calls that follow may overwrite errno.
    int err = errno;
    if (!table && err == ENOENT) {
        Hooks::warn(std::string(MISSING_LEAD) + *path + std::string(MISSING_TAIL));
        return nullptr;
    }
    // A trial lookup makes read errors surface before the table is bound. Only a negative result
    // rejects it; a lexicon without the version key is accepted.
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
    // The records, then one table per hash bucket (twice as many slots as
    // records, probed from the hash's slot on), then the header in front.
    struct Entry {
        std::uint32_t hash, pos;
    };
    // Zero bytes reserve the header's place, so out.size() is the true file offset of each record
    // as it is appended.
    std::string out(CdbLexicon::HEADER_SIZE, '\0');
    std::vector<Entry> entries;
    bool too_large = false;
    table.for_each([&](std::string_view k, const Lex::LexValue& v) {
        // Only text values are written, and others are skipped. After an overflow the remaining
        // visits do nothing, since the callback has no way to stop the iteration.
        if (too_large || v.kind != Lex::LexValue::Kind::Text) return;
        if (out.size() + 8 + k.size() + v.text.size() > UINT32_MAX) {
            too_large = true;
            return;
        }
        // The position is taken before the lengths are appended, so it points at the record's
        // first byte.
        entries.push_back({cdb_hash(k), static_cast<std::uint32_t>(out.size())});
        put_le32(out, static_cast<std::uint32_t>(k.size()));
        put_le32(out, static_cast<std::uint32_t>(v.text.size()));
        out.append(k);
        out.append(v.text);
    });
    std::vector<std::vector<Entry>> buckets(TABLES);
    for (const Entry& e : entries) buckets[e.hash % TABLES].push_back(e);
    std::string header;
    for (unsigned t = 0; t < TABLES && !too_large; ++t) {
        // An empty bucket gets 0 slots; the insertion loop then has no entries, so the modulo by
        // slots is not reached.
        const std::uint64_t slots = std::uint64_t(buckets[t].size()) * 2;
        if (out.size() + slots * 8 > UINT32_MAX) {
            too_large = true;
            break;
        }
        std::vector<Entry> slot(slots, Entry{0, 0});
        for (const Entry& e : buckets[t]) {
            // Must match the starting slot computed in lookup. Half the slots stay empty, so the
            // search for a free one ends. With 4 slots, two entries both starting at 3 land in
            // slots 3 and 0.
            std::uint64_t s = (e.hash / TABLES) % slots;
            while (slot[s].pos != 0) s = s + 1 == slots ? 0 : s + 1;
            slot[s] = e;
        }
        // Written for empty tables as well, before the slots are appended; open depends on table
        // 0's entry to find the end of the records.
        put_le32(header, static_cast<std::uint32_t>(out.size()));
        put_le32(header, static_cast<std::uint32_t>(slots));
        for (const Entry& e : slot) {
            put_le32(out, e.hash);
            put_le32(out, e.pos);
        }
    }
    // Reported when the data outgrew 32-bit positions; a failed write replaces it with its own
    // errno.
    int err = EFBIG;
    if (!too_large) {
        // Overwrites as many bytes as it inserts, so the offsets recorded earlier stay correct.
        out.replace(0, header.size(), header);
        if (Io::write_file_atomically(*path, out, DATABASE_MODE, Io::Durability::Durable)) return true;
        err = errno;
    }
    Hooks::warn(std::string(WRITE_FAILED_LEAD) + *path + std::string(ERROR_SEPARATOR) + error_text(err));
    return false;
}

void get_writable_tie() { throw PlainError(Carp::safe_longmess(WRITABLE_TEXT)); }

void init_package(std::string_view class_name) {
    Lex::LanguageClass& rec = Lex::language_class(class_name);
    // A class whose file was found is not set up again, while one without a file has no path
    // stored and is tried again on the next call.
    if (rec.lexicon_path) return;
    auto sep = class_name.rfind(Lex::CLASS_SEPARATOR);
    // The tag is what follows the last separator, which is taken to be two characters long; a name
    // without one is used whole.
    std::string_view tag = sep == std::string_view::npos ? class_name : class_name.substr(sep + 2);
    rec.lexicon_path = init_lexicon(tag, *rec.lexicon, &rec.version, rec.encoding.get());
}

}  // namespace Velora::Locale::Utils
