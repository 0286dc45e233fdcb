#pragma once

#include "platform/media/LoopingPlayer.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vorlith::platform {

class GstVideoWindow;

// Where a player's pictures go.
enum class VideoOutput {
    // Into the layer's contents, as RGBA bitmaps.
    layerContents,
    // Straight into a native window the layer shows as its native view, on an X11 display;
    // into the layer's contents elsewhere.
    windowWhereSupported,
};

// A looping player on a GStreamer playbin. It loops with segment seeks: when the demuxer
// reaches the end it is sent back to the start without a flush, so decoding runs on across
// the seam with no gap and no black frame. Frames arrive in RGBA through an appsink that
// waits for each frame's time on the pipeline clock, which is the host clock itself, so
// media time maps to host time without drift; only the newest frame is handed to the main
// thread (earlier ones not yet taken are dropped) and copied into a few recycled bitmaps.
// Rotation from the file's orientation tags is applied before the frame is handed out.
// Drawing into a window instead, the frames go from the decoder through GStreamer's X image
// sink into that window, and the main thread hears only of the first picture after a start
// or a seek.
class GstLoopingPlayer final : public LoopingPlayer {
public:
    // How long opening a file may take before it counts as failed. A 4K file on a busy
    // machine takes over 10 s to preroll while the start-up probes decode it too.
    static constexpr std::chrono::seconds openingLimit{30};

    explicit GstLoopingPlayer(Scheduler& scheduler, VideoOutput output = VideoOutput::layerContents);
    ~GstLoopingPlayer() override;
    GstLoopingPlayer(const GstLoopingPlayer&) = delete;
    GstLoopingPlayer& operator=(const GstLoopingPlayer&) = delete;

    const std::shared_ptr<Layer>& layer() const override { return layer_; }
    void startLooping(const std::filesystem::path& file) override;
    void stopLooping() override;
    bool hasItem() const override;
    PlaybackStatus itemStatus() const override;
    PlaybackStatus looperStatus() const override;
    std::string itemError() const override;
    std::string looperError() const override { return {}; }
    std::int64_t loopCount() const override { return loopCount_; }
    bool nextLoopReady() const override;
    void play() override;
    void pause() override;
    void setVolume(float volume) override;
    void setMuted(bool muted) override;
    bool setSoundEnabled(bool enabled) override;
    std::optional<double> duration() const override;
    std::optional<double> frameDuration() const override;
    double rate() const override;
    std::optional<double> itemTime(HostInstant at) const override;
    void seek(double seconds, std::function<void(bool)> done) override;
    void preroll(std::function<void(bool)> done) override;
    void playAt(HostInstant at) override;
    bool isReadyForDisplay() const override { return readyForDisplay_; }
    void layerChanged() override;

    // Called on a streaming thread with every frame at the moment it is due on screen, in
    // the order shown: its RGBA pixels (rows of `width` × 4 bytes, no padding) and size.
    using FrameTap = std::function<void(const std::uint8_t* rgba, int width, int height)>;
    void setFrameTap(FrameTap tap);
    // Called on a streaming thread with every frame's running time (when it is due on
    // screen) and the pipeline clock's running time as it is handed out, before the frame tap.
    using FrameTimeTap = std::function<void(std::chrono::nanoseconds due, std::chrono::nanoseconds now)>;
    void setFrameTimeTap(FrameTimeTap tap);

private:
    struct Pipeline;
    enum class Stage { none, opening, settling, running, failed };

    void handleAsyncDone();
    void handleError(std::string text);
    void handleLoop();
    void showNewestFrame();
    void showWindowPicture(std::optional<double> frameDuration);
    void applySound();
    void settle();
    void fail(std::string text);
    void finishPending(bool succeeded);
    void closePipeline();

    Scheduler& scheduler_;
    VideoOutput output_;
    std::shared_ptr<Layer> layer_;
    std::shared_ptr<GstVideoWindow> window_;
    std::shared_ptr<Pipeline> pipeline_;
    Stage stage_ = Stage::none;
    std::string error_;
    std::int64_t loopCount_ = 0;
    std::optional<double> duration_;
    std::optional<double> frameDuration_;
    bool wantsPlaying_ = false;
    bool playing_ = false;
    bool asyncPending_ = false;
    float volume_ = 1;
    bool muted_ = false;
    bool soundEnabled_ = true;
    bool readyForDisplay_ = false;
    std::function<void(bool)> pendingSeek_;
    std::function<void(bool)> pendingPreroll_;
    Timer openingTimer_;
    FrameTap frameTap_;
    FrameTimeTap frameTimeTap_;
    // Bitmaps to copy frames into; one is reused once nothing else holds it.
    std::vector<std::shared_ptr<RgbaImage>> bitmaps_;
    // Tasks posted for later hold it weakly: gone means the player is gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

// The GStreamer players and file questions: discovery and still frames run on `workers`.
class GstVideoPlayers final : public VideoPlayers {
public:
    GstVideoPlayers(Scheduler& scheduler, Workers& workers, VideoOutput output = VideoOutput::layerContents)
        : scheduler_(scheduler), workers_(workers), output_(output) {}

    std::unique_ptr<LoopingPlayer> makePlayer() override;
    void loadTrackSize(const std::filesystem::path& file,
                       std::function<void(std::optional<VideoTrackSize>)> done) override;
    void loadDuration(const std::filesystem::path& file, std::function<void(double)> done) override;
    void imageAt(const std::filesystem::path& file, double seconds,
                 std::function<void(std::optional<RgbaImage>)> done) override;

    // Blocking forms of the questions, for workers.
    static std::optional<VideoTrackSize> trackSize(const std::filesystem::path& file);
    static double durationOf(const std::filesystem::path& file);
    static std::optional<RgbaImage> frameAt(const std::filesystem::path& file, double seconds);

private:
    Scheduler& scheduler_;
    Workers& workers_;
    VideoOutput output_;
};

}  // namespace vorlith::platform
