// Corvinex::ACLS: the privileges of the administrator the process works for.
//
// Interim layer: the superuser account holds the full privilege `all`, every
// other user nothing (the privilege catalogue and the reseller store come
// later). When the request was authenticated by an API token
// (CVX_API_TOKEN_NAME), the set is narrowed by that token's privilege filter;
// a token the user's store does not know leaves no privilege at all. The full
// module replaces these bodies; the names and signatures stay.
#pragma once

#include <string_view>

#include "Velora/Value.h"

namespace Corvinex::ACLS {

// The superuser account.
inline constexpr std::string_view SUPERUSER = "root";

// The privilege set (privilege name to 0 or 1); empty until initialised.
Velora::Map& ACL();
// Every known privilege at its default (the module's `default` map).
Velora::Map& defaults();

// Builds the set from REMOTE_USER (and CVX_API_TOKEN_NAME) unless it is already
// non-empty. Returns 1 when it found or built a set for a user; absent when
// there is no user.
Velora::Value init_acls();
bool acls_are_initialized();
// Whether the set grants `all`. Does not initialise the set.
bool hasroot();
// Empties the set and clears the initialised flag; returns 1.
int clear_acls();

}  // namespace Corvinex::ACLS
