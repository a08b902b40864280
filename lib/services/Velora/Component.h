// Velora::Component: the registry of optional components.
//
// A component is declared by a root-owned JSON manifest in COMPONENTS_DIR,
// `<name>.json`, holding {"configured": true|false}. The registry reads them
// once, at `init`. Loaded by name as MODULE_NAME.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Velora::Component {

inline constexpr std::string_view MODULE_NAME = "Velora::Component";
inline constexpr std::string_view COMPONENTS_DIR = "/etc/velora/components";

class Registry {
public:
    // Component name to its manifest.
    Map get_components() const { return components_; }
    // Component name to 1 when it is configured, else 0, for each name asked.
    Map get_component_configured_status(const List& names) const;

private:
    friend std::shared_ptr<Registry> init();
    Map components_;
};

// Registers the module with the loader (from the services layer's start-up).
void register_module();

// A new registry read from the manifests. Raises a plain error for a manifest
// that is not a regular root-owned file holding a JSON map.
std::shared_ptr<Registry> init();
// The component directory under the installation root.
std::string components_dir();

}  // namespace Velora::Component
