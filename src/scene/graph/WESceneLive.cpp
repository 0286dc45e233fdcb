/*
 * Keeps a scene's live values in two stores: a map by object and path, and a table of numbered
 * slots. Each slot has its raw JSON, a base value derived from that JSON and the user properties,
 * and a live number that scripts may change; the three lists share one index. Object slots must be
 * made first, on an empty table, because their numbers are computed as eight per object instead of
 * being looked up. After a property changes, reseed moves just the slots whose base moved, so
 * other script changes survive.
 */
#include "scene/graph/WESceneLive.h"

#include "scene/graph/WESceneGraph.h"

#include <algorithm>
#include <bit>

namespace vorlith {

bool WESceneLive::write(const Value& value, std::int64_t object, const std::string& path) {
    auto [found, added] = values.try_emplace(Key{object, path}, value);
    if (added) return true;
    // Values of different types are unequal, so true replacing 1.0 is a change. A stored NaN never
    // equals itself, so writing it again also reports one.
    if (found->second == value) return false;
    found->second = value;
    return true;
}

// An object field is found by arithmetic: "visible" of object 2 is 8 × 2 + 6 = 22. Other paths,
// and objects past the count, go through the index.
std::optional<std::int64_t> WESceneLive::slot(std::int64_t object, const std::string& path) const {
    if (object >= 0 && object < objectCount) {
        for (std::size_t row = 0; row < objectFields.size(); ++row)
            if (path == objectFields[row].name) return 8 * object + static_cast<std::int64_t>(row);
    }
    const auto found = slotIndex.find(Key{object, path});
    if (found == slotIndex.end()) return std::nullopt;
    return found->second;
}

// The position here is part of the slot number and also picks the default in addObjects, so the
// order must not change on its own.
const std::array<WESceneLive::Field, 8> WESceneLive::objectFields = {{
    {"origin", Slot::Kind::vec3},
    {"scale", Slot::Kind::vec3},
    {"angles", Slot::Kind::degrees},
    {"alpha", Slot::Kind::number},
    {"color", Slot::Kind::vec3},
    {"brightness", Slot::Kind::number},
    {"visible", Slot::Kind::boolean},
    {"parallaxDepth", Slot::Kind::vec2},
}};

std::size_t WESceneLive::components(Slot::Kind kind) {
    switch (kind) {
        case Slot::Kind::number:
        case Slot::Kind::boolean: return 1;
        case Slot::Kind::vec2: return 2;
        case Slot::Kind::vec3:
        case Slot::Kind::degrees: return 3;
        case Slot::Kind::vec4: return 4;
    }
    return 4;
}

namespace {

// Bit for bit, so that a NaN equals the same NaN and 0.0 differs from -0.0.
bool sameBits(const std::array<double, 4>& a, const std::array<double, 4>& b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
    return true;
}

}  // namespace

// A number or boolean is spread over all four components, so 3 gives {3, 3, 3, 3}, while a vector
// leaves the components past its kind at zero. Angles are taken as written, already in radians.
std::array<double, 4> WESceneLive::base(const Slot& slot, const WESceneValues& values) {
    const nlohmann::json* raw = slot.raw.is_null() ? nullptr : &slot.raw;
    const double fill = slot.fill[0];
    std::array<double, 4> value{0, 0, 0, 0};
    switch (slot.kind) {
        case Slot::Kind::number: {
            const auto found = values.numbers(raw);
            value.fill(found && !found->empty() ? found->front() : fill);
            break;
        }
        case Slot::Kind::boolean: value.fill(values.boolean(raw).value_or(fill != 0) ? 1.0 : 0.0); break;
        case Slot::Kind::vec2:
        case Slot::Kind::vec3:
        case Slot::Kind::vec4:
        case Slot::Kind::degrees: {
            const std::vector<double> found = values.vector(raw, components(slot.kind), fill);
            std::copy(found.begin(), found.end(), value.begin());
            break;
        }
    }
    return value;
}

void WESceneLive::addObjects(const WESceneGraph& graph, const WESceneValues& values, std::int64_t reserve) {
    if (!slots.empty()) return;
    // Defaults in the order of objectFields: origin and angles are 0, the rest 1, so an object
    // that says nothing is shown, opaque and unscaled.
    static constexpr std::array<double, 8> fills = {0, 1, 0, 1, 1, 1, 1, 1};
    // Three objects with a reserve of 16 make 19 objects and 152 slots.
    const auto count = static_cast<std::int64_t>(graph.objects.size()) + std::max<std::int64_t>(0, reserve);
    for (std::int64_t i = 0; i < count; ++i) {
        const nlohmann::json* json = i < static_cast<std::int64_t>(graph.objects.size())
                                         ? &graph.objects[static_cast<std::size_t>(i)].json
                                         : nullptr;
        for (std::size_t row = 0; row < objectFields.size(); ++row) {
            const nlohmann::json* raw = json ? sceneMember(*json, objectFields[row].name) : nullptr;
            // The slot holds its own copy of the JSON, because reseed reads it again without the
            // graph.
            Slot slot{i,
                      objectFields[row].name,
                      objectFields[row].kind,
                      raw ? *raw : nlohmann::json(),
                      {fills[row], 0, 0, 0}};
            const auto value = base(slot, values);
            slots.push_back(std::move(slot));
            numbers.push_back(value);
            bases.push_back(value);
        }
    }
    objectCount = count;
}

// A field absent from the JSON returns to its default, as its raw value is cleared and the fill
// kept. Live values are overwritten too, including any a script had set.
void WESceneLive::assign(std::int64_t object, const nlohmann::json& json, const WESceneValues& values) {
    if (object < 0 || object >= objectCount) return;
    for (std::size_t row = 0; row < objectFields.size(); ++row) {
        const auto k = static_cast<std::size_t>(8 * object) + row;
        const nlohmann::json* raw = sceneMember(json, objectFields[row].name);
        slots[k].raw = raw ? *raw : nlohmann::json();
        bases[k] = numbers[k] = base(slots[k], values);
    }
}

std::int64_t WESceneLive::freeSlots() const {
    // The object slots cancel out, so just the extra ones use up the allowance.
    return maxExtraSlots + 8 * objectCount - static_cast<std::int64_t>(slots.size());
}

bool WESceneLive::set(std::int64_t slot, const std::array<double, 4>& value) {
    auto& stored = numbers[static_cast<std::size_t>(slot)];
    if (sameBits(stored, value, components(slots[static_cast<std::size_t>(slot)].kind))) return false;
    // All four components are stored though just the used ones were compared.
    stored = value;
    return true;
}

std::vector<std::int64_t> WESceneLive::reseed(const WESceneValues& values) {
    std::vector<std::int64_t> changed;
    // Slots added without numbers of their own start from zeros here.
    bases.resize(slots.size(), {0, 0, 0, 0});
    numbers.resize(slots.size(), {0, 0, 0, 0});
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const std::array<double, 4> value = base(slots[k], values);
        // The comparison is with the old base, not the live number. If a script moved a slot from
        // 5 to 9 and its base is still 5, the 9 stays.
        if (sameBits(value, bases[k], components(slots[k].kind))) continue;
        bases[k] = value;
        // A live number that already equals the new base is not reported.
        if (set(static_cast<std::int64_t>(k), value)) changed.push_back(static_cast<std::int64_t>(k));
    }
    return changed;
}

// Undoes mirrored, so 180 in an angle slot becomes pi; other kinds pass through unchanged.
std::array<double, 4> WESceneLive::fromMirror(std::int64_t slot, const std::array<double, 4>& value) const {
    std::array<double, 4> converted = value;
    if (slots[static_cast<std::size_t>(slot)].kind == Slot::Kind::degrees) {
        for (double& component : converted) component *= radiansPerDegree;
    }
    return converted;
}

std::array<double, 4> WESceneLive::mirrored(std::int64_t slot) const {
    std::array<double, 4> value = numbers[static_cast<std::size_t>(slot)];
    if (slots[static_cast<std::size_t>(slot)].kind == Slot::Kind::degrees) {
        for (double& component : value) component *= degreesPerRadian;
    }
    return value;
}

}  // namespace vorlith
