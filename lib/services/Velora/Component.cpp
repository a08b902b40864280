#include "Velora/Component.h"

#include "Velora/Config/RootOwned.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Exception.h"
#include "Velora/LoadModule.h"

namespace Velora::Component {

void register_module() {
    // Nothing to install: loading only makes the registry available by name.
    LoadModule::register_module(MODULE_NAME, [](const List&) {});
}

std::string components_dir() { return ConfigFiles::under_root(COMPONENTS_DIR); }

std::shared_ptr<Registry> init() {
    auto reg = std::make_shared<Registry>();
    std::string dir = components_dir();
    for (const auto& entry : Config::RootOwned::json_entries(dir)) {
        auto file = Config::RootOwned::read_json(dir + "/" + entry);
        if (file.status == Config::RootOwned::Status::Missing) continue;
        if (file.status == Config::RootOwned::Status::Refused)
            throw PlainError("A component manifest cannot be read: " + file.reason);
        if (!file.value.is_map()) throw PlainError("A component manifest is not a map: " + dir + "/" + entry);
        reg->components_.set(entry.substr(0, entry.size() - 5), file.value);
    }
    return reg;
}

Map Registry::get_component_configured_status(const List& names) const {
    Map out;
    for (const auto& n : names) {
        std::string name = n.to_string();
        out.set(name, components_.get(name).get("configured").truthy() ? 1 : 0);
    }
    return out;
}

}  // namespace Velora::Component
