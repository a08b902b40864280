// Velora::Exception: the exception factory and the typed error it makes.
//
// Every typed error is one C++ class, Velora::Exception::Error, carrying a type
// name, named parameters (or a message template with arguments) and an
// identifier. Type names form a hierarchy rooted at "Velora::Exception"; `isa`
// walks it. A type is known by its full name ("Velora::Exception::IO::FileOpenError")
// or its short one ("IO::FileOpenError"); a type nobody registered takes the
// nearest registered ancestor of its name as parent.
//
// Plain error texts (what low-level code raises) are Velora::PlainError.
// get_string / get_string_no_id turn either into text.
#pragma once

#include <exception>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Velora/Value.h"

namespace Velora {

// A plain error text.
class PlainError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace Exception {

inline constexpr std::string_view BASE_TYPE = "Velora::Exception";

// Process-wide flags. LOCALIZE_STRINGS starts 1; while it is 0 no message goes
// through the localizer. IN_EXCEPTION_CREATION is true while an exception is
// being built, and while its message is being localized (messages are made
// when first shown); the localization handle, finding itself re-entered then,
// sets LOCALIZE_STRINGS to 0 for good. A localizer that raises, or that is
// re-entered through an error of its own, gives way to the plain interpolator.
extern bool LOCALIZE_STRINGS;
extern bool IN_EXCEPTION_CREATION;

class Error : public std::exception {
public:
    // Full type name, e.g. "Velora::Exception::IO::FileOpenError".
    const std::string& type() const noexcept;
    // Whether this error is of the type or one of its descendants.
    bool isa(std::string_view type) const;

    const Value& get(std::string_view name) const noexcept;
    void set(std::string name, Value value);
    const Map& params() const noexcept;

    std::string id() const;
    void set_id(std::string id);

    // Texts. The plain forms carry the identifier; *_no_id leave it out.
    // to_string follows LOCALIZE_STRINGS; to_en_string never localizes.
    std::string to_string() const;
    std::string to_string_no_id() const;
    std::string to_locale_string() const;
    std::string to_locale_string_no_id() const;
    std::string to_en_string() const;
    std::string to_en_string_no_id() const;
    std::string get_string_no_id() const { return to_string_no_id(); }
    const char* what() const noexcept override;

    // The creation trace, one line per calling frame (Velora::Carp's layout),
    // rendered on first use; empty when none was taken.
    const std::string& longmess() const noexcept;

    void add_auxiliary_exception(std::exception_ptr e);
    const std::vector<std::exception_ptr>& get_auxiliary_exceptions() const noexcept;

    // Conveniences for the HTTP error types (their parameters of those names).
    Value status() const { return get("status"); }
    Value reason() const { return get("reason"); }
    Value content() const { return get("content"); }

    struct State;
    explicit Error(std::shared_ptr<State> state) noexcept : s_(std::move(state)) {}

private:
    std::string render(bool localize, bool with_id) const;
    std::shared_ptr<State> s_;
};

using Params = std::initializer_list<std::pair<std::string, Value>>;

// A declared error type: its name and its parent's name. Each layer declares
// its types once, as constants of this kind in its Velora/Errors/ header, and
// registers them (with their message templates) from its start-up function.
// A constant stands wherever a type name is taken.
struct Type {
    std::string_view name;
    std::string_view parent;
    constexpr operator std::string_view() const noexcept { return name; }
};

// Registers a type. `message_template` (optional) is a bracket-notation text
// whose [_1], [_2]... are filled from the parameters named in `template_params`,
// in order; without one the error renders as its type and its parameters, each
// cut to a short excerpt (a few hundred bytes, four levels of lists and maps).
// Parameters named in `secret_params` never reach any text.
void register_type(std::string_view type, std::string_view parent,
                   std::string_view message_template = {},
                   std::vector<std::string> template_params = {},
                   std::vector<std::string> secret_params = {});
void register_type(const Type& type, std::string_view message_template = {},
                   std::vector<std::string> template_params = {},
                   std::vector<std::string> secret_params = {});
// Runs `registrar` (a layer's function of register_type calls) when the
// registry is first consulted or changed, in the order given; a layer's start
// names it here so that a process that makes no error pays nothing for it.
void register_types_on_first_use(void (*registrar)());
bool type_isa(std::string_view type, std::string_view ancestor);
// The full name of a type name ("IO" -> "Velora::Exception::IO").
std::string full_type_name(std::string_view type);

// In builds without NDEBUG, every create refuses (with a PlainError) a type
// name that nobody registered; otherwise such a type takes the nearest
// registered ancestor of its name as parent.

// create(type, named parameters).
Error create(std::string_view type, Params params);
Error create(std::string_view type, const Map& params);
// Named parameters taken over whole (a large one is not copied), shown through
// the given template instead of the type's when it is not empty; the type's
// parameter order fills it, or, while the type has none (its layer not
// started), the order of `params`.
Error create(std::string_view type, Map&& params, std::string_view message_template);
// create(type, message template, positional arguments); a single list argument
// is the argument list itself. With BASE_TYPE as type: the base type.
Error create(std::string_view type, std::string_view message_template, List args = {});
// create_raw(type, literal text).
Error create_raw(std::string_view type, std::string text);
// create_raw on the base type: a literal text and a map of further named values.
Error create_raw(std::string text, const Map& metadata);

// While one of these is alive, errors are created without a trace (for code
// that makes and discards many errors).
class StackTraceSuppressor {
public:
    StackTraceSuppressor() noexcept;
    ~StackTraceSuppressor();
    StackTraceSuppressor(const StackTraceSuppressor&) = delete;
    StackTraceSuppressor& operator=(const StackTraceSuppressor&) = delete;
};
[[nodiscard]] StackTraceSuppressor get_stack_trace_suppressor() noexcept;

// Named parameters of a file or system error: `head` followed by the system
// error's text under "error" and its number under "errno".
Map with_system_error(Params head, int err);

// Text of any error value. Also usable inside catch(...) via the exception_ptr form.
std::string get_string(const std::exception& e);
std::string get_string(const std::exception_ptr& e);
std::string get_string_no_id(const std::exception& e);
std::string get_string_no_id(const std::exception_ptr& e);
// The text of the exception being handled (inside a catch block).
std::string current_error_string(bool with_id = false);

// The plain interpolator of bracket-notation texts: [_N] takes the N-th
// argument, [_*] all of them joined by ", "; ~[ ~] ~~ are literal brackets and
// tilde; any other bracket group stays as written.
std::string interpolate(std::string_view tmpl, const List& args);

// Hook of the localization layer: turns a phrase and its arguments into the
// user's language. Until one is installed, `interpolate` serves.
using Localizer = std::string (*)(std::string_view phrase, const List& args);
void set_localizer(Localizer fn) noexcept;
Localizer localizer() noexcept;

// The text shown in place of a secret parameter.
inline constexpr std::string_view SECRET_MASK = "********";
// Whether a parameter name holds a secret for every type: the one rule of
// Velora::Carp::is_sensitive_key (a sensitive word anywhere in it, any case).
bool is_secret_param_name(std::string_view name) noexcept;

}  // namespace Exception
}  // namespace Velora
