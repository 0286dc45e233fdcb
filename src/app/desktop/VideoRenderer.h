#pragma once

#include "app/desktop/FrameRequests.h"
#include "app/desktop/RendererHostView.h"
#include "app/desktop/WallpaperRenderer.h"
#include "core/import/VideoVariantProvider.h"
#include "core/models/DisplayInfo.h"
#include "platform/media/LoopingPlayer.h"
#include "platform/runtime/Scheduler.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// When the latest failure of any video renderer was reported as a loop; shared by all the
// renderers of the process, so that a playlist full of broken videos moves on slowly.
struct VideoFailureReports {
    std::optional<platform::ContinuousInstant> last;
};

// Plays a video file in an endless seamless loop behind the desktop. It restarts a failing
// video after growing delays and, once they are used up, reports the failure as one loop so
// that a playlist moves on. With a variant provider it also swaps what it plays for a
// lighter copy made for the display (or back), without a visible jump: the copy starts in a
// second, invisible player at the very instant the running video reaches the same
// position, away from loop points, and fades in over it. Starts paused; main thread only.
class VideoRenderer final : public WallpaperRenderer, public std::enable_shared_from_this<VideoRenderer> {
public:
    struct Services {
        platform::VideoPlayers& players;
        platform::Scheduler& scheduler;
        VideoFailureReports& failureReports;
    };

    static std::shared_ptr<VideoRenderer> make(std::filesystem::path url, const DisplayInfo& display,
                                               VideoVariantProvider* variants,
                                               std::vector<platform::Duration> retryDelays, Services services);
    ~VideoRenderer() override;

    std::shared_ptr<RendererHostView> view() const override { return hostView_; }
    void setScaleMode(ScaleMode mode) override;
    void setAudio(float volume, bool muted) override;
    void setPaused(bool paused) override;
    void mouseMoved(Point) override {}
    void tearDown() override;
    void setPlaybackLoopHandler(std::function<void()> handler) override;
    void captureFrame(FrameCompletion completion) override;
    void setPerformance(const Performance& performance) override;

    // For tests and the window layer: what plays now.
    const std::filesystem::path& playingFile() const { return current_->file; }
    const std::filesystem::path& wantedFile() const { return wantedFile_; }
    bool isSwitching() const { return incoming_ || outgoing_; }
    platform::LoopingPlayer& currentPlayer() const { return *current_->player; }
    const std::shared_ptr<platform::Layer>& currentLayer() const { return current_->player->layer(); }

private:
    static constexpr std::int64_t reportEveryLoop = std::numeric_limits<std::int64_t>::max();

    // One player, its picture and its looper, for one file.
    struct Playback {
        std::filesystem::path file;
        std::unique_ptr<platform::LoopingPlayer> player;
        bool hasLooper = false;
        // The highest loop count still reported to the loop handler.
        std::int64_t lastReported = reportEveryLoop;
        bool silenced = false;

        const std::shared_ptr<platform::Layer>& layer() const { return player->layer(); }
        bool isReady() const;
        void soundBack();
        void ignoreObservations();
    };
    using PlaybackRef = std::shared_ptr<Playback>;

    // Where and when a switch happens: the incoming copy shows `itemTime` at `hostTime`.
    struct Plan {
        platform::HostInstant hostTime;
        double itemTime;
    };
    struct Position {
        double time;
        double duration;
    };

    VideoRenderer(std::filesystem::path url, const DisplayInfo& display, VideoVariantProvider* variants,
                  std::vector<platform::Duration> retryDelays, Services services);
    void begin();
    PlaybackRef makePlayback(const std::filesystem::path& file);
    void removeLayer(const Playback& playback);
    void stopPlayback(Playback& playback);
    std::vector<PlaybackRef> playbacks() const;

    // Looping and failures.
    void startLooper();
    void observe(const PlaybackRef& playback);
    void statusChanged();
    bool hasFailed() const;
    void retryOrReportFailure();
    void restartLooper();
    void setPlaying(const std::filesystem::path& file);
    void reportFailureAsLoop();
    void layoutPlayerLayers();
    void captureIfReady();
    void applyAudio();

    // Switching to a lighter copy.
    void updateVariant();
    void switchTo(const std::filesystem::path& file);
    void beginSwitch();
    void bringIn(const PlaybackRef& playback);
    void awaitReady(const PlaybackRef& playback, platform::ContinuousInstant deadline);
    void prepareIncoming(const PlaybackRef& playback);
    void planSwitch(const PlaybackRef& playback, double lead, int attempt);
    void startOnPlan(const PlaybackRef& playback, const Plan& plan, double lead, int attempt, double elapsed);
    void nextPlan(double lead, platform::ContinuousInstant deadline, std::function<void(std::optional<Plan>)> done);
    void startInStep(const PlaybackRef& playback, const Plan& plan, platform::ContinuousInstant deadline,
                     std::function<void(std::optional<platform::HostInstant>)> done);
    void showWhenReady(const PlaybackRef& playback);
    void awaitShown(const PlaybackRef& playback, platform::ContinuousInstant deadline);
    std::optional<Position> position(const Playback& playback, platform::HostInstant at) const;
    void handOver(const PlaybackRef& playback);
    void fadeIn(const PlaybackRef& playback, platform::ContinuousInstant began);
    void dropSwitch();
    void abandon(const PlaybackRef& playback);
    void giveUp(const std::filesystem::path& file);
    bool incomingStartIsImminent() const;
    // Runs `step` after `delay` as the running switch's work; dropping the switch cancels it.
    void switchAfter(platform::Duration delay, std::function<void(VideoRenderer&)> step);

    static std::string durationText(platform::Duration duration);
    platform::Duration untilDeadline(platform::ContinuousInstant deadline) const;
    VideoVariantProvider::Owner owner() const { return this; }

    const std::filesystem::path url_;
    std::filesystem::path wantedFile_;
    VideoVariantProvider* variants_;
    Services services_;
    double displayPixelWidth_;
    double displayPixelHeight_;
    std::optional<VideoVariantEncoder::Source> source_;
    // Undecided until the first decision; then the copy last asked for (nothing: the original).
    std::optional<std::optional<VideoVariant>> wanted_;
    Performance performance_;
    bool startPending_ = false;
    std::shared_ptr<RendererHostView> hostView_;
    PlaybackRef current_;
    PlaybackRef incoming_;
    std::optional<platform::HostInstant> incomingStart_;
    PlaybackRef outgoing_;
    platform::Timer switchWork_;
    std::function<void(VideoRenderer&)> switchStep_;
    platform::Timer fade_;
    std::int64_t abandoned_ = 0;
    platform::Timer switchRetry_;
    bool paused_ = true;
    const std::string displayID_;
    // Pictures the players handed to their layers, for the log.
    std::shared_ptr<std::int64_t> pictures_ = std::make_shared<std::int64_t>(0);
    float volume_ = 1;
    bool muted_ = false;
    ScaleMode scaleMode_ = ScaleMode::fill;
    std::optional<platform::VideoTrackSize> videoPixelSize_;
    bool sizePending_ = true;
    bool isTornDown_ = false;
    std::function<void()> loopHandler_;
    bool hasFailureReport_ = false;
    platform::Timer failureReport_;
    std::vector<platform::Duration> retryDelays_;
    std::int64_t retries_ = 0;
    platform::Timer retry_;
    FrameRequests frameRequests_;
    bool isCapturing_ = false;
};

}  // namespace vorlith
