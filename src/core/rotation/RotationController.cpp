/*
 * Keeps a picture of what each display shows and rebuilds it as a whole whenever something may
 * have changed. `resolve` stores the inputs, `update` works out the rotations from them and from
 * the saved states, and `armTimer` sets one timer for the earliest switch. Timer and system events
 * run the same `update` again without new inputs. Explicit switches first write the new state to
 * the store and then update, so the store, not `active_`, holds the progress.
 */
#include "core/rotation/RotationController.h"

#include "core/rotation/RotationLog.h"

#include <algorithm>
#include <chrono>

namespace vorlith {

namespace {

using Seconds = std::chrono::duration<double>;

// A date that is already due gives a delay of zero; this floor keeps an overdue rotation from
// firing the timer again and again without a break.
constexpr platform::Duration kShortestTimerDelay = std::chrono::seconds(1);
constexpr double kLongestTolerance = 60;

// Dates at the ends of the clock's range (a saturated due date, a hand-edited `since`)
// would overflow the subtraction; those are measured in floating point, the rest exactly.
double secondsBetween(Date earlier, Date later) {
    const auto from = earlier.time_since_epoch().count();
    const auto to = later.time_since_epoch().count();
    Date::rep ticks = 0;
    if (__builtin_sub_overflow(to, from, &ticks)) {
        // Both counts become floating point before the subtraction, which therefore can't
        // overflow; the period's ratio then turns ticks into seconds.
        return (static_cast<double>(to) - static_cast<double>(from)) * Date::period::num / Date::period::den;
    }
    return std::chrono::duration_cast<Seconds>(Date::duration(ticks)).count();
}

// A length in seconds as a scheduler duration. Due dates lie at most an interval (a year
// at most) ahead, or at the end of time for a saturated date; ten years keeps every delay
// well inside the nanosecond count.
platform::Duration toDuration(double seconds) {
    constexpr double longest = 10.0 * 366 * 24 * 60 * 60;
    // Written as a negated comparison so that NaN also ends up as zero, along with negative
    // lengths.
    if (!(seconds > 0)) return platform::Duration::zero();
    return std::chrono::duration_cast<platform::Duration>(Seconds(std::min(seconds, longest)));
}

}  // namespace

RotationController::RotationController(PlaylistStore& store, platform::Scheduler& scheduler, CalendarSource calendar,
                                       SystemEvents events, RandomSource random)
    : store_(store), scheduler_(scheduler), calendar_(std::move(calendar)), random_(std::move(random)) {
    // All three events get the same answer, since after any of them the delay of the armed timer
    // may no longer lead to the intended wall-clock date.
    for (auto* signal : {events.wake, events.clockChange, events.timeZoneChange}) {
        if (signal) observers_.push_back(signal->subscribe([this] { clockDidJump(); }));
    }
}

RotationController::~RotationController() = default;

Date RotationController::now() const { return scheduler_.clock().wallNow(); }

std::map<std::string, Uuid> RotationController::resolve(const std::vector<DisplayInfo>& displays,
                                                        const std::map<std::string, DisplayConfig>& configs,
                                                        const std::vector<WallpaperItem>& items) {
    // The inputs are copied because timers and system events call `update` later, when the
    // caller's lists may be gone.
    displays_ = displays;
    configs_ = configs;
    items_.clear();
    for (const auto& item : items) items_.try_emplace(item.id, item);  // the first of a duplicate id stays
    update();

    std::map<std::string, Uuid> shown;
    for (const auto& [displayID, rotation] : active_) shown.emplace(displayID, rotation.itemID);
    return shown;
}

std::optional<Playlist> RotationController::playlistFor(const DisplayInfo& display) const {
    const auto config = configs_.find(display.id);
    if (config == configs_.end()) return std::nullopt;
    // A fixed wallpaper wins over a playlist.
    if (config->second.wallpaperID || !config->second.playlistID) return std::nullopt;
    auto playlist = store_.playlist(*config->second.playlistID);
    if (!playlist) return std::nullopt;
    // The negated comparison also replaces a NaN interval. Only the local copy is raised; nothing
    // is written back to the store.
    if (!(playlist->interval >= RotationEngine::kMinimumInterval))
        playlist->interval = RotationEngine::kMinimumInterval;
    return playlist;
}

void RotationController::update() {
    const Date t = now();
    // Results of this pass by key. Displays that share a key get a copy of the first result, so an
    // overdue shared rotation moves on once and not once per display.
    std::map<std::string, std::optional<Rotation>, std::less<>> byKey;
    std::map<std::string, Rotation, std::less<>> next;
    std::shared_ptr<const platform::Calendar> calendar;

    for (const auto& display : displays_) {
        const auto playlist = playlistFor(display);
        if (!playlist) continue;
        std::vector<Uuid> available;
        for (const auto& id : playlist->itemIDs) {
            if (items_.contains(id)) available.push_back(id);
        }

        if (playlist->mode == PlaylistMode::timeOfDay) {
            // Fetched at most once per update, and only when a time-of-day playlist needs it, so
            // all displays are judged by the same calendar.
            if (!calendar) calendar = calendar_();
            const auto item = RotationEngine::timeOfDayItem(*playlist, available, t, *calendar);
            if (!item) continue;
            const auto change = RotationEngine::nextTimeOfDayChange(*playlist, t, *calendar);
            // Without a key this rotation has no saved state, and the methods that switch to the
            // next item pass over it.
            next.insert_or_assign(display.id, Rotation{*playlist, std::move(available), std::nullopt, *item, change});
            continue;
        }

        const auto key = RotationKey::key(playlist->id, display.id, playlist->syncDisplays);
        auto entry = byKey.find(key);
        if (entry == byKey.end() || !entry->second) {
            auto rotation = intervalRotation(*playlist, std::move(available), key, t);
            entry = byKey.insert_or_assign(key, std::move(rotation)).first;
        }
        if (entry->second) next.insert_or_assign(display.id, *entry->second);
    }

    active_ = std::move(next);
    // Forgets the pause start of keys that no longer run, so a rotation that returns later doesn't
    // inherit an old wait.
    std::erase_if(pausedWaitSince_, [&](const auto& wait) {
        const auto entry = byKey.find(wait.first);
        return entry == byKey.end() || !entry->second;
    });
    // Comes after `active_` is replaced, because the timer is chosen from the new rotations.
    armTimer(t);
}

// Brings one saved rotation up to date: normalise the stored state, move on if it is due, save it
// if it changed, then find the next switch. However long it is overdue, one call advances it by
// one step at most.
std::optional<RotationController::Rotation> RotationController::intervalRotation(const Playlist& playlist,
                                                                                 std::vector<Uuid> available,
                                                                                 const std::string& key, Date now) {
    const auto& rotations = store_.rotations();
    const auto storedEntry = rotations.find(key);
    const std::optional<RotationState> stored =
        storedEntry == rotations.end() ? std::nullopt : std::optional<RotationState>(storedEntry->second);

    auto state = RotationEngine::normalized(playlist, available, stored, now, random_);
    if (!state) return std::nullopt;

    // One playing display among those sharing the key is enough: with A paused and B playing, the
    // video still reaches its end on B.
    bool unpaused = false;
    for (const auto& display : displays_) {
        if (pausedDisplays.contains(display.id)) continue;
        const auto other = playlistFor(display);
        if (other && other->mode == PlaylistMode::interval &&
            RotationKey::key(other->id, display.id, other->syncDisplays) == key) {
            unpaused = true;
            break;
        }
    }

    const auto due = dueTime(playlist, *state, available.size(), key, unpaused, now);
    if (due && *due <= now) {
        // When the engine has nothing to advance to, the normalised state stays.
        if (auto advanced = RotationEngine::advance(playlist, available, state, now, random_))
            state = std::move(advanced);
    }
    // Saves only a real difference, so an update that changes nothing doesn't write to the store.
    if (!stored || *stored != *state) persist(*state, key);
    if (!state->currentItemID) return std::nullopt;

    // Asked again because an advance may have changed both the start time and the kind of item.
    // The call also brings the record of the paused wait in line with the new item.
    const auto nextSwitch = dueTime(playlist, *state, available.size(), key, unpaused, now);
    return Rotation{playlist, std::move(available), key, *state->currentItemID, nextSwitch};
}

// Besides returning a date, this maintains `pausedWaitSince_`. An item missing from `items_` is
// treated as not being a video.
std::optional<Date> RotationController::dueTime(const Playlist& playlist, const RotationState& state,
                                                std::size_t availableCount, const std::string& key, bool unpaused,
                                                Date now) {
    const auto current = state.currentItemID ? items_.find(*state.currentItemID) : items_.end();
    const bool isVideo = current != items_.end() && current->second.kind == WallpaperKind::video;

    if (isVideo && !unpaused && playlist.waitForVideoEnd) {
        // A paused video never reaches its end, so the wait for it turns into a timed one,
        // counted from when the pause began.
        const auto waiting = pausedWaitSince_.find(key);
        // Later updates keep the first pause time: noted at 12:00, it is still 12:00 at 12:05. If
        // the clock is set back to 11:00, the start moves to 11:00 rather than lying in the
        // future.
        const Date since = waiting == pausedWaitSince_.end() ? now : std::min(now, waiting->second);
        pausedWaitSince_.insert_or_assign(key, since);
        RotationState timed = state;
        // An item that came on during the pause counts from its own start: with the pause at 12:00
        // and the item since 12:10, the wait runs from 12:10.
        timed.since = std::max(since, state.since);
        return RotationEngine::nextSwitch(playlist, timed, availableCount, false);
    }
    // No paused wait applies here, so the next one starts counting afresh.
    pausedWaitSince_.erase(key);
    return RotationEngine::nextSwitch(playlist, state, availableCount, isVideo);
}

// Switches all the given rotations at one common time and then updates once, so `onChange` runs at
// most once per call. The callers pass copies, which stay valid when the update replaces
// `active_`.
void RotationController::advance(const std::vector<Rotation>& rotations) {
    const Date t = now();
    bool changed = false;
    for (const auto& rotation : rotations) {
        // Skips time-of-day rotations, and those with fewer than two playable items, which have
        // nothing else to show.
        if (!rotation.key || rotation.available.size() < 2) continue;
        const auto& stored = store_.rotations();
        const auto entry = stored.find(*rotation.key);
        const std::optional<RotationState> state =
            entry == stored.end() ? std::nullopt : std::optional<RotationState>(entry->second);
        if (auto next = RotationEngine::advance(rotation.playlist, rotation.available, state, t, random_)) {
            persist(*next, *rotation.key);
            changed = true;
        }
    }
    if (!changed) return;
    update();
    if (onChange) onChange();
}

std::vector<RotationController::Rotation> RotationController::intervalRotations() const {
    std::vector<Rotation> rotations;
    std::set<std::string, std::less<>> seen;
    for (const auto& display : displays_) {
        const auto entry = active_.find(display.id);
        if (entry == active_.end() || !entry->second.key) continue;
        // `insert` reports whether the key was new, so the first display in order stands for all
        // that share it.
        if (seen.insert(*entry->second.key).second) rotations.push_back(entry->second);
    }
    return rotations;
}

// The limit is inclusive: with 10 seconds, a switch 4 or exactly 10 seconds ago counts and one 11
// seconds ago doesn't. A rotation without a key or a saved state never counts.
bool RotationController::justSwitched(const Rotation& rotation, double within) const {
    if (!rotation.key) return false;
    const auto& stored = store_.rotations();
    const auto entry = stored.find(*rotation.key);
    if (entry == stored.end()) return false;
    return secondsBetween(entry->second.since, now()) <= within;
}

void RotationController::advanceOnUnlockOrLaunch() {
    std::vector<Rotation> rotations;
    for (auto& rotation : intervalRotations()) {
        if (!rotation.playlist.advanceOnUnlock) continue;
        // It switched a moment ago, for instance at launch just before this unlock.
        if (justSwitched(rotation, kUnlockGrace)) {
            rotationLog().debug(
                "Playlist \"{}\" keeps its picture on this unlock or start: it switched less than {} s ago",
                rotation.playlist.name, kUnlockGrace);
            continue;
        }
        rotationLog().debug("Playlist \"{}\" moves on at this unlock or start", rotation.playlist.name);
        // Collected first and switched together below, which gives one update for all. Moving is
        // fine because `intervalRotations` returned copies.
        rotations.push_back(std::move(rotation));
    }
    advance(rotations);
}

void RotationController::videoDidFinishLoop(std::string_view displayID) {
    const auto entry = active_.find(displayID);
    if (entry == active_.end()) return;
    const Rotation rotation = entry->second;
    if (!rotation.playlist.waitForVideoEnd) return;
    const auto item = items_.find(rotation.itemID);
    if (item == items_.end() || item->second.kind != WallpaperKind::video) return;
    if (justSwitched(rotation, kLoopEndGrace)) return;
    advance(std::vector<Rotation>{rotation});
}

void RotationController::advance(std::string_view displayID) {
    const auto entry = active_.find(displayID);
    if (entry == active_.end()) return;
    advance(std::vector<Rotation>{entry->second});
}

void RotationController::advanceAll() { advance(intervalRotations()); }

// Looks for the earliest switch among the displays; on a tie the first display in order wins,
// which matters only for the tolerance.
void RotationController::armTimer(Date now) {
    const Rotation* chosen = nullptr;
    std::optional<Date> earliest;
    for (const auto& display : displays_) {
        const auto entry = active_.find(display.id);
        if (entry == active_.end() || !entry->second.nextSwitch) continue;
        if (!earliest || *entry->second.nextSwitch < *earliest) {
            earliest = entry->second.nextSwitch;
            chosen = &entry->second;
        }
    }
    // A timer already armed for this date keeps running, and with no date on either side there is
    // nothing to do. Code that ends the timer must therefore clear `timerDate_` too, or an
    // unchanged date would leave no timer armed.
    if (earliest == timerDate_) return;

    timer_.cancel();
    timerDate_ = earliest;
    if (!earliest) return;

    const auto delay = std::max(toDuration(secondsBetween(now, *earliest)), kShortestTimerDelay);
    // An interval rotation may fire late by a tenth of its interval, a time-of-day one by a tenth
    // of the remaining delay, both up to a minute: 300 s gives 30 s, while 3600 s gives 360 s, cut
    // to 60. `chosen` is set whenever `earliest` is.
    const double toleranceSeconds =
        chosen->key ? chosen->playlist.interval / 10 : std::chrono::duration_cast<Seconds>(delay).count() / 10;
    const auto tolerance = toDuration(std::min(toleranceSeconds, kLongestTolerance));
    // The handle is ours: destroying the controller cancels the timer with it.
    timer_ = scheduler_.after(
        delay, [this] { timerFired(); }, tolerance);
}

// Clears the spent timer and its date before updating, so `armTimer` arms again even when the
// earliest date is still the same.
void RotationController::timerFired() {
    timer_ = platform::Timer();
    timerDate_.reset();
    update();
    if (onChange) onChange();
}

// The running timer's delay was worked out from the old clock reading, so it is dropped even if
// the due date turns out unchanged.
void RotationController::clockDidJump() {
    timer_.cancel();
    timerDate_.reset();
    update();
    if (onChange) onChange();
}

// A failed save is logged and goes no further, so the update in progress still finishes and arms
// its timer.
void RotationController::persist(const RotationState& state, const std::string& key) {
    try {
        store_.setRotation(state, key);
    } catch (const Error& failure) {
        rotationLog().error("Can't save playlists.json: {}", failure.what());
    }
}

}  // namespace vorlith
