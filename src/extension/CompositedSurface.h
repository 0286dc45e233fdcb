#pragma once

#include "extension/Surface.h"
#include "extension/VideoFeeder.h"
#include "platform/image/RgbaImage.h"
#include "platform/runtime/Scheduler.h"
#include "platform/windowing/Layer.h"
#include "platform/xpc/SurfaceBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlith {

// A surface that draws: a black root layer, a still layer that always holds the display's
// published still, and a video layer above it that the display's video plays in when the
// lock-screen policy says so. Every change is composited at once into the surface's
// picture, which goes to its shared framebuffer (what the agent shows) or, for the screen
// saver, into a window.
class CompositedSurface final : public Surface {
public:
    // Where each composited picture goes, in device pixels.
    using Present = std::function<void(const platform::RgbaImage&)>;

    struct Setup {
        SurfaceHost& host;
        platform::Scheduler& queue;
        VideoFeeder::PlayerFactory makePlayer;
        VideoFeeder::FileProbe probe;
        // The manifest's key of a display; "display-<id>" when empty.
        std::function<std::string(std::uint32_t)> displayKey = {};
    };

    // The defaults of a request without size or scale.
    static constexpr double defaultWidth = 1920;
    static constexpr double defaultHeight = 1080;
    static constexpr double defaultScale = 2;

    // A surface drawing into a framebuffer of its own, its size in pixels fixed by the
    // request; null when no framebuffer can be made.
    static std::unique_ptr<CompositedSurface> withFramebuffer(std::uint32_t contextId, const AgentRequest& request,
                                                              Setup setup);
    // A surface whose pictures go to `present`, `pixelWidth` × `pixelHeight` large.
    CompositedSurface(std::uint32_t contextId, const AgentRequest& request, Setup setup, std::int64_t pixelWidth,
                      std::int64_t pixelHeight, Present present);
    ~CompositedSurface() override;

    void update(const AgentRequest& request) override;
    void refresh(bool isPlayer) override;
    void pauseVideo() override;
    void stopVideo() override;
    void tearDown() override;

    std::uint32_t contextId() const override { return contextId_; }
    std::optional<std::uint32_t> displayID() const override { return displayID_; }
    bool isPreview() const override { return isPreview_; }
    PresentationMode mode() const override { return mode_; }
    ActivityState activity() const override { return activity_; }
    std::optional<std::string> stillKey() const override { return stillKey_; }
    std::optional<platform::XpcValue> snapshot() const override;
    std::optional<platform::XpcValue> snapshot(std::vector<platform::FileDescriptor>& descriptors) const override;
    std::optional<platform::FileDescriptor> framebuffer() const override;
    std::string description() const override;

    const std::optional<LockScreenManifest::Display>& entry() const { return entry_; }
    const VideoFeeder* feeder() const { return feeder_.get(); }
    // The still's longer side in pixels: the surface's longer side times its scale.
    std::int64_t maxPixels() const;
    // How many pictures have been composited.
    std::uint64_t pictures() const { return pictures_; }

    // The display's key in the manifest when no other resolver is given.
    static std::string fallbackDisplayKey(std::uint32_t displayID);

private:
    void showStill(const std::optional<std::string>& path);
    void playVideo();
    void videoFailed(const std::string& media);
    void layout();
    void layoutVideo();
    void commit();

    std::uint32_t contextId_;
    Setup setup_;
    std::optional<platform::SurfaceBuffer> buffer_;
    Present present_;
    std::optional<platform::RgbaImage> canvas_;
    std::shared_ptr<platform::Layer> root_ = std::make_shared<platform::Layer>();
    std::shared_ptr<platform::Layer> stillLayer_ = std::make_shared<platform::Layer>();
    // The feeder's layer while a video plays; an empty one otherwise.
    std::shared_ptr<platform::Layer> videoLayer_ = std::make_shared<platform::Layer>();

    double width_ = defaultWidth;
    double height_ = defaultHeight;
    double scale_ = defaultScale;
    std::optional<std::uint32_t> displayID_;
    bool isPreview_ = false;
    PresentationMode mode_ = PresentationMode::desktop();
    ActivityState activity_ = ActivityState::active;
    std::optional<LockScreenManifest::Display> entry_;
    bool needsStill_ = true;
    std::optional<std::string> stillKey_;
    std::shared_ptr<const platform::RgbaImage> still_;
    std::unique_ptr<VideoFeeder> feeder_;
    std::optional<std::string> failedMedia_;
    std::uint64_t pictures_ = 0;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace vorlith
