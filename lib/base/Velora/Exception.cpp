/*
 * Makes typed errors, keeps the registry of their types and turns errors into text. Each create
 * overload builds a State through make, which resolves the type name and takes the trace. The
 * message is put together only when asked for: render looks up the type's entry, masks secret
 * parameters and hands the template to the localizer or to interpolate. Copies of an Error share
 * one State, so a change made through one shows in all of them. The registry, the localizer and
 * the nesting counters are process-wide.
 */
#include "Velora/Exception.h"
#include "Exception/internal.h"

#include "Velora/Errno.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <unordered_map>

#include "Velora/Carp.h"
#include "Velora/Registrars.h"

namespace Velora::Exception {

bool LOCALIZE_STRINGS = true;
bool IN_EXCEPTION_CREATION = false;

// Everything behind an Error, reached through a shared_ptr. The mutable members are filled in by
// const calls when first needed: the identifier, the text cached for what() and the rendered
// trace.
struct Error::State {
    std::string type;
    Map params;
    // Which text the error was made from.
    enum class Form { Named, Template, Raw } form = Form::Named;
    // Template (Template), literal text (Raw), or a template of this error's
    // own in place of its type's (Named).
    std::string text;
    List args;
    mutable std::string id;
    mutable std::string what_cache;
    // Captured at creation but turned into text only by longmess(), so an error whose trace nobody
    // reads never pays for rendering it.
    Carp::Trace frames;
    mutable std::string trace;
    mutable bool trace_rendered = false;
    std::vector<std::exception_ptr> aux;
};

namespace {

struct TypeInfo {
    std::string parent;  // full name; empty for the base
    std::string message_template;
    std::vector<std::string> template_params;
    std::vector<std::string> secret_params;
    // Stays false for names that ensure_type adds by itself; a later register_type replaces such
    // an entry and sets it to true.
    bool declared = false;  // registered by name, not only inferred from one
};

// Layers' registration functions not yet run (see register_types_on_first_use).
Registrars& pending_registrars() {
    static auto* fns = new Registrars();
    return *fns;
}

std::unordered_map<std::string, TypeInfo>& registry() {
    // Never destroyed: errors are made and shown from the exit path too.
    static auto* types = [] {
        auto* t = new std::unordered_map<std::string, TypeInfo>();
        // The base goes in before any registrar runs, because ensure_type ends its search for an
        // ancestor there.
        TypeInfo base;
        base.declared = true;
        t->emplace(std::string(BASE_TYPE), std::move(base));
        return t;
    }();
    // Must stay outside the initialiser above: registrars call register_type, which comes back
    // into registry(), and re-entering the initialisation of a static is undefined behaviour.
    pending_registrars().run();
    return *types;
}

Localizer g_localizer = nullptr;
bool g_in_localizer = false;
// This and the next are counters, not flags, so that guards can nest: the effect ends when the
// last guard is gone.
int g_trace_suppressed = 0;
int g_undeclared_allowed = 0;

// Registers an unknown type under the nearest registered ancestor of its name.
const TypeInfo& ensure_type(const std::string& full) {
    auto& reg = registry();
    if (auto it = reg.find(full); it != reg.end()) return it->second;
    // Cuts one segment at a time off the end. For Velora::Exception::IO::Read::Short it tries
    // Velora::Exception::IO::Read, then Velora::Exception::IO, and at the latest stops at the
    // base, which is always registered.
    std::string parent = full;
    while (true) {
        auto pos = parent.rfind("::");
        if (pos == std::string::npos || parent.size() <= BASE_TYPE.size()) {
            parent = std::string(BASE_TYPE);
            break;
        }
        parent.resize(pos);
        if (reg.count(parent)) break;
    }
    TypeInfo info;
    info.parent = parent;
    // The reference stays valid while further types are added, since unordered_map does not move
    // its elements when it grows.
    return reg.emplace(full, std::move(info)).first->second;
}

// A name is secret by the general rule or by the type's own list; the list is compared exactly, so
// case matters there.
bool is_secret(const TypeInfo& info, std::string_view name) {
    if (is_secret_param_name(name)) return true;
    for (const auto& s : info.secret_params)
        if (s == name) return true;
    return false;
}

// Lists and maps nested deeper than this (or holding themselves) are not
// shown: what lies below is the elision mark.
constexpr int MAX_SHOWN_DEPTH = 32;
constexpr std::string_view ELIDED = "...";

// A copy of a parameter with every secret-named key masked, however deep it sits.
Value masked(const TypeInfo& info, const Value& v, int depth = 0) {
    switch (v.kind()) {
        case Value::Kind::Array: {
            // The limit also ends the recursion for a list that holds itself, which would
            // otherwise never return.
            if (depth >= MAX_SHOWN_DEPTH) return Value(ELIDED);
            List out;
            out.reserve(v.as_list().size());
            for (const auto& e : v.as_list()) out.push_back(masked(info, e, depth + 1));
            return Value(std::move(out));
        }
        case Value::Kind::Dict: {
            if (depth >= MAX_SHOWN_DEPTH) return Value(ELIDED);
            Map out;
            out.reserve(v.as_map().size());
            // A secret key hides its whole value, so a map or list below it is replaced by the
            // mask and not descended into.
            for (const auto& [k, e] : v.as_map())
                out.append_new(k, is_secret(info, k) ? Value(SECRET_MASK) : masked(info, e, depth + 1));
            return Value(std::move(out));
        }
        default: return v;
    }
}

// A parameter as text; with a type, keys that hold secrets are masked at every depth.
std::string param_text(const Value& v, const TypeInfo* info = nullptr, int depth = 0) {
    // Lists are joined without brackets and maps get braces: a list of 1 and 2 reads "1, 2", a map
    // of a to 1 reads "{a: 1}". interpolate passes no type, because render has masked the
    // arguments before they get there.
    switch (v.kind()) {
        case Value::Kind::Array: {
            if (depth >= MAX_SHOWN_DEPTH) return std::string(ELIDED);
            std::string out;
            for (const auto& e : v.as_list()) {
                if (!out.empty()) out += ", ";
                out += param_text(e, info, depth + 1);
            }
            return out;
        }
        case Value::Kind::Dict: {
            if (depth >= MAX_SHOWN_DEPTH) return "{" + std::string(ELIDED) + "}";
            std::string out;
            for (const auto& [k, e] : v.as_map()) {
                if (!out.empty()) out += ", ";
                out += k + ": " +
                       (info && is_secret(*info, k) ? std::string(SECRET_MASK) : param_text(e, info, depth + 1));
            }
            return "{" + out + "}";
        }
        default: return v.to_string();
    }
}

// ---- texts made without the type's template (its layer not started, or no
// template registered): every parameter as a bounded excerpt, however large
// or deep it is, or whatever it holds.

constexpr std::size_t kExcerptBytes = 256;  // of one parameter
constexpr std::size_t kExcerptDepth = 4;    // levels of lists and maps shown

// Appends `v` to `out` up to `end` bytes of it (then ELIDED); secret keys masked.
void append_excerpt(std::string& out, const Value& v, const TypeInfo& info, std::size_t end,
                    std::size_t depth = 0) {
    // A cut text with its mark can be longer than `end`, so the comparison keeps the unsigned
    // subtraction from wrapping round.
    auto room = [&] { return out.size() < end ? end - out.size() : 0; };
    auto put = [&](std::string_view text) {
        if (text.size() <= room()) {
            out += text;
            return true;
        }
        // text[keep] is the first byte left out; while it is a continuation byte, the cut moves
        // back. With 3 bytes of room and a two-byte character at offsets 2 and 3, keep goes from 3
        // to 2 and the character is dropped whole.
        std::size_t keep = room();
        // Not inside a UTF-8 sequence.
        while (keep > 0 && keep < text.size() && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
        out.append(text.substr(0, keep));
        out += ELIDED;
        return false;
    };
    switch (v.kind()) {
        case Value::Kind::String: put(v.as_string()); return;
        case Value::Kind::Array:
        case Value::Kind::Dict: {
            bool map = v.is_map();
            if (!put(map ? "{" : "[")) return;
            // Levels 0 to 3 are shown in full; a list or map at level 4 that has content reads
            // "[...]" or "{...}", while an empty one still shows as "[]" or "{}".
            if (depth >= kExcerptDepth && v.size() > 0) {
                if (put(ELIDED)) put(map ? "}" : "]");
                return;
            }
            bool first = true;
            auto each = [&](std::string_view key, const Value& item) {
                if (!first && !put(", ")) return false;
                first = false;
                if (map) {
                    if (!put(key) || !put(": ")) return false;
                    if (is_secret(info, key)) return put(SECRET_MASK);
                }
                append_excerpt(out, item, info, end, depth + 1);
                // Tells whether the nested call was cut. In well-formed UTF-8 a cut backs off by
                // at most 3 bytes and the mark adds 3, so the size is then at least `end` and the
                // outer levels stop without adding marks of their own.
                return out.size() < end;
            };
            if (map) {
                for (const auto& [k, item] : v.as_map())
                    if (!each(k, item)) return;
            } else {
                for (const auto& item : v.as_list())
                    if (!each({}, item)) return;
            }
            put(map ? "}" : "]");
            return;
        }
        default: put(v.to_string()); return;
    }
}

// The buffer starts empty, so the limit is the size of the excerpt itself: at most 256 bytes and
// the three of the mark.
std::string excerpt(const Value& v, const TypeInfo& info) {
    std::string out;
    append_excerpt(out, v, info, kExcerptBytes);
    return out;
}

// Velora::Exception::IO::Read becomes IO::Read; the base type has nothing after its name and is
// returned whole.
std::string short_name(const std::string& full) {
    if (full.size() > BASE_TYPE.size() + 2 && full.compare(0, BASE_TYPE.size(), BASE_TYPE) == 0)
        return full.substr(BASE_TYPE.size() + 2);
    return full;
}

std::string new_id() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[8];
    // Making an identifier may happen while a message is being shown, so a failed getrandom must
    // not change the errno the caller still wants to read. GRND_NONBLOCK makes the call fail
    // rather than wait for the entropy pool.
    int saved = errno;
    ssize_t got = getrandom(raw, sizeof raw, GRND_NONBLOCK);
    errno = saved;
    if (got != static_cast<ssize_t>(sizeof raw)) {
        static std::uint64_t counter = 0;
        std::uint64_t x = (static_cast<std::uint64_t>(getpid()) << 32) ^ ++counter;
        for (auto& b : raw) b = static_cast<unsigned char>(x >>= 3);
    }
    std::string id;
    // Each byte picks one of 36 characters, giving eight in all: byte 37 leaves remainder 1 and
    // yields "b".
    for (unsigned char b : raw) id += alphabet[b % 36];
    return id;
}

// prev is initialised before the constructor body sets the flag. Restoring it, instead of writing
// false, keeps the flag true for an outer creation when an inner one ends, also when the inner one
// throws.
struct CreationScope {
    bool prev = IN_EXCEPTION_CREATION;
    CreationScope() { IN_EXCEPTION_CREATION = true; }
    ~CreationScope() { IN_EXCEPTION_CREATION = prev; }
};

// Kept out of line because the trace skips a fixed number of frames: inlined into create, it would
// no longer be a frame of its own and the count would take one caller too many.
[[gnu::noinline]] std::shared_ptr<Error::State> make(std::string_view type, Error::State::Form form) {
    auto st = std::make_shared<Error::State>();
    st->type = full_type_name(type);
    [[maybe_unused]] const TypeInfo& info = ensure_type(st->type);
#ifndef NDEBUG
    // The lookup above has already entered the unknown name, but with declared false, so a second
    // attempt with the same name is refused as well.
    if (!info.declared && g_undeclared_allowed == 0)
        throw PlainError("The error type \"" + st->type + "\" was never registered.");
#endif
    st->form = form;
    // Skip make() and the create() overload that called it.
    if (!g_trace_suppressed) st->frames = Carp::Trace::here(2);
    return st;
}

}  // namespace

bool is_secret_param_name(std::string_view name) noexcept { return Carp::is_sensitive_key(name); }

// The "::" test keeps a mere prefix from passing as a full name: "IO" becomes
// Velora::Exception::IO, and Velora::ExceptionX is treated as a short name and put under the base.
// A full name comes back unchanged, so applying this twice does no harm.
std::string full_type_name(std::string_view type) {
    if (type.empty()) return std::string(BASE_TYPE);
    if (type.substr(0, BASE_TYPE.size()) == BASE_TYPE &&
        (type.size() == BASE_TYPE.size() || type.substr(BASE_TYPE.size(), 2) == "::"))
        return std::string(type);
    std::string full(BASE_TYPE);
    full += "::";
    full += type;
    return full;
}

void register_type(std::string_view type, std::string_view parent, std::string_view message_template,
                   std::vector<std::string> template_params, std::vector<std::string> secret_params) {
    std::string full = full_type_name(type);
    std::string par = full_type_name(parent);
    // The base keeps an empty parent, which is what ends the walk in type_isa. For other types the
    // parent is entered if still unknown, so children may be registered before it.
    if (full == BASE_TYPE) par.clear();
    else ensure_type(par);
    TypeInfo info{std::move(par), std::string(message_template), std::move(template_params),
                  std::move(secret_params), true};
    // Registering a name again replaces its whole entry: parent, template, and both parameter
    // lists.
    registry()[full] = std::move(info);
}

void register_type(const Type& type, std::string_view message_template, std::vector<std::string> template_params,
                   std::vector<std::string> secret_params) {
    register_type(type.name, type.parent, message_template, std::move(template_params), std::move(secret_params));
}

void register_types_on_first_use(void (*registrar)()) { pending_registrars().add(registrar); }

namespace detail {
UndeclaredTypesAllowed::UndeclaredTypesAllowed() noexcept { ++g_undeclared_allowed; }
UndeclaredTypesAllowed::~UndeclaredTypesAllowed() { --g_undeclared_allowed; }
}  // namespace detail

// Compares full names while climbing from parent to parent, so a type counts as its own descendant
// and an empty ancestor means the base. The bound of 64 steps ends the walk should parents form a
// loop.
bool type_isa(std::string_view type, std::string_view ancestor) {
    std::string want = full_type_name(ancestor);
    std::string cur = full_type_name(type);
    auto& reg = registry();
    for (int guard = 0; guard < 64 && !cur.empty(); ++guard) {
        if (cur == want) return true;
        auto it = reg.find(cur);
        if (it == reg.end()) {
            // An unknown name is entered on the way and the walk goes on from its inferred parent,
            // so asking about a type can add it to the registry.
            cur = ensure_type(cur).parent;
            continue;
        }
        cur = it->second.parent;
    }
    return false;
}

Error create(std::string_view type, Params params) {
    CreationScope scope;
    auto st = make(type, Error::State::Form::Named);
    for (const auto& [k, v] : params) st->params.set(k, v);
    return Error(std::move(st));
}

Error create(std::string_view type, const Map& params) {
    CreationScope scope;
    auto st = make(type, Error::State::Form::Named);
    for (const auto& [k, v] : params) st->params.set(k, v);
    return Error(std::move(st));
}

Error create(std::string_view type, Map&& params, std::string_view message_template) {
    CreationScope scope;
    auto st = make(type, Error::State::Form::Named);
    // The form stays Named although the error has its own text: render then still picks the
    // parameters by name and can mask them by name.
    st->text = std::string(message_template);
    st->params = std::move(params);
    return Error(std::move(st));
}

Error create(std::string_view type, std::string_view message_template, List args) {
    CreationScope scope;
    auto st = make(type, Error::State::Form::Template);
    st->text = std::string(message_template);
    // A single list is unpacked one level: one argument holding 1 and 2 fills [_1] with 1 and [_2]
    // with 2. The list is copied out first because it lives inside args, which the assignment
    // overwrites.
    if (args.size() == 1 && args[0].is_list()) {
        List inner = args[0].as_list();
        args = std::move(inner);
    }
    st->args = std::move(args);
    return Error(std::move(st));
}

// Raw text is shown exactly as given, with no interpolation, localizing or masking, so brackets
// and tildes in it need no escape.
Error create_raw(std::string_view type, std::string text) {
    CreationScope scope;
    auto st = make(type, Error::State::Form::Raw);
    st->text = std::move(text);
    return Error(std::move(st));
}

Error create_raw(std::string text, const Map& metadata) {
    CreationScope scope;
    auto st = make(BASE_TYPE, Error::State::Form::Raw);
    st->text = std::move(text);
    // The metadata is there for get() and params(); the Raw form does not add it to the message.
    for (const auto& [k, v] : metadata) st->params.set(k, v);
    return Error(std::move(st));
}

// ---- Error ----

const std::string& Error::type() const noexcept { return s_->type; }

bool Error::isa(std::string_view type) const { return type_isa(s_->type, type); }

const Value& Error::get(std::string_view name) const noexcept { return s_->params.get(name); }

// Dropping the cached text makes the next what() show the new value. It also ends the life of a
// pointer what() returned earlier, through this object or a copy.
void Error::set(std::string name, Value value) {
    s_->params.set(std::move(name), std::move(value));
    s_->what_cache.clear();
}

const Map& Error::params() const noexcept { return s_->params; }

// Made on first request and then kept in the shared State, so every copy and every later text
// shows the same identifier.
std::string Error::id() const {
    if (s_->id.empty()) s_->id = new_id();
    return s_->id;
}

void Error::set_id(std::string id) {
    s_->id = std::move(id);
    // The cached text begins with the identifier, so it has to be made again.
    s_->what_cache.clear();
}

std::string Error::render(bool localize, bool with_id) const {
    const TypeInfo& info = ensure_type(s_->type);
    auto fill = [&](std::string_view tmpl, const List& args) {
        // Localizing needs the caller's wish, the process-wide flag, an installed localizer and no
        // localizer call already under way. The last condition stops endless recursion when the
        // localizer itself makes an error and shows it.
        if (localize && LOCALIZE_STRINGS && g_localizer && !g_in_localizer) {
            struct Localizing {
                // Saved before the constructor sets both flags. The destructor puts them back also
                // when the localizer throws, and before the fallback to interpolate below.
                bool prev_creation = IN_EXCEPTION_CREATION;
                Localizing() { g_in_localizer = IN_EXCEPTION_CREATION = true; }
                ~Localizing() {
                    g_in_localizer = false;
                    IN_EXCEPTION_CREATION = prev_creation;
                }
            } scope;
            try {
                return g_localizer(tmpl, args);
            } catch (...) {
                // The message still shows, unlocalized.
            }
        }
        return interpolate(tmpl, args);
    };
    std::string text;
    switch (s_->form) {
        case State::Form::Raw: text = s_->text; break;
        case State::Form::Template: {
            List args;
            args.reserve(s_->args.size());
            // Positional arguments have no names, so masking works on the keys of maps inside
            // them. It happens before fill, so the localizer receives masked values too.
            for (const auto& a : s_->args) args.push_back(masked(info, a));
            text = fill(s_->text, args);
            break;
        }
        case State::Form::Named:
            // Without a declared order a placeholder cannot be matched to a name. Values are cut
            // to excerpts here, since no template has chosen which of them to show and they may be
            // large.
            if (!s_->text.empty() && info.template_params.empty()) {
                // The error's own template, its type's order of parameters
                // unknown: the parameters fill it in the order they were given.
                List args;
                args.reserve(s_->params.size());
                for (const auto& [k, v] : s_->params)
                    args.push_back(Value(is_secret(info, k) ? std::string(SECRET_MASK) : excerpt(v, info)));
                text = fill(s_->text, args);
            } else if (!s_->text.empty() || !info.message_template.empty()) {
                List args;
                // The declared list alone decides the numbering: its first name fills [_1]
                // whatever order the error's own parameters came in, and parameters it does not
                // name stay out of the text.
                for (const auto& name : info.template_params)
                    args.push_back(is_secret(info, name) ? Value(SECRET_MASK) : masked(info, s_->params.get(name)));
                text = fill(s_->text.empty() ? info.message_template : s_->text, args);
            } else {
                // With no template at all the text lists what is there: a Value::WrongKind with a
                // = 1 and b = 2 reads "Value::WrongKind (a: 1, b: 2)", and without parameters just
                // "Value::WrongKind".
                text = short_name(s_->type);
                std::string shown;
                for (const auto& [k, v] : s_->params) {
                    if (!shown.empty()) shown += ", ";
                    shown += k + ": " + (is_secret(info, k) ? std::string(SECRET_MASK) : excerpt(v, info));
                }
                if (!shown.empty()) text += " (" + shown + ")";
            }
            break;
    }
    if (with_id) return "(XID " + id() + ") " + text;
    return text;
}

std::string Error::to_string() const { return render(true, true); }
std::string Error::to_string_no_id() const { return render(true, false); }
std::string Error::to_locale_string() const { return render(true, true); }
std::string Error::to_locale_string_no_id() const { return render(true, false); }
std::string Error::to_en_string() const { return render(false, true); }
std::string Error::to_en_string_no_id() const { return render(false, false); }

const char* Error::what() const noexcept {
    try {
        // A rendered text is never empty, as it starts with the identifier, so an empty cache
        // means it was not made yet or was dropped by a setter. The cache also owns the characters
        // returned.
        if (s_->what_cache.empty()) s_->what_cache = to_string();
        return s_->what_cache.c_str();
    } catch (...) {
        // The type name already exists and needs no allocation, so there is something to return
        // even when rendering fails for lack of memory.
        return s_->type.c_str();
    }
}

const std::string& Error::longmess() const noexcept {
    if (!s_->trace_rendered && !s_->frames.empty()) {
        try {
            s_->trace = Carp::safe_longmess(s_->frames);
        } catch (...) {
            s_->trace.clear();
        }
    }
    // Set after a failure as well, so a trace that cannot be rendered is tried once and stays
    // empty.
    s_->trace_rendered = true;
    return s_->trace;
}

StackTraceSuppressor::StackTraceSuppressor() noexcept { ++g_trace_suppressed; }
StackTraceSuppressor::~StackTraceSuppressor() { --g_trace_suppressed; }
// Returned without a copy or move, which the deleted copy constructor relies on. The caller must
// keep the result in a variable, as a discarded one ends the suppression at once.
StackTraceSuppressor get_stack_trace_suppressor() noexcept { return {}; }

void Error::add_auxiliary_exception(std::exception_ptr e) { s_->aux.push_back(std::move(e)); }

const std::vector<std::exception_ptr>& Error::get_auxiliary_exceptions() const noexcept {
    return s_->aux;
}

// The error number comes in as an argument because building the map may itself change errno; the
// caller reads it right after the failed call.
Map with_system_error(Params head, int err) {
    Map m;
    for (const auto& [k, v] : head) m.set(k, v);
    m.set("error", Value(errno_text(err)));
    m.set("errno", Value(err));
    return m;
}

// ---- text of any error ----

std::string get_string(const std::exception& e) {
    // An Error is rendered afresh instead of through what(), so the text follows the present
    // localizing settings. Other exceptions have no identifier, and both forms give the same text
    // for them.
    if (auto* typed = dynamic_cast<const Error*>(&e)) return typed->to_string();
    return e.what();
}

std::string get_string_no_id(const std::exception& e) {
    if (auto* typed = dynamic_cast<const Error*>(&e)) return typed->to_string_no_id();
    return e.what();
}

namespace {
template <typename F>
std::string from_ptr(const std::exception_ptr& p, F&& f) {
    // A null pointer gives an empty text. Otherwise the exception is rethrown, the only standard
    // way to learn its type, and caught by reference so that the cast to Error still sees the real
    // object.
    if (!p) return {};
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return f(e);
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s ? s : "";
    } catch (...) {
        return "unknown error";
    }
}
}  // namespace

