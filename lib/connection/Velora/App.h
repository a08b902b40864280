// Velora::App: the name of the application serving the request.
//
// The product has three user-facing applications, each known under several
// names: the hosting interface, webmail and the server-administration
// interface (Corvinex). The localization handle reads `appname` to tell whether
// a request belongs to Corvinex; the OrbitDeck endpoint sets it before anything
// reads it.
#pragma once

#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Velora::App {

// Accepted names of each family; the first of each is the normalized name.
inline constexpr std::string_view HOSTING_NAME = "velora";            // normalized, display
inline constexpr std::string_view HOSTING_CANONICAL = "vlpanel";      // canonical
inline constexpr std::string_view WEBMAIL_NAME = "webmail";           // normalized, display
inline constexpr std::string_view WEBMAIL_CANONICAL = "vwebmail";     // canonical
inline constexpr std::string_view CVX_NAME = "corvinex";              // normalized; the endpoint's name
inline constexpr std::string_view CVX_SHORT = "cvx";                  // display
inline constexpr std::string_view CVX_CANONICAL = "corvinexd";        // canonical

// The current application name (initially the hosting interface's).
std::string& appname();
// A further process-wide text, initially empty.
std::string& context();

bool is_velora();
bool is_webmail();
bool is_cvx();

// The family's normalized name; raises a plain error for a name of no family.
std::string get_normalized_name();
std::string get_context_display_name();
// The family's canonical name of a value; absent, empty or unknown values come back unchanged.
Value get_canonical_appname(const Value& name);
// Sets appname to the canonical name of the value and returns it.
std::string set_appname(const Value& name);

}  // namespace Velora::App
