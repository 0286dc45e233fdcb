// Feeds arbitrary bytes as project.json. Reading never fails loudly; whatever properties
// come out must give web values that read back as strict JSON.

#include "core/we/WEJSON.h"
#include "core/we/WEProject.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto project = vorlith::WEProject::decode(std::span<const std::uint8_t>(data, size));
    if (!project) return 0;
    std::map<std::string, vorlith::WEValue> values;
    for (const auto& property : project->properties) {
        values.insert_or_assign(property.id, property.defaultValue);
        if (std::holds_alternative<vorlith::WEProperty::Combo>(property.kind) &&
            std::get<vorlith::WEProperty::Combo>(property.kind).options.empty()) {
            std::abort();
        }
    }
    if (project->workshopID && (project->workshopID->empty() || project->workshopID->size() > 20)) std::abort();
    const std::string text = vorlith::WEProject::userPropertiesJSON(values);
    if (!vorlith::WEJSON::object(std::string_view(text))) std::abort();
    return 0;
}
