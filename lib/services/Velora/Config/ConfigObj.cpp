#include "Velora/Config/ConfigObj.h"

#include "Velora/Config/RootOwned.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Exception.h"

namespace Velora::Config {

std::string ConfigObj::plugins_dir() { return ConfigFiles::under_root(PLUGINS_DIR); }

std::unique_ptr<ConfigObj> ConfigObj::create() {
    std::unique_ptr<ConfigObj> obj(new ConfigObj());
    std::string dir = plugins_dir();
    for (const auto& entry : RootOwned::json_entries(dir)) {
        auto file = RootOwned::read_json(dir + "/" + entry);
        if (file.status == RootOwned::Status::Missing) continue;  // gone since the listing
        if (file.status == RootOwned::Status::Refused)
            throw PlainError("A plugin manifest cannot be read: " + file.reason);
        if (!file.value.is_map()) throw PlainError("A plugin manifest is not a map: " + dir + "/" + entry);
        std::string name = file.value.get("name").is_string() ? file.value.get("name").as_string()
                                                               : entry.substr(0, entry.size() - 5);
        const Value& hooks = file.value.get("hooks");
        if (!hooks.is_map()) continue;
        Value& have = obj->manifests_[name];
        if (!have.is_map()) have = Value(Map{});
        for (const auto& [hook, answer] : hooks.as_map()) {
            Value* before = have.as_map().find(hook);
            if (before && before->is_list() && answer.is_list()) {
                for (const auto& item : answer.as_list()) before->as_list().push_back(item);
            } else {
                have.set(hook, answer.clone());
            }
        }
    }
    return obj;
}

Value ConfigObj::call_all(std::string_view hook) const {
    Map out;
    for (const auto& [name, hooks] : manifests_) {
        const Value& answer = hooks.get(hook);
        if (answer.is_defined()) out.set(name, answer);
    }
    if (out.empty()) return {};
    return Value(std::move(out));
}

}  // namespace Velora::Config
