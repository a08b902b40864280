// Velora::LoadModule: loading optional modules by name, once per process.
//
// "Loading" a module means running the initialiser it registered under its
// name; only modules registered in the program can be loaded. A module of
// lib/ registers from a function that its layer's start-up calls
// (Velora::Start), never from a static initialiser, which the static link
// drops along with an object file that nothing references. The program's
// start-up also names the modules it will load (`require_module`); the
// self-test (--bincheck) fails when one of them was never registered.
//
// No module name ever reaches dlopen or a path.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Errors/System.h"
#include "Velora/LoadModule/Utils.h"
#include "Velora/Value.h"

namespace Velora::LoadModule {

// The initialiser runs once, on the first load, with the import arguments.
using Initialiser = std::function<void(const List& import_args)>;

void register_module(std::string_view name, Initialiser init);
// Registration from a static initialiser, for objects linked into a program
// directly (tests); never for a module of lib/.
struct Registration {
    Registration(std::string_view name, Initialiser init) { register_module(name, std::move(init)); }
};
bool is_registered(std::string_view name);

// Names a module the program loads by name (recorded once).
void require_module(std::string_view name);
// The required modules, in the order first required.
const std::vector<std::string>& required_modules();
// The required modules that nobody registered.
std::vector<std::string> missing_required_modules();

// The character refused anywhere in a name given to load_zeno_module.
inline constexpr char REFUSED_CHARACTER = '/';
// The type of a failed load, and its parameters "module" and "error".
inline constexpr Exception::Type LOAD_ERROR_TYPE = Errors::MODULE_LOAD;
inline constexpr std::string_view LOAD_ERROR_CLASS = "Velora::Exception::ModuleLoadError";
inline constexpr Exception::Type INVALID_PARAMETER_TYPE = Errors::INVALID_PARAMETER;
// The failure text of a name that no linked module registered.
inline constexpr std::string_view NOT_LINKED_TEXT = "no module of that name is linked into this program";
// The product's own namespace, as a table-path prefix (loadmodule).
inline constexpr std::string_view NAMESPACE_PREFIX = "Velora/";

// Loads the module (first time only) and returns its name. Raises
// InvalidParameter for a refused or invalid name, a PlainError for an import
// argument that is not a plain value, and ModuleLoadError when the module is
// not linked or its initialiser fails.
std::string load_zeno_module(std::string_view name, const List& import_args = {});

// True when it loaded the module now; false when it was loaded already or
// could not be loaded (reported as a warning, never raised).
bool lazy_load_module(std::string_view name);

// True when the module "Velora::<name_part>" is or could be loaded; failures
// are reported as warnings.
bool loadmodule(std::string_view name_part);
bool velora_namespace_module_is_loaded(std::string_view name_part);

// The plain text of a load error: a ModuleLoadError gives its failure text.
std::string load_error_string(const std::exception& error);
std::string load_error_string(const std::exception_ptr& error);

using Utils::is_valid_module_name;
using Utils::module_is_loaded;

// Texts of the errors and warnings (the name goes between the two parts).
inline constexpr std::string_view REFUSED_NAME_TEXT = "A module name may not contain a slash; refused: \"";
inline constexpr std::string_view REFUSED_NAME_END = "\"";
inline constexpr std::string_view NOT_PLAIN_TEXT = "Module import arguments must be plain: \"";
inline constexpr std::string_view NOT_PLAIN_END = "\"";
inline constexpr std::string_view LAZY_INVALID_TEXT = "Refused to load a module, invalid name: \"";
inline constexpr std::string_view LAZY_INVALID_END = "\"";
inline constexpr std::string_view LAZY_FAILED_TEXT = "A module loaded on demand failed to load: \"";
inline constexpr std::string_view EMPTY_PART_TEXT = "A Velora module name part is required";
inline constexpr std::string_view PART_INVALID_TEXT = "Invalid module name \"";
inline constexpr std::string_view PART_INVALID_END = "\"; nothing was loaded";
inline constexpr std::string_view PART_FAILED_TEXT = "Cannot load module: \"";

// Load failures during a base installation stay silent unless the program
// runs from the product's runtime tree (its path holds this marker).
inline constexpr std::string_view BASE_INSTALL_VARIABLE = "VELORA_BASE_INSTALL";
inline constexpr std::string_view RUNTIME_MARKER = "/corvinex/runtime";

}  // namespace Velora::LoadModule
