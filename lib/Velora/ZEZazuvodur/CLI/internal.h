// Velora::ZEZazuvodur::CLI internals, for the module and its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/ZEZazuvodur/CLI.h"

namespace Velora::ZEZazuvodur::CLI {

// Internal steps, reachable for the service's own tests.
namespace detail {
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
}  // namespace detail

}  // namespace Velora::ZEZazuvodur::CLI
