#include "lockscreen/WallpaperExtensionState.h"

#include "lockscreen/LockScreenJSON.h"
#include "platform/json/Json.h"

#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <cerrno>

namespace vorlith {

namespace {

using platform::JsonValue;

// Dates come from a file and may lie centuries apart, further than the clock's nanosecond
// differences reach, so they are only ever compared or moved by small steps, saturating.
Date later(Date date, platform::Duration step) {
    if (date > Date::max() - step) return Date::max();
    return date + std::chrono::duration_cast<Date::duration>(step);
}

JsonValue required(const JsonValue& root, std::string_view key) {
    auto value = root.find(key);
    if (!value) root.fail("missing \"" + std::string(key) + "\"");
    return *value;  // a null here fails the typed read below
}

}  // namespace

bool WallpaperExtensionState::processExists(std::int32_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) == 0) return true;
    return errno != ESRCH;
}

bool WallpaperExtensionState::isDeath(const std::optional<std::string>& currentBuild,
                                      const LivenessProbe& isAlive) const {
    if (!running) return false;
    if (build != currentBuild) return false;
    // A run whose agent went away was ended with it, not by a fault of its own.
    return !agent || isAlive(*agent);
}

WallpaperExtensionState WallpaperExtensionState::launching(const std::optional<WallpaperExtensionState>& previous,
                                                           Date now, std::optional<std::string> build, std::int32_t pid,
                                                           const LivenessProbe& isAlive) {
    WallpaperExtensionState state;
    state.build = std::move(build);
    state.pid = pid;
    state.launchedAt = now;
    state.running = true;
    state.updatedAt = now;
    if (previous) {
        // Another build may have fixed what killed the old one: its history does not count.
        if (previous->build == state.build) state.crashes = previous->crashes;
        // Dated by the launch of the run that died, so only short-lived runs add up.
        if (previous->isDeath(state.build, isAlive)) state.crashes.push_back(previous->launchedAt.value_or(now));
        state.lastError = previous->lastError;
    }
    state.forgetOldCrashes(now);
    return state;
}

void WallpaperExtensionState::forgetOldCrashes(Date now) {
    // A date in the future means the clock went back; it cannot be placed in the window.
    // "now - date >= crashWindow", without the subtraction that distant dates overflow.
    const Date windowStart = now - crashWindow;
    std::erase_if(crashes, [now, windowStart](Date date) { return date > now || date <= windowStart; });
    safeMode = crashes.size() >= crashLimit;
}

std::optional<Date> WallpaperExtensionState::safeModeEnds() const {
    if (!safeMode || crashes.size() < crashLimit) return std::nullopt;
    std::vector<Date> sorted = crashes;
    std::ranges::sort(sorted);
    return later(sorted[sorted.size() - crashLimit], crashWindow);
}

std::optional<platform::Duration> WallpaperExtensionState::safeModeTimerDelay(Date now) const {
    const auto ends = safeModeEnds();
    if (!ends) return std::nullopt;
    const Date due = later(*ends, safeModeCheckMargin);
    if (due <= now) return platform::Duration::zero();
    // Both lie between now and the end of the clock's range, well within a difference.
    return std::chrono::duration_cast<platform::Duration>(due - now);
}

std::optional<WallpaperExtensionState> WallpaperExtensionState::load(const std::filesystem::path& file) {
    try {
        return decode(LockScreenJSON::readFile(file));
    } catch (const Error&) {
        return std::nullopt;
    }
}

WallpaperExtensionState WallpaperExtensionState::decode(std::span<const std::uint8_t> bytes) {
    const auto document = platform::JsonDocument::parse(bytes);
    const JsonValue root = document.root();
    if (!root.isObject()) root.fail("expected an object, found " + root.typeName());

    WallpaperExtensionState state;
    state.running = required(root, "running").asBool();
    state.safeMode = required(root, "safeMode").asBool();
    state.surfaces = required(root, "surfaces").asInt64();
    const JsonValue crashes = required(root, "crashes");
    if (!crashes.isArray()) crashes.fail("expected an array, found " + crashes.typeName());
    state.crashes.reserve(crashes.size());
    for (const auto& date : crashes.elements()) state.crashes.push_back(LockScreenJSON::decodeDate(date));

    if (auto value = LockScreenJSON::member(root, "build")) state.build = value->asString();
    if (auto value = LockScreenJSON::member(root, "pid")) state.pid = value->asInt();
    if (auto value = LockScreenJSON::member(root, "agent")) state.agent = value->asInt();
    if (auto value = LockScreenJSON::member(root, "launchedAt")) state.launchedAt = LockScreenJSON::decodeDate(*value);
    if (auto value = LockScreenJSON::member(root, "lastError")) state.lastError = value->asString();
    if (auto value = LockScreenJSON::member(root, "updatedAt")) state.updatedAt = LockScreenJSON::decodeDate(*value);
    return state;
}

std::vector<std::uint8_t> WallpaperExtensionState::encode() const {
    nlohmann::json dates = nlohmann::json::array();
    for (const auto& date : crashes) dates.push_back(LockScreenJSON::encodeDate(date));
    nlohmann::json tree = nlohmann::json::object();
    if (agent) tree["agent"] = *agent;
    if (build) tree["build"] = *build;
    tree["crashes"] = std::move(dates);
    if (lastError) tree["lastError"] = *lastError;
    if (launchedAt) tree["launchedAt"] = LockScreenJSON::encodeDate(*launchedAt);
    if (pid) tree["pid"] = *pid;
    tree["running"] = running;
    tree["safeMode"] = safeMode;
    tree["surfaces"] = surfaces;
    if (updatedAt) tree["updatedAt"] = LockScreenJSON::encodeDate(*updatedAt);
    return LockScreenJSON::encode(tree);
}

void WallpaperExtensionState::write(const std::filesystem::path& file) const { LockScreenJSON::write(encode(), file); }

}  // namespace vorlith
