#pragma once

#include "extension/VideoLoopTimeline.h"
#include "platform/media/LoopingPlayer.h"
#include "platform/runtime/Scheduler.h"
#include "platform/values/Geometry.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlith {

// Loops one surface's video into its video layer with no seam: the looping player reads
// and decodes, the feeder keeps the loop's timebase and timeline, lets go of the player's
// file after a long pause and reopens it at the same place, and restarts a player that
// fails a few times before it gives up and tells its surface. Runs on the agent's queue,
// the main loop the player reports on.
class VideoFeeder {
public:
    struct FileFacts {
        Size pixelSize;
        double duration = 0;
    };
    // The video's natural size and duration, loaded before the feeder is made; nothing when
    // the file has no video track. Blocking.
    using FileProbe = std::function<std::optional<FileFacts>(const std::filesystem::path&)>;
    using PlayerFactory = std::function<std::unique_ptr<platform::LoopingPlayer>()>;

    static constexpr std::chrono::seconds releaseDelay{30};
    // Restarts within one pass before the feeder gives up.
    static constexpr int recoveryLimit = 3;

    struct Setup {
        platform::Scheduler& queue;
        PlayerFactory makePlayer;
        FileProbe probe;
        std::function<void()> onFailure;
        // A new frame is in the layer.
        std::function<void()> onPicture = {};
    };

    // Nothing when the file has no usable video track or no positive duration.
    static std::unique_ptr<VideoFeeder> make(const std::filesystem::path& file, Setup setup);
    ~VideoFeeder();
    VideoFeeder(const VideoFeeder&) = delete;
    VideoFeeder& operator=(const VideoFeeder&) = delete;

    void play();
    void pause();
    // Final: the layer shows nothing afterwards and later calls do nothing.
    void stop();

    Size pixelSize() const { return facts_.pixelSize; }
    const std::shared_ptr<platform::Layer>& layer() const;
    bool isPlaying() const { return playing_; }
    bool isStopped() const { return stopped_; }
    // Whether the player holds the file open now (it lets go after a long pause).
    bool isOpen() const;
    // The loop's time on the feeder's own timebase, which runs only while playing.
    MediaTime time() const;
    const VideoLoopTimeline& timeline() const { return timeline_; }

private:
    VideoFeeder(std::filesystem::path file, Setup setup, FileFacts facts);
    bool open(MediaTime start);
    void closePlayer();
    void picture();
    void statusChanged();
    void recover(const std::string& reason);
    void fail(const std::string& reason);
    void setRate(double rate);

    std::filesystem::path file_;
    Setup setup_;
    FileFacts facts_;
    std::unique_ptr<platform::LoopingPlayer> player_;
    VideoLoopTimeline timeline_;
    // The timebase: `base` seconds at `anchor`, running at `rate`.
    double base_ = 0;
    platform::HostInstant anchor_{};
    double rate_ = 0;
    std::optional<double> pendingSeek_;
    bool started_ = false;
    bool playing_ = false;
    bool stopped_ = false;
    int recoveries_ = 0;
    platform::Timer release_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace vorlith
