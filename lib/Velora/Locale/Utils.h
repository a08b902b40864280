// Velora::Locale::Utils: compiled lexicon databases.
//
// A language's lexicon is installed as a constant database file (cdb:
// phrase key to bracket-notation text, `__VERSION` holding its version). A
// class's lexicon table is bound read-only to that file (CdbLexicon); every
// lookup is one keyed read of the memory-mapped file, nothing is loaded
// whole. The reader and writer are tinycdb, linked statically, so binding a
// table loads no shared library.
//
// Storage problems never raise here: a missing, unreadable or corrupt file is
// a record in the log and an unbound table (the phrases then fall through to
// the parent lexicons). Because the file is mapped, it is only ever replaced
// by a rename, never rewritten in place (create_cdb does so).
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
// Between the target path and the process id in create_cdb's temporary name.
inline constexpr char TEMPORARY_SEPARATOR = '.';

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

// A read-only table over one cdb file, mapped for the table's life. find()
// answers false for a record it cannot read (and never raises).
class CdbLexicon final : public Lex::LexiconTable {
public:
    // Binds to the file, or gives nullptr with errno telling why: opened
    // without blocking (a FIFO never stalls), refused unless it is a regular
    // file (ENODEV), and refused by the reader when shorter than its 2048-byte
    // header (EPROTO). A symbolic link is followed: the files are only read.
    static std::shared_ptr<CdbLexicon> open(const std::string& path);
    ~CdbLexicon() override;
    CdbLexicon(const CdbLexicon&) = delete;
    CdbLexicon& operator=(const CdbLexicon&) = delete;

    // A lookup that tells a failed read (-1, errno set) from a missing key (0).
    int lookup(std::string_view key, std::string* value) const;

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
// Writes every text entry of the table to `path` (through an exclusive
// temporary file beside it, flushed, renamed over the target only once
// complete). True on success; otherwise a warning, the old file left as it was.
bool create_cdb(const std::optional<std::string>& path, const Lex::LexiconTable& table);
// Lexicons are read-only: always raises.
[[noreturn]] void get_writable_tie();
// The set-up call of a language class: binds the class's table to the file of
// its tag (the class name's last component) unless its path is known.
void init_package(std::string_view class_name);

}  // namespace Velora::Locale::Utils
