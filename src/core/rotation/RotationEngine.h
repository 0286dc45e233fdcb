#pragma once

#include "core/models/Playlist.h"
#include "core/models/RotationState.h"
#include "platform/calendar/Calendar.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vorlith {

// Given a count n (at least 1), an integer in 0 … n − 1. Tests script the draws.
using RandomSource = std::function<std::size_t(std::size_t)>;

// The rules that decide which playlist item shows and when it changes. Pure: every input
// is an argument and the result is a new value. "Available" items are the playlist's
// items that can play now, in playlist order; callers build that list.
class RotationEngine {
public:
    // The shortest interval a playlist honours.
    static constexpr double kMinimumInterval = 60;

    // A uniform draw from the system's random generator.
    static std::size_t systemRandom(std::size_t count);

    // A saved state made usable again: kept when its current item is still available
    // (with a `since` in the future pulled back to `now`), else advanced. Empty when
    // nothing is available.
    static std::optional<RotationState> normalized(const Playlist& playlist, std::span<const Uuid> available,
                                                   const std::optional<RotationState>& state, Date now,
                                                   const RandomSource& random = systemRandom);

    // The next item: the sequential successor, or the next of the shuffled round (a new
    // round when it is used up). Empty when nothing is available.
    static std::optional<RotationState> advance(const Playlist& playlist, std::span<const Uuid> available,
                                                const std::optional<RotationState>& state, Date now,
                                                const RandomSource& random = systemRandom);

    // When the timer should switch: `since` plus the interval (at least a minute); none
    // with fewer than two items or for a video that the playlist lets play to its end.
    static std::optional<Date> nextSwitch(const Playlist& playlist, const RotationState& state,
                                          std::size_t availableCount, bool currentIsVideo);

    // The item of the slot that covers `date`; before the day's first slot, the day's
    // last slot still holds from the evening before. The first available item stands in
    // when the slot has no available item or there are no slots.
    static std::optional<Uuid> timeOfDayItem(const Playlist& playlist, std::span<const Uuid> available, Date date,
                                             const platform::Calendar& calendar);

    // The first slot start strictly after `date`, today or tomorrow.
    static std::optional<Date> nextTimeOfDayChange(const Playlist& playlist, Date date,
                                                   const platform::Calendar& calendar);

private:
    struct SlotStart {
        const TimeSlot* slot;
        Date start;
    };

    static Uuid sequentialNext(const std::optional<Uuid>& previous, const Playlist& playlist,
                               std::span<const Uuid> available);
    static std::vector<Uuid> newRound(std::vector<Uuid> items, const std::optional<Uuid>& avoiding,
                                      const RandomSource& random);
    static std::vector<SlotStart> slotStarts(const Playlist& playlist, Date day, const platform::Calendar& calendar);
};

}  // namespace vorlith