std::string get_string(const std::exception_ptr& e) {
    return from_ptr(e, [](const std::exception& x) { return get_string(x); });
}

std::string get_string_no_id(const std::exception_ptr& e) {
    return from_ptr(e, [](const std::exception& x) { return get_string_no_id(x); });
}

std::string current_error_string(bool with_id) {
    // Outside a catch block this is null, and the result is an empty string.
    auto p = std::current_exception();
    return with_id ? get_string(p) : get_string_no_id(p);
}

// Copies the template in one pass and puts arguments in as they come. Inserted text is not scanned
// again, so brackets in an argument stay literal. "[_1] of ~[[_2]~]" with a and b gives "a of
// [b]".
std::string interpolate(std::string_view tmpl, const List& args) {
    std::string out;
    out.reserve(tmpl.size() + 16);
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        char c = tmpl[i];
        // A tilde escapes only a bracket or another tilde; before other characters, or at the very
        // end, it is kept as ordinary text.
        if (c == '~' && i + 1 < tmpl.size() && (tmpl[i + 1] == '[' || tmpl[i + 1] == ']' || tmpl[i + 1] == '~')) {
            out += tmpl[++i];
            continue;
        }
        if (c == '[' && i + 2 < tmpl.size() && tmpl[i + 1] == '_') {
            std::size_t close = tmpl.find(']', i);
            if (close != std::string_view::npos) {
                std::string_view inner = tmpl.substr(i + 2, close - i - 2);
                if (inner == "*") {
                    for (std::size_t a = 0; a < args.size(); ++a) {
                        if (a) out += ", ";
                        out += param_text(args[a]);
                    }
                    i = close;
                    continue;
                }
                // At most five digits are accepted, so stoul below cannot overflow or throw.
                // Groups such as "[_x]" fail the test and are copied character by character.
                bool digits = !inner.empty() && inner.size() < 6;
                for (char d : inner) digits = digits && d >= '0' && d <= '9';
                if (digits) {
                    std::size_t n = std::stoul(std::string(inner));
                    // A number with no argument, such as [_0] or [_3] with two arguments, is
                    // replaced by nothing. Setting i to the closing bracket lets the loop continue
                    // right after it.
                    if (n >= 1 && n <= args.size()) out += param_text(args[n - 1]);
                    i = close;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

// Passing null removes the localizer, and messages are filled by interpolate again.
void set_localizer(Localizer fn) noexcept { g_localizer = fn; }
Localizer localizer() noexcept { return g_localizer; }

}  // namespace Velora::Exception
