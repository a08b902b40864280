/*
 * Loads modules that are already linked into the program: a module registers an initialiser under
 * its name, and loading means running that initialiser once and marking the module's path as
 * loaded. The three loaders share one internal step that reports failure as text; one turns that
 * text into a typed exception, the other two into a warning and a false result. A separate list of
 * required names can be compared with the registrations to find what was not linked in.
 */
#include "Velora/LoadModule.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"

namespace Velora::LoadModule {

constexpr std::string_view PART_FAILED_END = "\": ";

constexpr std::string_view LAZY_FAILED_END = "\": ";

constexpr std::string_view INVALID_NAME_TEMPLATE = "\"[_1]\" is not a valid module name; nothing loaded";

namespace {

// Built on first use, so a registration made during static initialisation finds a constructed map
// whatever the order of the source files.
std::unordered_map<std::string, Initialiser>& initialisers() {
    static std::unordered_map<std::string, Initialiser> reg;
    return reg;
}

// The program's own path, recorded once.
const std::string& runtime_path() {
    static const std::string path = [] {
        char buf[4096];
        // readlink adds no terminating NUL, so the string is built from the returned length; a
        // failure leaves the path empty.
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }();
    return path;
}

// The warning path of the loaders that never raise.
void warn(const std::string& message, bool failure) {
    // Only load failures can be silenced, when the variable is set and the program's path lacks
    // the marker. Warnings about bad names come with `failure` false and are always printed.
    if (failure && std::getenv(std::string(BASE_INSTALL_VARIABLE).c_str()) &&
        runtime_path().find(RUNTIME_MARKER) == std::string::npos)
        return;
    if (Hooks::log_sink() && Utils::module_is_loaded("Velora::Logger")) Hooks::warn(message);
    // Written to stderr even when the log sink has had the message; stdout is flushed first so
    // that earlier output keeps its place before the warning.
    std::string line = Hooks::fallback_line("warn", message);
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Runs the registered initialiser; on failure forgets the table entry and
// returns the failure text.
std::optional<std::string> load(const std::string& name, const std::string& path, const List& args) {
    auto it = initialisers().find(name);
    if (it == initialisers().end()) return std::string(NOT_LINKED_TEXT);
    // Marked before the initialiser runs, so a module that loads itself again stops here.
    Utils::detail::mark_loaded(path);
    try {
        // An empty initialiser is accepted: the module then counts as loaded with nothing run.
        if (it->second) it->second(args);
    } catch (...) {
        // Without this the failed module would pass as loaded, and later calls would skip it
        // instead of trying again.
        Utils::detail::forget(path);
        return Exception::current_error_string(false);
    }
    return std::nullopt;
}

std::string join_args(const List& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        // A reference shows as its kind, as no text of its contents is needed here.
        out += args[i].is_scalar() ? args[i].to_string() : std::string(args[i].kind_name());
    }
    return out;
}

}  // namespace

void register_module(std::string_view name, Initialiser init) {
    // A second registration under the same name replaces the first.
    initialisers()[std::string(name)] = std::move(init);
}

bool is_registered(std::string_view name) { return initialisers().count(std::string(name)) != 0; }

namespace {
std::vector<std::string>& required() {
    static std::vector<std::string> names;
    return names;
}
}  // namespace

void require_module(std::string_view name) {
    auto& names = required();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

// Returns the live list, so a later require_module can invalidate iterators into it.
const std::vector<std::string>& required_modules() { return required(); }

// Tests registration only, not whether the modules were loaded, and keeps the order in which they
// were first required.
std::vector<std::string> missing_required_modules() {
    std::vector<std::string> missing;
    for (const auto& name : required())
        if (!is_registered(name)) missing.push_back(name);
    return missing;
}

std::string load_zeno_module(std::string_view name_in, const List& import_args) {
    std::string name(name_in);
    if (name.find(REFUSED_CHARACTER) != std::string::npos) {
        std::string text(REFUSED_NAME_TEXT);
        text += name;
        text += REFUSED_NAME_END;
        throw Exception::create_raw(INVALID_PARAMETER_TYPE, std::move(text));
    }
    auto path = Utils::module_path(name);
    // A module already loaded returns here, so its import arguments are neither checked nor passed
    // on. The same holds for a module whose initialiser is still running.
    if (path && Utils::detail::path_is_loaded(*path)) return name;
    ErrnoGuard keep;
    if (!Utils::is_valid_module_name(name))
        throw Exception::create(INVALID_PARAMETER_TYPE, INVALID_NAME_TEMPLATE, {name});
    for (const Value& arg : import_args) {
        if (!arg.is_scalar()) {
            std::string text(NOT_PLAIN_TEXT);
            text += join_args(import_args);
            text += NOT_PLAIN_END;
            throw PlainError(text);
        }
    }
    // Using *path relies on the name check above having passed. The failure text travels as the
    // "error" parameter, which load_error_string reads back.
    if (auto failure = load(name, *path, import_args))
        throw Exception::create(LOAD_ERROR_TYPE, {{"module", name}, {"error", *failure}});
    return name;
}

// True only when this call did the loading; an already loaded module gives false, as a failure
// does, but without a warning.
bool lazy_load_module(std::string_view name_in) {
    std::string name(name_in);
    auto path = Utils::module_path(name);
    if (path && Utils::detail::path_is_loaded(*path)) return false;
    if (!Utils::is_valid_module_name(name)) {
        warn(std::string(LAZY_INVALID_TEXT) + name + std::string(LAZY_INVALID_END), false);
        return false;
    }
    if (auto failure = load(name, *path, {})) {
        warn(std::string(LAZY_FAILED_TEXT) + name + std::string(LAZY_FAILED_END) + *failure, true);
        return false;
    }
    return true;
}

bool velora_namespace_module_is_loaded(std::string_view name_part) {
    auto path = Utils::module_path(name_part);
    // The prefix is put before the path of the partial name, while loadmodule marks the path of
    // the full name. The two must agree, or a repeated loadmodule would run the initialiser again.
    return path && Utils::detail::path_is_loaded(std::string(NAMESPACE_PREFIX) + *path);
}

bool loadmodule(std::string_view name_part_in) {
    std::string part(name_part_in);
    if (velora_namespace_module_is_loaded(part)) return true;
    if (part.empty()) {
        warn(std::string(EMPTY_PART_TEXT), false);
        return false;
    }
    if (!Utils::is_valid_module_name(part)) {
        warn(std::string(PART_INVALID_TEXT) + part + std::string(PART_INVALID_END), false);
        return false;
    }
    std::string name = "Velora::" + part;
    if (auto failure = load(name, *Utils::module_path(name), {})) {
        warn(std::string(PART_FAILED_TEXT) + part + std::string(PART_FAILED_END) + *failure, true);
        return false;
    }
    return true;
}

std::string load_error_string(const std::exception& error) {
    if (auto* typed = dynamic_cast<const Exception::Error*>(&error)) {
        // For a load error the underlying failure text is preferred; when it is missing or empty,
        // the error's own full text is used.
        if (typed->isa(LOAD_ERROR_CLASS) && typed->get("error").truthy()) return typed->get("error").to_string();
        return typed->to_string();
    }
    return error.what();
}

std::string load_error_string(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        // Rethrowing is how the stored exception's type is recovered; one not derived from
        // std::exception goes to the general text function.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return load_error_string(e);
    } catch (...) {
        return Exception::get_string(error);
    }
}

}  // namespace Velora::LoadModule
