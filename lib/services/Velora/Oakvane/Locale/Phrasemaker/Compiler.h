// The bracket-notation compiler and the evaluator of compiled phrases.
//
// A lexicon text is literal text with groups in square brackets: `[name,a,b]`
// calls the bracket method `name` with the parameters `a` and `b`; `[_1]` is
// the first caller argument, `[_-1]` the last, `[_*]` all of them; `~[`, `~]`,
// `~~` and `~,` escape. A text is compiled once into a CompiledPhrase, a list
// of pieces that the evaluator runs with the handle and the caller's
// arguments. Nothing is generated code: a phrase can only reach the bracket
// methods of the method table, and only those its handle allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Oakvane/Locale/Phrasemaker/Lexicon.h"
#include "Velora/Value.h"

namespace Velora::Oakvane::Locale::Phrasemaker {

class Engine;
class MethodArgs;
// A bracket method: the handle first, then its parameters; raises PlainError.
using Method = Value (*)(Engine& handle, const MethodArgs& args);

// Characters that make a text bracket notation; a text without them is plain.
inline constexpr std::string_view SPECIAL_CHARACTERS = "[]~";
// The first character of every argument reference.
inline constexpr char ARGUMENT_REFERENCE = '_';
// All caller arguments.
inline constexpr std::string_view ALL_ARGUMENTS = "_*";
// Group texts made only of these are dropped.
inline constexpr std::string_view IGNORABLE_CHARACTERS = " \t\r\n";
// Shorthand method names.
inline constexpr char QUANT_SHORTHAND = '*';
inline constexpr std::string_view QUANT_METHOD = "quant";
inline constexpr char NUMF_SHORTHAND = '#';
inline constexpr std::string_view NUMF_METHOD = "numf";

// Syntax errors.
inline constexpr std::string_view UNTERMINATED_TEXT = "Unterminated bracket group";
inline constexpr std::string_view NESTED_TEXT = "Unexpected [ in bracket group";
inline constexpr std::string_view STRAY_CLOSE_TEXT = "Unbalanced ']'";

// One parameter of a group.
struct Param {
    enum class Kind : unsigned char { Literal, Argument, AllArguments };
    Kind kind = Kind::Literal;
    std::string text;        // Literal
    std::int64_t index = 0;  // Argument: 0 is the handle, -1 the last argument
    bool index_overflow = false;  // a number too big for any argument list
};

struct Piece {
    enum class Kind : unsigned char { Literal, Argument, AllArguments, Call, List };
    Kind kind = Kind::Literal;
    std::string text;        // Literal; the method name of a Call
    std::int64_t index = 0;  // Argument
    bool index_overflow = false;
    std::vector<Param> params;  // Call and List
    // Call: the row last found for a class, while the rows stay unchanged
    // (the engine runs on one thread).
    mutable const void* resolved_for = nullptr;
    mutable std::uint64_t resolved_generation = 0;
    mutable Method resolved = nullptr;
};

class CompiledPhrase;
// Runs a wrapped phrase in place of the evaluator (see CompiledPhrase::wrapped).
using PhraseWrapper = Value (*)(Engine& handle, const CompiledPhrase& inner, const List& args);

class CompiledPhrase {
public:
    static PhrasePtr plain(std::string text);
    static PhrasePtr callable(std::vector<Piece> pieces);
    // A callable phrase whose runs go through `wrapper`, which runs `inner`.
    static PhrasePtr wrapped(PhrasePtr inner, PhraseWrapper wrapper);

    bool is_plain() const noexcept { return plain_; }
    const std::string& text() const noexcept { return text_; }
    const std::vector<Piece>& pieces() const noexcept { return pieces_; }
    const PhrasePtr& inner() const noexcept { return inner_; }
    PhraseWrapper wrapper() const noexcept { return wrapper_; }

private:
    bool plain_ = true;
    std::string text_;
    std::vector<Piece> pieces_;
    PhrasePtr inner_;
    PhraseWrapper wrapper_ = nullptr;
};

// The engine's compiler (what Engine::_compile does unless overridden).
// Raises the pointing error on a syntax error or a refused method name.
PhrasePtr compile(const Engine& handle, std::string_view text);

// The pointing error: `message`, the phrase and a pointer line under the
// position `tokenizer_pos - back_offset - 1`. Raises a PlainError.
[[noreturn]] void die_pointing(const Engine& handle, std::string_view text, std::string_view message,
                               std::size_t tokenizer_pos, std::size_t back_offset = 0);

// Runs a callable phrase with the caller's arguments. One piece: its value
// unchanged; several: their texts concatenated.
Value run(Engine& handle, const CompiledPhrase& phrase, const List& args);

// The value of an argument position: 0 (the handle) and positions beyond the
// list are absent; negative positions count from the end of (handle, args...).
const Value& argument_at(const List& args, std::int64_t index, bool overflow) noexcept;

}  // namespace Velora::Oakvane::Locale::Phrasemaker
