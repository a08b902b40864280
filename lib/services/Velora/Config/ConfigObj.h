// Velora::Config::ConfigObj: the configuration plugins declare.
//
// A plugin declares itself in a root-owned JSON manifest in PLUGINS_DIR:
//   {"name": "<software>", "hooks": {"<hook>": <answer>, ...}}
// (`name` defaults to the file's base name). No plugin code runs: `call_all`
// gathers the declared answers of one hook.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Velora::Config {

class ConfigObj {
public:
    static constexpr std::string_view PLUGINS_DIR = "/var/velora/plugins";

    // `new`: reads the manifests. Raises a plain error for a manifest that is
    // not a regular root-owned file holding a JSON map.
    static std::unique_ptr<ConfigObj> create();

    // Software name to its answer for `hook`; absent when no plugin answers.
    // Two manifests of one software with list answers have them joined.
    Value call_all(std::string_view hook) const;

    // The plugin directory under the installation root.
    static std::string plugins_dir();

private:
    ConfigObj() = default;
    Map manifests_;  // software name to its hooks
};

}  // namespace Velora::Config
