/*
 * Decides which playlist item shows and when it changes. For interval playlists, normalized()
 * keeps a usable saved state or hands over to advance(), which picks the next item in list order
 * or from a shuffled round, and nextSwitch() turns the state's `since` into a due date. For
 * time-of-day playlists, timeOfDayItem() and nextTimeOfDayChange() both read the day's ordered
 * starts from slotStarts(). No rotation progress is held here, so the caller stores each returned
 * state and passes it back on the next call.
 */
#include "core/rotation/RotationEngine.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <random>
#include <unordered_set>

namespace vorlith {

namespace {

bool contains(std::span<const Uuid> ids, const Uuid& id) { return std::ranges::find(ids, id) != ids.end(); }

// Draws through `random` and holds it to its contract.
std::size_t draw(const RandomSource& random, std::size_t count) {
    const std::size_t value = random(count);
    assert(value < count && "a random source answers below its bound");
    // Where assert is compiled out, an answer that is too large becomes the last index: 7 for a
    // count of 3 gives 2. A count of 0 would wrap, so callers pass at least 1.
    return std::min(value, count - 1);
}

// `date` plus `seconds`, saturating at the ends of the clock's range. The stores bound the
// interval on reading, but a date this far out is never worth an overflow.
Date adding(Date date, double seconds) {
    using Ticks = Date::duration;
    const double ticks = seconds * static_cast<double>(Ticks::period::den) / static_cast<double>(Ticks::period::num);
    const auto since = date.time_since_epoch().count();
    const double room = static_cast<double>(Ticks::max().count()) - static_cast<double>(since);
    // Compared as doubles before the cast, because converting an out-of-range double to an integer
    // is undefined. Infinity ends here too; NaN would slip through, so effectiveInterval() must
    // run first.
    if (ticks >= room) return Date::max();
    return date + Ticks(static_cast<Ticks::rep>(ticks));
}

// The interval a playlist actually runs at: a minute at least, and NaN read as a minute.
double effectiveInterval(double interval) {
    // The negated test is deliberate: any comparison with NaN is false, so NaN takes this branch
    // along with values such as 30.
    if (!(interval >= RotationEngine::kMinimumInterval)) return RotationEngine::kMinimumInterval;
    return interval;
}

}  // namespace

std::size_t RotationEngine::systemRandom(std::size_t count) {
    assert(count >= 1);
    // One generator per thread, seeded on first use, so concurrent callers need no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

std::optional<RotationState> RotationEngine::normalized(const Playlist& playlist, std::span<const Uuid> available,
                                                        const std::optional<RotationState>& state, Date now,
                                                        const RandomSource& random) {
    if (state && state->currentItemID && contains(available, *state->currentItemID)) {
        RotationState kept = *state;
        // Only a future `since` changes; a past one stays, so time already spent on the item still
        // counts.
        kept.since = std::min(kept.since, now);
        return kept;
    }
    // The old state goes along even if its item is gone, because its position still tells where to
    // continue.
    return advance(playlist, available, state, now, random);
}

std::optional<RotationState> RotationEngine::advance(const Playlist& playlist, std::span<const Uuid> available,
                                                     const std::optional<RotationState>& state, Date now,
                                                     const RandomSource& random) {
    if (available.empty()) return std::nullopt;
    const std::optional<Uuid> previous = state ? state->currentItemID : std::nullopt;

    if (playlist.order == PlaylistOrder::sequential) {
        return RotationState{sequentialNext(previous, playlist, available), {}, now};
    }

    std::vector<Uuid> upcoming;
    if (state) {
        for (const auto& id : state->upcoming) {
            // Drops items that became unavailable since the round was drawn. With no previous item
            // the first comparison is true for every id.
            if (id != previous && contains(available, id)) upcoming.push_back(id);
        }
    }
    if (upcoming.empty()) upcoming = newRound(std::vector<Uuid>(available.begin(), available.end()), previous, random);
    const Uuid next = upcoming.front();
    // `upcoming` holds only what is still to come: round B, C, A shows B and saves C, A.
    upcoming.erase(upcoming.begin());
    return RotationState{next, std::move(upcoming), now};
}

Uuid RotationEngine::sequentialNext(const std::optional<Uuid>& previous, const Playlist& playlist,
                                    std::span<const Uuid> available) {
    assert(!available.empty());
    const auto& items = playlist.itemIDs;
    const auto position = previous ? std::ranges::find(items, *previous) : items.end();
    if (position == items.end()) return available.front();

    const std::unordered_set<Uuid> playable(available.begin(), available.end());
    // After the previous item to the end, then from the start round to the previous item
    // itself; positions count in the whole playlist, so an unavailable item is stepped over.
    for (auto candidate = position + 1; candidate != items.end(); ++candidate) {
        if (playable.contains(*candidate)) return *candidate;
    }
    // The range ends just after the previous item, so that item is found again when nothing else
    // can play.
    for (auto candidate = items.begin(); candidate != position + 1; ++candidate) {
        if (playable.contains(*candidate)) return *candidate;
    }
    // Reached only when no available item is in the playlist's own list.
    return available.front();
}

std::vector<Uuid> RotationEngine::newRound(std::vector<Uuid> items, const std::optional<Uuid>& avoiding,
                                           const RandomSource& random) {
    const std::size_t count = items.size();
    // Also keeps the unsigned `count - 1` below from wrapping on an empty list.
    if (count < 2) return items;
    for (std::size_t i = count - 1; i >= 1; --i) {
        // The bound includes i itself, so an item may stay in place, as an even shuffle needs.
        const std::size_t j = draw(random, i + 1);
        if (j != i) std::swap(items[i], items[j]);
    }
    // A round never opens with the item that closed the last one.
    if (avoiding && items.front() == *avoiding) {
        // The draw is 0 to count - 2 and the added 1 makes it 1 to count - 1, so the swap never
        // picks position 0. With five items, a draw of 2 swaps with position 3.
        const std::size_t m = draw(random, count - 1);
        std::swap(items[0], items[m + 1]);
    }
    return items;
}

std::optional<Date> RotationEngine::nextSwitch(const Playlist& playlist, const RotationState& state,
                                               std::size_t availableCount, bool currentIsVideo) {
    if (availableCount < 2) return std::nullopt;
    if (currentIsVideo && playlist.waitForVideoEnd) return std::nullopt;
    return adding(state.since, effectiveInterval(playlist.interval));
}

std::vector<RotationEngine::SlotStart> RotationEngine::slotStarts(const Playlist& playlist, Date day,
                                                                  const platform::Calendar& calendar) {
    const auto interval = calendar.dayInterval(day);
    if (!interval) return {};

    // The results point into the playlist's own slots, so they are valid only while that playlist
    // lives unchanged.
    std::vector<const TimeSlot*> sorted;
    sorted.reserve(playlist.timeSlots.size());
    for (const auto& slot : playlist.timeSlots) sorted.push_back(&slot);
    // Stable, so slots with equal starts keep their list order; timeOfDayItem() scans from the
    // back and finds the later one first.
    std::ranges::stable_sort(sorted, {}, &TimeSlot::startMinute);

    std::vector<SlotStart> starts;
    for (const TimeSlot* slot : sorted) {
        const std::int64_t hour = slot->startMinute / 60;
        const std::int64_t minute = slot->startMinute - 60 * hour;
        const auto time = calendar.dateBySettingTime(hour, minute, day);
        if (!time) continue;
        if (*time >= interval->end) {
            // A slot pushed off the end of its day by a change of the clocks at midnight
            // starts at that change, so the day still has it.
            const auto transition = calendar.nextTimeZoneTransition(interval->start);
            if (transition && *transition < interval->end) starts.push_back({slot, *transition});
            continue;
        }
        starts.push_back({slot, *time});
    }
    return starts;
}

std::optional<Uuid> RotationEngine::timeOfDayItem(const Playlist& playlist, std::span<const Uuid> available, Date date,
                                                  const platform::Calendar& calendar) {
    if (available.empty()) return std::nullopt;
    const Uuid fallback = available.front();

    const auto starts = slotStarts(playlist, date, calendar);
    if (starts.empty()) return fallback;
    const SlotStart* current = &starts.back();  // before the first slot: last night's
    // Backwards, so the first start at or before `date` is the latest one.
    for (auto entry = starts.rbegin(); entry != starts.rend(); ++entry) {
        if (entry->start <= date) {
            current = &*entry;
            break;
        }
    }
    // Only the covering slot is asked. If its item can't play, no earlier slot steps in.
    const auto& item = current->slot->itemID;
    if (item && contains(available, *item)) return *item;
    return fallback;
}

std::optional<Date> RotationEngine::nextTimeOfDayChange(const Playlist& playlist, Date date,
                                                        const platform::Calendar& calendar) {
    const auto today = calendar.dayInterval(date);
    if (!today) return std::nullopt;
    for (int offset = 0; offset <= 1; ++offset) {
        const auto day = calendar.addingDays(today->start, offset);
        if (!day) continue;
        for (const auto& entry : slotStarts(playlist, *day, calendar)) {
            // Strictly later, so asking at the very moment of a slot start gives the following one
            // and a timer can't be set for the same instant again.
            if (entry.start > date) return entry.start;
        }
    }
    return std::nullopt;
}

}  // namespace vorlith
