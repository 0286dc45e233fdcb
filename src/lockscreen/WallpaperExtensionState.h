#pragma once

#include "platform/runtime/Clock.h"
#include "platform/values/IsoDate.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// The extension's record of its current run, kept in `state.json` in the shared folder.
// The record the previous run left behind tells whether that run died; when runs of one
// build keep dying soon after they start, the next run begins in safe mode (stills only)
// until the oldest of those deaths leaves the window.
struct WallpaperExtensionState {
    // Whether a process id still names a running process.
    using LivenessProbe = std::function<bool(std::int32_t pid)>;

    static constexpr std::string_view fileName = "state.json";
    static constexpr std::size_t crashLimit = 3;
    static constexpr std::chrono::seconds crashWindow{600};
    // The safe-mode timer fires this long after `safeModeEnds`, so the deciding death has
    // certainly left the window when it is checked.
    static constexpr std::chrono::seconds safeModeCheckMargin{1};

    std::optional<std::string> build;
    std::optional<std::int32_t> pid;
    std::optional<std::int32_t> agent;
    std::optional<Date> launchedAt;
    bool running = false;
    std::vector<Date> crashes;  // launch dates of recent runs that died, as appended
    bool safeMode = false;
    std::int64_t surfaces = 0;
    std::optional<std::string> lastError;
    std::optional<Date> updatedAt;

    bool operator==(const WallpaperExtensionState&) const = default;

    // False for 0 and below and for a pid with no process; true when signal 0 reaches it
    // or is refused for permission (the process exists but belongs to someone else).
    static bool processExists(std::int32_t pid);

    // Whether the run this record describes died: it never ended in order, it was of
    // `currentBuild` (both absent counts as equal), and its agent, if one had connected,
    // is still alive, so the extension ended on its own rather than with its host.
    bool isDeath(const std::optional<std::string>& currentBuild, const LivenessProbe& isAlive) const;

    // The record of a new run, carrying over the previous run's crash dates (same build
    // only), one more when the previous run died, and its last error.
    static WallpaperExtensionState launching(const std::optional<WallpaperExtensionState>& previous, Date now,
                                             std::optional<std::string> build, std::int32_t pid,
                                             const LivenessProbe& isAlive);

    // Keeps the crash dates from the last `crashWindow` (dropping future ones) and sets
    // `safeMode` when at least `crashLimit` remain.
    void forgetOldCrashes(Date now);

    // When safe mode can end: the oldest of the three latest deaths plus `crashWindow`.
    std::optional<Date> safeModeEnds() const;
    // How long from `now` until the safe-mode timer should fire (`safeModeEnds` plus the
    // margin, never negative); absent outside safe mode.
    std::optional<platform::Duration> safeModeTimerDelay(Date now) const;

    // Absent when the file is missing, unreadable or does not decode; logs nothing.
    static std::optional<WallpaperExtensionState> load(const std::filesystem::path& file);
    // Throws `platform::JsonError` naming the path of the first mismatch.
    static WallpaperExtensionState decode(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> encode() const;
    // Creates the folder when missing and replaces the file atomically. Throws
    // `platform::FileError`.
    void write(const std::filesystem::path& file) const;
};

}  // namespace vorlith
