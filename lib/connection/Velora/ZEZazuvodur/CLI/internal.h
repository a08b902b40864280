// Velora::ZEZazuvodur::CLI internals, for the module and its tests.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/SafeFile/LockedFile.h"
#include "Velora/ZEZazuvodur/CLI.h"

namespace Velora::ZEZazuvodur::CLI {

// Internal steps, reachable for the service's own tests.
namespace detail {

// Sets an environment variable for a scope; gives back its earlier value or absence.
class EnvOverride {
public:
    EnvOverride(const char* name, const std::string& value);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Writes to standard error after what standard output holds.
void _err(std::string_view text);

bool _is_connected();
Value _load_connection_state();
void _save_connection_state(const Value& state);
void _clear_connection_state();
int _fail(std::string_view message);
int _cmd_status(const Args& args);
int _cmd_generate_link(const Args& args);
int _cmd_disconnect(const Args& args);
std::string _connection_description(const Value& connection_type);
void _revoke_api_token(const std::string& name);
// Makes the state directory 0700 and takes the workflow lock (raises LOCK_FAILED).
SafeFile::LockedFile _take_workflow_lock();

// The accepting half (CLI/Accept.cpp).
// Creates the token with one privilege per scope entry; returns its secret.
std::string _create_api_token(const std::string& name, const Value& scope);
// Revokes TOKEN_NAME and raises `error` again, or a text naming both failures.
[[noreturn]] void _revoke_after_accept_failure(const std::exception_ptr& error);
// Never raises: a failure is a warning on standard error.
void _revoke_superseded_legacy_token();
std::string _account_from_claims(const Value& claims);
// Written to standard error when the legacy token stays: LEAD, name, MIDDLE, name, REASON, error, END.
inline constexpr std::string_view LEGACY_REVOKE_FAILED_LEAD =
    "The server is connected to OrbitDeck, but the system could not revoke ";
inline constexpr std::string_view LEGACY_REVOKE_FAILED_MIDDLE =
    ", the superseded API token, which still works: revoke it yourself via the list of API tokens, named ";
inline constexpr std::string_view LEGACY_REVOKE_FAILED_REASON = " (";
inline constexpr std::string_view LEGACY_REVOKE_FAILED_END = ")\n";
}  // namespace detail

}  // namespace Velora::ZEZazuvodur::CLI
