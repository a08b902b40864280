// Velora::Exception internals, for the module and its tests.
#pragma once

namespace Velora::Exception::detail {

// While one of these is alive, create takes type names nobody registered (for
// tests of the nearest-ancestor rule) in builds that otherwise refuse them.
class UndeclaredTypesAllowed {
public:
    UndeclaredTypesAllowed() noexcept;
    ~UndeclaredTypesAllowed();
    UndeclaredTypesAllowed(const UndeclaredTypesAllowed&) = delete;
    UndeclaredTypesAllowed& operator=(const UndeclaredTypesAllowed&) = delete;
};

}  // namespace Velora::Exception::detail
