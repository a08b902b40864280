// Corvinex::ACLS internals, for the module and its tests.
#pragma once

#include "Corvinex/ACLS.h"

namespace Corvinex::ACLS::detail {

// The writable forms of ACL() and defaults(), for this module alone.
Velora::Map& mutable_acl();
Velora::Map& mutable_defaults();

// Forgets the process-wide state: set, defaults, dynamic lists, registration
// and the catalogue's additional privileges.
void _reset_all();

// The lists as [enabled map, disabled map] of plain values (the cache's form),
// and one map back (dropping, with a warning, what is not a valid item).
Velora::Value dynamic_lists_to_value(const DynamicAclMap& enabled, const DynamicAclMap& disabled);
DynamicAclMap dynamic_map_from_value(const Velora::Value& map);

}  // namespace Corvinex::ACLS::detail
