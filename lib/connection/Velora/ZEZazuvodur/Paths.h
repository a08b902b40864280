// Velora::ZEZazuvodur::Paths: where the OrbitDeck connection service keeps its files.
//
// Each location is a path of the product's layout placed under the
// installation root (Velora::ConfigFiles::under_root); the functions give the
// path to use, the `layout` constants the path relative to the root.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace Velora::ZEZazuvodur::Paths {

namespace layout {
// The state directory: always made or re-moded to exactly 0700 before a file in it is written.
inline constexpr std::string_view DIR = "/var/corvinex/orbit-deck";
// The recorded connection (a JSON object, mode 0600); present exactly while connected by handshake.
inline constexpr std::string_view CONNECTION_FILE = "/var/corvinex/orbit-deck/connection.json";
// The workflow lock taken by disconnect and accept (mode 0600).
inline constexpr std::string_view LOCK_FILE = "/var/corvinex/orbit-deck/transition.lock";
// The pending connect challenge (a JSON object, mode 0600).
inline constexpr std::string_view CHALLENGE_FILE = "/var/corvinex/orbit-deck/challenge.json";
// Reserved for the server's identifier; nothing here reads or writes it.
inline constexpr std::string_view SERVER_UUID_FILE = "/var/corvinex/orbit-deck/server.uuid";
}  // namespace layout

// The mode of every file in the state directory.
inline constexpr mode_t STATE_FILE_MODE = 0600;

std::string DIR();
std::string CONNECTION_FILE();
std::string LOCK_FILE();
std::string CHALLENGE_FILE();
std::string SERVER_UUID_FILE();

}  // namespace Velora::ZEZazuvodur::Paths
