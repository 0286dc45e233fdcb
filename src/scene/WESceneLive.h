#pragma once

#include "scene/WESceneValues.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorlith {

// The live values of a scene: values by (object, property path), and the numbered slots
// that scripts and playheads write.
struct WESceneLive {
    using Key = std::pair<std::int64_t, std::string>;
    // none, number, vector, bool, string; equal when case and payload are.
    using Value = std::variant<std::monostate, double, std::array<double, 4>, bool, std::string>;

    struct Slot {
        enum class Kind { number, boolean, vec2, vec3, vec4, degrees };
        std::int64_t object = -1;  // negative: no object
        std::string path;
        Kind kind = Kind::number;
        nlohmann::json raw;
        std::array<double, 4> fill{0, 0, 0, 0};
    };

    std::map<Key, Value> values;
    std::vector<Slot> slots;
    std::vector<std::array<double, 4>> numbers;
    std::vector<std::array<double, 4>> bases;
    std::map<Key, std::int64_t> slotIndex;
    std::int64_t objectCount = 0;

    // An object's fields that have live slots, with their kinds, in slot-making order;
    // "visible" is index 6.
    struct Field {
        const char* name;
        Slot::Kind kind;
    };
    static const std::array<Field, 8> objectFields;
    static constexpr std::size_t visibleField = 6;
    // Degree slots hold radians; scripts see degrees.
    static constexpr double degreesPerRadian = 57.29577951308232;

    // How many of a slot's four components its kind uses.
    static std::size_t components(Slot::Kind kind);

    // Stores `value` under (object, path); whether the stored value changed.
    bool write(const Value& value, std::int64_t object, const std::string& path);
    std::optional<std::int64_t> slot(std::int64_t object, const std::string& path) const;
    // Re-derives every slot's base value from its raw JSON and the values; a base that
    // differs in the components its kind uses becomes the slot's live value too. The slots
    // whose live value changed, in slot order.
    std::vector<std::int64_t> reseed(const WESceneValues& values);
    // A slot's value as scripts see it.
    std::array<double, 4> mirrored(std::int64_t slot) const;
};

}  // namespace vorlith
