// Velora::Locale::Utils: compiled lexicon databases.
//
// A language's lexicon is installed as a constant database file (cdb:
// phrase key to bracket-notation text, `__VERSION` holding its version). A
// class's lexicon table is bound read-only to that file (CdbLexicon); every
// lookup is a keyed read of the file, nothing is loaded whole.
//
// The file is read through its descriptor, never mapped: an administrator may
// copy over it or cut it while it is bound, and a mapping would then tear
// reads or kill the process (SIGBUS). Such a file is a damaged file.
//
// Storage problems never raise here: a missing, unreadable, corrupt or
// damaged file is a record in the log and a table that answers nothing (the
// phrases then fall through to the parent lexicons). create_cdb writes the
// cdb format itself and replaces the file by a rename.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Velora/Oakvane/Locale/Phrasemaker/Lexicon.h"

namespace Velora::Locale::Utils {

namespace Lex = Oakvane::Locale::Phrasemaker;

// Set only by the tool that compiles lexicons.
inline bool i_am_the_compiler = false;

inline constexpr std::string_view VERSION_KEY = "__VERSION";
inline constexpr std::string_view THEME_PREFIX = "themes_";
inline constexpr char THEME_SEPARATOR = '.';
inline constexpr char PATH_SEPARATOR = '/';
inline constexpr std::string_view COMPILED_SUFFIX = ".cdb";
inline constexpr std::string_view SOURCE_SUFFIX = ".yaml";
inline constexpr std::string_view DEFAULT_LEXICON_ENCODING = "utf-8";
// The mode of a database create_cdb writes.
inline constexpr unsigned DATABASE_MODE = 0644;

// Log texts.
inline constexpr std::string_view NOT_COMPILED_LEAD =
    "The lexicon source exists but has no compiled database; phrases fall back for locale \"";
inline constexpr std::string_view NOT_COMPILED_TAIL = "\"";
inline constexpr std::string_view NO_PATH_TEXT = "No lexicon database path was given to bind a table to.";
inline constexpr std::string_view MISSING_LEAD = "Lexicon database ";
inline constexpr std::string_view MISSING_TAIL = " does not exist; the table stays unbound.";
inline constexpr std::string_view UNREADABLE_LEAD = "The lexicon table could not be bound to database ";
inline constexpr std::string_view ERROR_SEPARATOR = ": ";
inline constexpr std::string_view NO_WRITE_PATH_TEXT = "No lexicon database path was given to write a table to.";
inline constexpr std::string_view WRITE_FAILED_LEAD = "The lexicon database could not be written to ";
inline constexpr std::string_view WRITABLE_TEXT = "Lexicon tables are read-only.";
inline constexpr std::string_view DAMAGED_LEAD = "The lexicon database ";
inline constexpr std::string_view DAMAGED_TAIL =
    " changed while it was bound (cut or rewritten in place); its table answers nothing now: ";
inline constexpr std::string_view SHORTER_TEXT = "it is shorter than when it was bound";
inline constexpr std::string_view REWRITTEN_TEXT = "its size or modification time is not the bound one";

// A read-only table over one cdb file. The file is read with pread in blocks
// of BLOCK_SIZE bytes, each read once and kept in the process for the table's
// life; every block read is checked against the file as it was bound (its
// size and modification time). A file cut or rewritten since is damaged: one
// warning names it and the table answers no key from then on. A block read
// before the change keeps the contents it had, so no answer mixes two
// versions of the file. find() answers false for a record it cannot read and
// never raises.
class CdbLexicon final : public Lex::LexiconTable {
public:
    static constexpr std::size_t BLOCK_SIZE = 4096;
    // The size of the format's header (256 tables: position and slot count).
    static constexpr std::size_t HEADER_SIZE = 2048;

    // Binds to the file, or gives nullptr with errno telling why: opened
    // without blocking and refused unless it is a regular file
    // (Sys::Io::NOT_REGULAR: a FIFO never stalls), and refused as corrupt
    // (EPROTO) when it is shorter than the header or a table of the header
    // lies beyond its end. A symbolic link is followed: the files are only read.
    static std::shared_ptr<CdbLexicon> open(const std::string& path);
    ~CdbLexicon() override;
    CdbLexicon(const CdbLexicon&) = delete;
    CdbLexicon& operator=(const CdbLexicon&) = delete;

    // A lookup that tells a failed read (-1, errno set: EPROTO for a record
    // beyond the end, EIO once the file is damaged) from a missing key (0).
    int lookup(std::string_view key, std::string* value) const;
    // Whether the file changed under the binding (see above).
    bool damaged() const noexcept;

    bool find(std::string_view key, Lex::LexValue& out) const override;
    bool writable() const noexcept override { return false; }
    void store(std::string_view key, Lex::LexValue value) override;
    bool erase(std::string_view key) override;
    // Records in the file (from the header's table sizes).
    std::size_t size() const override;
    void for_each(const Visitor& visit) const override;
    const std::string& path() const noexcept { return path_; }

private:
    CdbLexicon() = default;
    struct State;
    std::unique_ptr<State> state_;
    std::string path_;
};

// The compiled file of a tag (theme file first, when the user has a theme),
// bound to the slot; the version and encoding holders are filled from it.
// The path found (also when binding failed), or nothing.
std::optional<std::string> init_lexicon(std::string_view tag, Lex::LexiconSlot& slot,
                                        std::optional<std::string>* version, std::optional<std::string>* encoding);
// The slot's table bound read-only to the file and probed; nullptr (with a
// warning) when the file is missing, unreadable or corrupt.
std::shared_ptr<Lex::LexiconTable> get_readonly_tie(const std::optional<std::string>& path, Lex::LexiconSlot& slot);
// Writes every text entry of the table to `path` as a cdb file, mode
// DATABASE_MODE (Sys::Io::write_file_atomically: a complete new file beside
// it, flushed, renamed over the target). True on success; otherwise a
// warning, the old file left as it was and nothing left beside it.
bool create_cdb(const std::optional<std::string>& path, const Lex::LexiconTable& table);
// Lexicons are read-only: always raises.
[[noreturn]] void get_writable_tie();
// The set-up call of a language class: binds the class's table to the file of
// its tag (the class name's last component) unless its path is known.
void init_package(std::string_view class_name);

}  // namespace Velora::Locale::Utils
