#pragma once

// Live slots added by hand to a loaded engine, as a script layout would make them. Include
// from *Tests.cpp alone.

#include "scene/engine/WESceneEngineCore.h"

#include <array>
#include <cstdint>
#include <string>

namespace vorlith::testing::scene {

inline std::int64_t addLiveSlot(WESceneEngineCore& engine, std::int64_t object, const std::string& path,
                                WESceneLive::Slot::Kind kind, WESceneScriptLayout::Role::Kind role,
                                std::int64_t first = 0, const std::array<double, 4>& value = {0, 0, 0, 0},
                                const nlohmann::json& raw = nullptr) {
    auto& r = engine.record();
    const auto slot = static_cast<std::int64_t>(r.live.slots.size());
    r.live.slots.push_back({object, path, kind, raw, {0, 0, 0, 0}});
    r.live.numbers.push_back(value);
    r.live.bases.push_back(value);
    r.live.slotIndex[{object, path}] = slot;
    r.scriptLayout.roles.push_back({role, first, 0});
    return slot;
}

}  // namespace vorlith::testing::scene
