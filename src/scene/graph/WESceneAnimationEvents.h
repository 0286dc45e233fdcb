#pragma once

// The named frames of a property animation that scripts listen to, and which of them a
// playhead passed between two script steps.

#include "scene/graph/WESceneTimeline.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

struct WESceneAnimationEvents {
    struct Event {
        std::int64_t frame = 0;
        std::string name;
        friend bool operator==(const Event&, const Event&) = default;
    };

    static constexpr std::size_t maxEvents = 64;
    // Events one timeline gives in one step.
    static constexpr std::size_t maxPassed = 16;

    std::vector<Event> events;

    // From a property's raw JSON: "animation" → "options" → "events"; none when no entry is
    // usable. Entries without a finite "frame" below 2^31 in size are dropped.
    static std::optional<WESceneAnimationEvents> read(const nlohmann::json* raw);

    // The events whose frame lies on the way from one frame position to another, in the
    // order they are met, at most `maxPassed`; each with its own frame.
    std::vector<Event> passed(double from, double to, std::int64_t length, WESceneTimeline::Mode mode) const;
};

}  // namespace vorlith
