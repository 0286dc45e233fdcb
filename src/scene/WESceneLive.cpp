/*
 * Keeps two kinds of live state: a map of values by object and path, and numbered slots whose data
 * lies in parallel arrays sharing one index. `reseed` sizes those arrays to the slot list and
 * carries changed bases into the live numbers, while `mirrored` reads a live number back in script
 * units. `mirrored` checks no bounds, so the slot must already have its entry in `numbers`.
 */
#include "scene/WESceneLive.h"

#include <algorithm>

namespace vorlith {

bool WESceneLive::write(const Value& value, std::int64_t object, const std::string& path) {
    // An existing entry is left untouched here, so the old value can still be compared below.
    auto [found, added] = values.try_emplace(Key{object, path}, value);
    if (added) return true;
    if (found->second == value) return false;
    found->second = value;
    return true;
}

std::optional<std::int64_t> WESceneLive::slot(std::int64_t object, const std::string& path) const {
    const auto found = slotIndex.find(Key{object, path});
    if (found == slotIndex.end()) return std::nullopt;
    return found->second;
}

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

std::vector<std::int64_t> WESceneLive::reseed(const WESceneValues& values) {
    std::vector<std::int64_t> changed;
    bases.resize(slots.size(), {0, 0, 0, 0});
    numbers.resize(slots.size(), {0, 0, 0, 0});
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const Slot& slot = slots[k];
        const std::size_t used = components(slot.kind);
        std::array<double, 4> base = slot.fill;
        if (const auto found = WESceneValues::numbers(values.resolve(&slot.raw))) {
            if (found->size() == 1) {
                // A lone number fills each used component: 2 for a vec3 gives 2, 2, 2.
                std::fill_n(base.begin(), used, found->front());
            } else {
                // A shorter list leaves the remaining components at the slot's fill.
                std::copy_n(found->begin(), std::min(used, found->size()), base.begin());
            }
        }
        // NaN never equals itself, so a NaN base is written again; that only repeats a write.
        if (std::equal(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(used), bases[k].begin())) continue;
        // Reached only when the base moved, so an unchanged base never overwrites a value written
        // to the slot since.
        bases[k] = base;
        const bool differs =
            !std::equal(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(used), numbers[k].begin());
        // If the base goes from 1 to 5 while the live value is already 5, the slot is not
        // reported.
        numbers[k] = base;
        if (differs) changed.push_back(static_cast<std::int64_t>(k));
    }
    return changed;
}

std::array<double, 4> WESceneLive::mirrored(std::int64_t slot) const {
    std::array<double, 4> value = numbers[static_cast<std::size_t>(slot)];
    if (slots[static_cast<std::size_t>(slot)].kind == Slot::Kind::degrees) {
        // Scales a copy, so the slot itself stays in radians.
        for (double& component : value) component *= degreesPerRadian;
    }
    return value;
}

}  // namespace vorlith
