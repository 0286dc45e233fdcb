#pragma once

#include "scene/graph/WESceneValues.h"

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

struct WESceneGraph;

// The live values of a scene: values by (object, property path), and the numbered slots
// that scripts and playheads write.
struct WESceneLive {
    using Key = std::pair<std::int64_t, std::string>;
    // none, number, vector, bool, string; equal when case and payload are.
    using Value = std::variant<std::monostate, double, std::array<double, 4>, bool, std::string>;

    struct Slot {
        // The scripts know the kinds by the codes 1 (number) to 6 (degrees), in this order.
        enum class Kind { number, boolean, vec2, vec3, vec4, degrees };
        std::int64_t object = -1;  // negative: no object
        std::string path;
        Kind kind = Kind::number;
        nlohmann::json raw;                      // null: the slot stands for no scene value
        std::array<double, 4> fill{0, 0, 0, 0};  // the first component stands in for a missing raw value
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

    // Slots beyond the eight of every object.
    static constexpr std::int64_t maxExtraSlots = 65536;
    static constexpr double radiansPerDegree = 0.017453292519943295;

    // How many of a slot's four components its kind uses.
    static std::size_t components(Slot::Kind kind);
    // A slot's value as the scene file and the user properties give it.
    static std::array<double, 4> base(const Slot& slot, const WESceneValues& values);

    // Gives every object of the graph and `reserve` further objects their eight object
    // slots; only on an empty table.
    void addObjects(const WESceneGraph& graph, const WESceneValues& values, std::int64_t reserve);
    // A reserved object taken by a layer made at run time: its object slots follow `json`.
    void assign(std::int64_t object, const nlohmann::json& json, const WESceneValues& values);
    // How many more slots may be added.
    std::int64_t freeSlots() const;
    // Stores `value` unless the components the slot's kind uses are bit for bit the same;
    // whether it stored.
    bool set(std::int64_t slot, const std::array<double, 4>& value);
    // A value scripts wrote into a slot, in the engine's units.
    std::array<double, 4> fromMirror(std::int64_t slot, const std::array<double, 4>& value) const;

    // Stores `value` under (object, path); whether the stored value changed.
    bool write(const Value& value, std::int64_t object, const std::string& path);
    std::optional<std::int64_t> slot(std::int64_t object, const std::string& path) const;
    // Re-derives every slot's base value from its raw JSON and the values; a base that
    // differs bit for bit in the components its kind uses becomes the slot's live value
    // too. The slots whose live value changed, in slot order.
    std::vector<std::int64_t> reseed(const WESceneValues& values);
    // A slot's value as scripts see it.
    std::array<double, 4> mirrored(std::int64_t slot) const;
};

}  // namespace vorlith
