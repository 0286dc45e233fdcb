#pragma once

#include "platform/image/RgbaImage.h"
#include "platform/runtime/Clock.h"
#include "platform/windowing/Layer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlith::platform {

enum class PlaybackStatus { unknown, readyToPlay, failed };

// One player, its looper and its picture, for one file at a time: plays the file in an
// endless loop with no gap at the seam and counts the loops. Media time runs on the host
// clock; seeks are exact. Created paused and silent of nothing: volume 1, not muted.
//
// Main thread only. The observations (`on…`) are called on the main thread, after the
// state they report has changed; the player never calls them from inside one of its own
// operations.
class LoopingPlayer {
public:
    virtual ~LoopingPlayer() = default;

    // Where the picture goes: the player sets its contents as frames come. The caller places
    // the layer (frame, gravity, opacity) and the player never changes those.
    virtual const std::shared_ptr<Layer>& layer() const = 0;

    // A new item of `file` with a looper around it, replacing what was there. The item's
    // status stays unknown until the first frame is ready; the loop count starts at 0.
    virtual void startLooping(const std::filesystem::path& file) = 0;
    // Looping ends and the item goes: the player shows its last picture and is silent.
    virtual void stopLooping() = 0;

    virtual bool hasItem() const = 0;
    virtual PlaybackStatus itemStatus() const = 0;
    virtual PlaybackStatus looperStatus() const = 0;
    // The failure's description, empty unless a status is failed.
    virtual std::string itemError() const = 0;
    virtual std::string looperError() const = 0;
    virtual std::int64_t loopCount() const = 0;
    // The next loop is lined up behind the one playing (its tracks are known).
    virtual bool nextLoopReady() const = 0;

    // What the player does with its item, now and with every later one.
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void setVolume(float volume) = 0;
    virtual void setMuted(bool muted) = 0;
    // Switches the item's sound off or on again; false when it has no sound to switch.
    virtual bool setSoundEnabled(bool enabled) = 0;

    // The item's duration in seconds, when known, finite and positive.
    virtual std::optional<double> duration() const = 0;
    // How long one frame of the item shows, in seconds, once its first picture told the
    // frame rate; nothing before that or for a variable rate.
    virtual std::optional<double> frameDuration() const { return std::nullopt; }
    // The rate of the item's timebase: 1 while playing, 0 otherwise.
    virtual double rate() const = 0;
    // The item's time at host instant `at`, in seconds within the current loop; nothing
    // without an item or a timebase.
    virtual std::optional<double> itemTime(HostInstant at) const = 0;

    // Exact seek (no tolerance either way) of a ready item; `done(finished)` on the main
    // thread, false when the seek failed or was overtaken.
    virtual void seek(double seconds, std::function<void(bool)> done) = 0;
    // Fills the pipeline so that a start at a set instant shows its first frame on time.
    virtual void preroll(std::function<void(bool)> done) = 0;
    // Runs at rate 1 from the current item time, starting at host instant `at`.
    virtual void playAt(HostInstant at) = 0;
    // A picture of the current position is in the layer.
    virtual bool isReadyForDisplay() const = 0;
    // The caller changed the layer's frame or gravity.
    virtual void layerChanged() {}

    // Observations; empty ones are not called.
    std::function<void()> onItemStatusChange;
    std::function<void()> onLooperStatusChange;
    std::function<void(std::int64_t previous, std::int64_t count)> onLoopCountChange;
    // A new picture is in the layer.
    std::function<void()> onPicture;
};

// The displayed size of a video's first track in pixels, after its rotation.
struct VideoTrackSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const VideoTrackSize&, const VideoTrackSize&) = default;
};

// Makes players and answers questions about video files. The answers come on the main
// thread; the work behind them runs elsewhere.
class VideoPlayers {
public:
    virtual ~VideoPlayers() = default;

    virtual std::unique_ptr<LoopingPlayer> makePlayer() = 0;
    // Nothing when the file has no video track or cannot be read.
    virtual void loadTrackSize(const std::filesystem::path& file,
                               std::function<void(std::optional<VideoTrackSize>)> done) = 0;
    // The duration in seconds; 0 when it cannot be read.
    virtual void loadDuration(const std::filesystem::path& file, std::function<void(double)> done) = 0;
    // The frame shown at `seconds` (exact, rotation applied), or nothing.
    virtual void imageAt(const std::filesystem::path& file, double seconds,
                         std::function<void(std::optional<RgbaImage>)> done) = 0;
};

}  // namespace vorlith::platform
