/*
 * Holds the builder's two text helpers, which need no builder state: one names an object for
 * messages, the other turns a text object's bound value into the string to show.
 */
#include "scene/draw/WESceneDrawBuilder.h"

#include "core/we/WEValue.h"

namespace vorlith {

std::string WESceneDrawBuilder::label(const WESceneGraph::Object& object) {
    return (object.name.empty() ? std::string("?") : object.name) + " (id " +
           (object.id ? std::to_string(*object.id) : std::string("?")) + ")";
}

std::optional<std::string> WESceneDrawBuilder::text(const nlohmann::json* value, const WESceneValues& values,
                                                    const std::set<std::string>& labels) {
    if (value != nullptr && value->is_object()) {
        if (const auto* user = sceneMember(*value, "user")) {
            // Checked before resolving, because a condition object would resolve to a Boolean, and
            // a property listed in `labels` would otherwise supply its value as text.
            if (user->is_object()) return std::nullopt;
            if (user->is_string() && labels.contains(user->get<std::string>())) return std::nullopt;
        }
    }
    const auto resolved = values.resolve(value);
    if (!resolved) return std::nullopt;
    if (resolved->is_string()) return WESceneTextLayout::clean(resolved->get_ref<const std::string&>());
    if (resolved->is_number()) return WEValue::numberText(resolved->get<double>());
    return std::nullopt;
}

}  // namespace vorlith
