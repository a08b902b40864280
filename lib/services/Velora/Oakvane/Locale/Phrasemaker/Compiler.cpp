/*
 * Turns phrase text with bracket groups into a CompiledPhrase and later renders it for a handle
 * and its arguments. The compile step scans the text once, collecting literal chunks and groups as
 * pieces in source order, and malformed text leaves through die_pointing, which throws. The run
 * step walks those pieces, reading arguments through argument_at and calling bracket methods
 * through the handle. The deny and allow lists are consulted both when a group is compiled and
 * again before each call. While pieces run, their argument list sits on the handle's
 * phrase_arguments stack, which also bounds nesting.
 */
#include "Velora/Oakvane/Locale/Phrasemaker/Compiler.h"

#include <charconv>

#include "Velora/Exception.h"
#include "Velora/Oakvane/Locale/Phrasemaker.h"

namespace Velora::Oakvane::Locale::Phrasemaker {

namespace {

constexpr std::string_view BAD_METHOD_LEAD = "Bad method ";
constexpr std::string_view BAD_METHOD_TAIL = " is not allowed in bracket notation";
// Parts of the pointing error: message, JOIN, phrase, pointer line, then
// VIA, the class name and VIA_TAIL.
constexpr std::string_view POINTER_AT_START = "^ error is here\n";
constexpr std::string_view POINTER_TAIL = "^ error here\n";
constexpr char POINTER_FILL = '-';
constexpr std::string_view POINTING_JOIN = " for:\n";
constexpr std::string_view POINTING_VIA = " via ";
constexpr std::string_view POINTING_VIA_TAIL = " compiler";
// A phrase longer than this is shown in the error as an excerpt around the
// error position, and the pointer line is drawn under the excerpt.
constexpr std::size_t POINTING_EXCERPT = 240;

// A UTF-8 character has at most this many continuation bytes: moving an
// excerpt's edge to a character boundary stops after them (invalid UTF-8
// has no boundary to find).
constexpr std::size_t MAX_CONTINUATION_BYTES = 3;

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Argument tokens recognised without reading a number.
constexpr std::string_view kFixedArgumentTokens[] = {"_1", "_2", "_3"};
// Above this an argument number can name no argument of any list.
constexpr std::int64_t kIndexLimit = std::int64_t{1} << 40;

// ASCII digits only, so the result does not depend on the process locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `^_(-?\d+)$`: the position it names.
bool numbered_reference(std::string_view s, std::int64_t& index, bool& overflow) {
    // A lone reference character is too short to name a position and is not a reference; the same
    // goes for one followed by just a minus sign, rejected below.
    if (s.size() < 2 || s[0] != ARGUMENT_REFERENCE) return false;
    std::size_t i = 1;
    bool negative = false;
    if (s[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= s.size()) return false;
    std::int64_t n = 0;
    overflow = false;
    for (; i < s.size(); ++i) {
        if (!is_digit(s[i])) return false;
        // Accumulation stops once n reaches the limit, so n stays below about ten times 2^40 and
        // cannot overflow 64 bits however many digits follow. The remaining characters are still
        // checked, because one non-digit makes the whole token ordinary text.
        if (n < kIndexLimit)
            n = n * 10 + (s[i] - '0');
        else
            overflow = true;
    }
    if (n >= kIndexLimit) overflow = true;
    index = negative ? -n : n;
    return true;
}

// The three commonest tokens are matched by comparison and their index is read from the second
// character; everything else, negative positions included, goes through numbered_reference.
bool is_argument_token(std::string_view s, std::int64_t& index, bool& overflow) {
    for (auto t : kFixedArgumentTokens) {
        if (s == t) {
            index = t[1] - '0';
            overflow = false;
            return true;
        }
    }
    return numbered_reference(s, index, overflow);
}

// Classifies one comma-separated part of a group. Only a part that is a reference from start to
// end becomes one: "_2" is argument 2, while "_2x" or "a_2" stays literal text.
Param make_param(std::string text) {
    Param p;
    if (text == ALL_ARGUMENTS) {
        p.kind = Param::Kind::AllArguments;
        return p;
    }
    if (!text.empty() && text[0] == ARGUMENT_REFERENCE && is_argument_token(text, p.index, p.index_overflow)) {
        p.kind = Param::Kind::Argument;
        return p;
    }
    p.text = std::move(text);
    return p;
}

// True for an empty string as well, which is why compile drops "[]" altogether.
bool only_ignorable(std::string_view s) {
    return s.find_first_not_of(IGNORABLE_CHARACTERS) == std::string_view::npos;
}

// Adds a value's text to the output. Absent values, lists and maps add nothing, so a missing
// argument leaves a gap in the phrase rather than raising.
void append_text(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Absent: return;
        case Value::Kind::String: out += v.as_string(); return;
        case Value::Kind::Int: {
            // The longest 64-bit integer, sign included, takes 20 characters, so to_chars cannot
            // run out of room here.
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
            out.append(buf, r.ptr);
            return;
        }
        case Value::Kind::Array:
        case Value::Kind::Dict: return;  // a list or map has no text here
        default: out += v.to_string(); return;
    }
}

void append_all(std::string& out, const List& args) {
    for (const auto& a : args) append_text(out, a);
}

// Keeps the running phrase's arguments on the handle's stack for as long as
// the phrase runs, whichever way it ends.
class ArgumentsFrame {
public:
    ArgumentsFrame(Engine& h, const List& args) : h_(h) {
        // The check comes before the push. When it throws, the object was never constructed, its
        // destructor does not run, and the stack stays balanced.
        if (h.phrase_arguments.size() >= MAX_PHRASE_NESTING) throw PlainError(std::string(TOO_DEEP_TEXT));
        // Only the address is stored, so the list must outlive the frame; run guarantees this by
        // holding the caller's reference for the whole rendering.
        h.phrase_arguments.push_back(&args);
    }
    ~ArgumentsFrame() { h_.phrase_arguments.pop_back(); }
    ArgumentsFrame(const ArgumentsFrame&) = delete;
    ArgumentsFrame& operator=(const ArgumentsFrame&) = delete;

private:
    Engine& h_;
};

// Runs the method a Call piece names and returns its raw value. Permission is checked on each call
// because the handle's lists may have changed since the phrase was compiled, or another handle may
// be running it.
Value call(Engine& h, const Piece& piece, const List& args) {
    if (!h.method_allowed(piece.text))
        throw PlainError(std::string(DENIED_METHOD_TEXT) + key_excerpt(piece.text));
    Method m;
    const void* cls = h.language_class_record();
    // The lookup result is kept in the piece and reused while both the class record and the rows
    // generation match. A handle of another class or a changed method table forces a new lookup,
    // and a failed lookup is remembered the same way.
    if (piece.resolved_for == cls && piece.resolved_generation == method_rows_generation()) {
        m = piece.resolved;
    } else {
        m = find_method(h.class_name(), piece.text);
        piece.resolved_for = cls;
        // Read after find_method, since the first lookup may run registrars that add rows and so
        // change the generation.
        piece.resolved_generation = method_rows_generation();
        piece.resolved = m;
    }
    if (!m) throw PlainError(std::string(UNKNOWN_METHOD_TEXT) + key_excerpt(piece.text));
    MethodArgs margs;
    margs.reserve(piece.params.size() + args.size());
    for (const auto& p : piece.params) {
        switch (p.kind) {
            case Param::Kind::Literal: margs.push(Value(p.text)); break;
            // Arguments are marked as coming from the caller, unlike the literals above. An
            // argument beyond the list still pushes an absent value, so later parameters keep
            // their positions.
            case Param::Kind::Argument: margs.push(argument_at(args, p.index, p.index_overflow), true); break;
            case Param::Kind::AllArguments:
                for (const auto& a : args) margs.push(a, true);
                break;
        }
    }
    return m(h, margs);
}

void append_piece(std::string& out, Engine& h, const Piece& piece, const List& args) {
    switch (piece.kind) {
        case Piece::Kind::Literal: out += piece.text; return;
        case Piece::Kind::Argument: append_text(out, argument_at(args, piece.index, piece.index_overflow)); return;
        case Piece::Kind::AllArguments: append_all(out, args); return;
        case Piece::Kind::List:
            for (const auto& p : piece.params) {
                switch (p.kind) {
                    case Param::Kind::Literal: out += p.text; break;
                    case Param::Kind::Argument: append_text(out, argument_at(args, p.index, p.index_overflow)); break;
                    case Param::Kind::AllArguments: append_all(out, args); break;
                }
            }
            return;
        case Piece::Kind::Call: append_text(out, call(h, piece, args)); return;
    }
}

}  // namespace

PhrasePtr CompiledPhrase::plain(std::string text) {
    auto p = std::make_shared<CompiledPhrase>();
    p->text_ = std::move(text);
    return p;
}

// Pieces must be in output order, as run concatenates them without rearranging.
PhrasePtr CompiledPhrase::callable(std::vector<Piece> pieces) {
    auto p = std::make_shared<CompiledPhrase>();
    p->plain_ = false;
    p->pieces_ = std::move(pieces);
    return p;
}

// Holds another phrase plus a function that decides how to render it; run hands the inner phrase
// to that function instead of walking pieces.
PhrasePtr CompiledPhrase::wrapped(PhrasePtr inner, PhraseWrapper wrapper) {
    auto p = std::make_shared<CompiledPhrase>();
    p->plain_ = false;
    p->inner_ = std::move(inner);
    p->wrapper_ = wrapper;
    return p;
}

// Resolves a one-based or negative position to an argument, giving a shared absent value when
// there is none. With three arguments, index -1 becomes 3 + 1 - 1 = 3, the last one; -3 becomes 1,
// the first; 0, -4 and 4 are all absent. The returned reference is valid only as long as the list
// is.
const Value& argument_at(const List& args, std::int64_t index, bool overflow) noexcept {
    static const Value absent;
    if (overflow) return absent;
    const auto n = static_cast<std::int64_t>(args.size());
    // Positions count over (handle, args...): 0 and -(n+1) are the handle.
    std::int64_t pos = index >= 0 ? index : n + 1 + index;
    if (pos <= 0 || pos > n) return absent;
    return args[static_cast<std::size_t>(pos - 1)];
}

PhrasePtr compile(const Engine& handle, std::string_view text) {
    // Text without special characters needs no scan and becomes a plain phrase at once.
    if (text.find_first_of(SPECIAL_CHARACTERS) == std::string_view::npos) return CompiledPhrase::plain(std::string(text));

    std::vector<Piece> pieces;
    std::string chunk;    // outside a group: the literal text so far
    std::string flushed;  // every literal chunk, for a text without calls
    std::vector<std::string> parts;  // inside a group: its comma-separated parts
    bool in_group = false;
    std::size_t group_open = 0;  // position of the group's '['
    std::size_t calls = 0;
    const std::size_t n = text.size();
    std::size_t pos = 0;

    // Closes the current literal chunk as a piece. The copy in flushed serves a text whose groups
    // were all dropped: "a[]b" makes two literal pieces but ends as the plain phrase "ab".
    auto flush = [&] {
        if (chunk.empty()) return;
        flushed += chunk;
        Piece p;
        p.text = std::move(chunk);
        pieces.push_back(std::move(p));
        chunk.clear();
    };
    // Text inside a group: an unescaped ',' separates parts.
    auto group_text = [&](std::string_view s) {
        // Text is appended to the last part rather than replacing it, because an escape splits one
        // part into several runs: "[x,a~,b]" arrives in pieces and yields the parts "x" and "a,b".
        std::size_t start = 0;
        while (true) {
            std::size_t comma = s.find(',', start);
            if (comma == std::string_view::npos) {
                parts.back().append(s.substr(start));
                return;
            }
            parts.back().append(s.substr(start, comma - start));
            parts.emplace_back();
            start = comma + 1;
        }
    };
    auto literal = [&](std::string_view s) {
        if (in_group)
            parts.back().append(s);
        else
            chunk.append(s);
    };

    while (true) {
        if (pos >= n) {
            if (in_group) die_pointing(handle, text, UNTERMINATED_TEXT, n);
            flush();
            break;
        }
        char c = text[pos];
        if (c == '~') {
            if (pos + 1 >= n) {  // a lone '~' at the very end
                literal("~");
                pos += 1;
                continue;
            }
            // An escaped bracket or tilde loses its tilde. An escaped comma does so only inside a
            // group, where it would otherwise separate; in any other case both characters are
            // kept, so "~x" stays "~x".
            char next = text[pos + 1];
            pos += 2;
            if (next == '[' || next == ']' || next == '~')
                literal(std::string_view(&text[pos - 1], 1));
            else if (next == ',' && in_group)
                parts.back() += ',';  // escaped: does not separate
            else
                literal(text.substr(pos - 2, 2));
            continue;
        }
        if (c == '[') {
            pos += 1;
            if (in_group) die_pointing(handle, text, NESTED_TEXT, pos);
            in_group = true;
            group_open = pos - 1;
            // The literal before the bracket must become a piece now, or it would end up behind
            // the group in the output.
            flush();
            // Starting with one empty part keeps parts.back() valid for everything appended inside
            // the group.
            parts.assign(1, std::string());
            continue;
        }
        if (c == ']') {
            pos += 1;
            if (!in_group) die_pointing(handle, text, STRAY_CLOSE_TEXT, pos);
            in_group = false;
            // Bytes between the brackets as written, escapes included. For "Hi [foo,x]" this is 10
            // - 1 - 4 = 5; with 2 for the brackets, the error below counts back over the whole
            // group.
            const std::size_t raw_length = pos - 1 - (group_open + 1);
            if (parts.size() == 1 && only_ignorable(parts[0])) continue;  // dropped

            Piece piece;
            std::string name = std::move(parts[0]);
            std::int64_t idx = 0;
            bool overflow = false;
            std::size_t first_param = 1;
            if (name == ALL_ARGUMENTS || (!name.empty() && name[0] == ARGUMENT_REFERENCE &&
                                          is_argument_token(name, idx, overflow))) {
                // A group that starts with a reference names no method, so its first part is put
                // back and becomes the first item: "[_1,_2]" joins both arguments. With an empty
                // first part, as in "[,a,b]", the list starts at the second part and gives "ab".
                piece.kind = Piece::Kind::List;
                first_param = 0;
                parts[0] = std::move(name);
            } else if (name.empty()) {
                piece.kind = Piece::Kind::List;
            } else {
                // Shorthands are expanded before the permission check, so denying the full name
                // also denies its shorthand.
                if (name.size() == 1 && name[0] == QUANT_SHORTHAND)
                    name = QUANT_METHOD;
                else if (name.size() == 1 && name[0] == NUMF_SHORTHAND)
                    name = NUMF_METHOD;
                if (!handle.method_allowed(name)) {
                    std::string msg(BAD_METHOD_LEAD);
                    msg += key_excerpt(name);
                    msg += BAD_METHOD_TAIL;
                    die_pointing(handle, text, msg, pos, 2 + raw_length);
                }
                piece.kind = Piece::Kind::Call;
                piece.text = std::move(name);
            }
            for (std::size_t k = first_param; k < parts.size(); ++k) piece.params.push_back(make_param(std::move(parts[k])));
            // A plain list of one argument is that argument.
            if (piece.kind == Piece::Kind::List && piece.params.size() == 1 &&
                piece.params[0].kind != Param::Kind::Literal) {
                // Unwrapping lets run return the argument itself when it is the whole phrase,
                // instead of its text.
                Piece single;
                single.kind = piece.params[0].kind == Param::Kind::Argument ? Piece::Kind::Argument
                                                                            : Piece::Kind::AllArguments;
                single.index = piece.params[0].index;
                single.index_overflow = piece.params[0].index_overflow;
                piece = std::move(single);
            }
            pieces.push_back(std::move(piece));
            // Counts every kept group, lists and single arguments included, not just method calls;
            // any of them rules out the plain form.
            ++calls;
            continue;
        }
        // A run of ordinary characters.
        std::size_t end = text.find_first_of("~[]", pos);
        if (end == std::string_view::npos) end = n;
        if (in_group)
            group_text(text.substr(pos, end - pos));
        else
            chunk.append(text.substr(pos, end - pos));
        // The character at pos is none of the three handled above, so end lies beyond it and the
        // loop always advances.
        pos = end;
    }
    if (calls == 0) return CompiledPhrase::plain(std::move(flushed));
    return CompiledPhrase::callable(std::move(pieces));
}

// Builds the error text with the phrase and, where it fits, a pointer line, then always throws.
// The position p is signed because the offset can take it below zero, which puts the caret at the
// start of the line.
void die_pointing(const Engine& handle, std::string_view text, std::string_view message,
                  std::size_t tokenizer_pos, std::size_t back_offset) {
    // Long phrases are shown as an excerpt around the error position.
    auto p = static_cast<std::int64_t>(tokenizer_pos) - static_cast<std::int64_t>(back_offset) - 1;
    std::string_view shown = text;
    std::string note;
    if (text.size() > POINTING_EXCERPT) {
        // With p at 500 in a 1000-byte ASCII phrase, the excerpt runs from 380 to 620 and p
        // becomes 120 within it. The edges then move outward, so that a multi-byte character is
        // not cut in half.
        std::size_t start = p > 120 ? static_cast<std::size_t>(p - 120) : 0;
        for (std::size_t k = 0; k < MAX_CONTINUATION_BYTES && start > 0 && continuation_byte(text[start]); ++k) --start;
        std::size_t end = std::min(text.size(), start + POINTING_EXCERPT);
        for (std::size_t k = 0; k < MAX_CONTINUATION_BYTES && end < text.size() && continuation_byte(text[end]); ++k)
            ++end;
        shown = text.substr(start, end - start);
        p -= static_cast<std::int64_t>(start);
        // Shifted like p, because the tab test below compares it with a position inside the
        // excerpt.
        tokenizer_pos = tokenizer_pos >= start ? tokenizer_pos - start : 0;
        note = " (bytes " + std::to_string(start) + " to " + std::to_string(end) + " of " +
               std::to_string(text.size()) + ")";
    }
    const std::size_t i = shown.find('\n');
    std::string pointer;
    if (p < 1) {
        pointer = POINTER_AT_START;
    } else {
        const std::size_t t = shown.find('\t');
        // Dashes line up with the phrase only if no tab comes at or before the error position: p =
        // 5 draws "-----^ error here". Otherwise just the spaces and tabs of the preceding text
        // are copied ahead of the caret.
        if (p > 2 && (t == std::string_view::npos || t > tokenizer_pos)) {
            pointer.assign(static_cast<std::size_t>(p), POINTER_FILL);
            pointer += POINTER_TAIL;
        } else {
            for (char c : shown.substr(0, static_cast<std::size_t>(p)))
                if (c == '\t' || c == ' ') pointer += c;
            pointer += POINTER_AT_START;
        }
    }
    std::string err(message);
    err += note;
    err += POINTING_JOIN;
    err += shown;
    // The pointer is drawn only when the shown text is a single line, with or without a final
    // newline. With a newline further in, it would sit under the wrong line and is left out.
    if (i == std::string_view::npos) {
        err += '\n';
        err += pointer;
    } else if (i + 1 == shown.size()) {
        err += pointer;
    }
    err += POINTING_VIA;
    err += handle.class_name();
    err += POINTING_VIA_TAIL;
    throw PlainError(err);
}

Value run(Engine& handle, const CompiledPhrase& phrase, const List& args) {
    if (phrase.is_plain()) return Value(phrase.text());
    // Runs before any frame is pushed, so the wrapper itself takes no nesting level; a plain
    // phrase takes none either.
    if (phrase.wrapper()) return phrase.wrapper()(handle, *phrase.inner(), args);
    ArgumentsFrame frame(handle, args);
    const auto& pieces = phrase.pieces();
    // A phrase that is just one argument or one call returns that value unconverted. "[_1]" given
    // the integer 5 returns the integer, while "[_1]!" returns the string "5!"; a list argument
    // survives only in the first form.
    if (pieces.size() == 1) {
        const Piece& only = pieces[0];
        switch (only.kind) {
            case Piece::Kind::Argument: return argument_at(args, only.index, only.index_overflow);
            case Piece::Kind::Call: return call(handle, only, args);
            default: break;
        }
    }
    std::string out;
    for (const auto& piece : pieces) append_piece(out, handle, piece, args);
    return Value(std::move(out));
}

}  // namespace Velora::Oakvane::Locale::Phrasemaker
