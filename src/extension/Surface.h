#pragma once

#include "extension/AgentRequest.h"
#include "lockscreen/ActivityState.h"
#include "lockscreen/LockScreenManifest.h"
#include "lockscreen/LockScreenPolicy.h"
#include "lockscreen/PresentationMode.h"
#include "platform/files/FileDescriptor.h"
#include "platform/image/RgbaImage.h"
#include "platform/xpc/XpcValue.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// What a surface asks of the agent that hosts it.
class SurfaceHost {
public:
    virtual ~SurfaceHost() = default;
    virtual const std::optional<LockScreenManifest>& manifest() const = 0;
    virtual bool safeMode() const = 0;
    virtual LockScreenConditions conditions() const = 0;
    virtual void recordError(const std::string& message) = 0;
    // The still decoded once for all surfaces; null when it cannot be read.
    virtual std::shared_ptr<const platform::RgbaImage> still(const std::filesystem::path& path,
                                                             std::int64_t maxPixels) = 0;
};

// A mode as surface descriptions print it: desktop, locked, idle, or other("name").
std::string describe(const PresentationMode& mode);

// One place where the wallpaper agent shows the wallpaper (a display's lock screen or
// desktop, a preview), as the agent's bookkeeping sees it. The agent owns every surface and
// calls it only from its queue.
class Surface {
public:
    virtual ~Surface() = default;

    // Takes the fields the request carries; the others keep their values.
    virtual void update(const AgentRequest& request) = 0;
    // Shows the still, and plays, pauses or stops the video as the policy says for a
    // surface that is or is not its display's player.
    virtual void refresh(bool isPlayer) = 0;
    virtual void pauseVideo() = 0;
    virtual void stopVideo() = 0;
    // The end of its teardown: drops still work in flight, empties its layers and
    // invalidates its remote context.
    virtual void tearDown() = 0;

    // The id of its remote context, which the agent's acquire reply carries.
    virtual std::uint32_t contextId() const = 0;
    virtual std::optional<std::uint32_t> displayID() const = 0;
    virtual bool isPreview() const = 0;
    virtual PresentationMode mode() const = 0;
    virtual ActivityState activity() const = 0;
    // The still cache key of the still it shows.
    virtual std::optional<std::string> stillKey() const = 0;
    // The snapshot payload of the still it shows; absent while none is decoded.
    virtual std::optional<platform::XpcValue> snapshot() const = 0;
    // The same, with the descriptors its descriptor values name appended to `descriptors`.
    virtual std::optional<platform::XpcValue> snapshot(std::vector<platform::FileDescriptor>& descriptors) const {
        (void)descriptors;
        return snapshot();
    }
    // A descriptor of the framebuffer the agent reads the surface's picture from, when it
    // draws into one.
    virtual std::optional<platform::FileDescriptor> framebuffer() const { return std::nullopt; }
    virtual std::string description() const = 0;
};

// A surface with its remote context and the request's facts and nothing drawn into it:
// what the agent hosts where no drawing surface is available.
class BareSurface final : public Surface {
public:
    BareSurface(std::uint32_t contextId, const AgentRequest& request);

    void update(const AgentRequest& request) override;
    void refresh(bool isPlayer) override { isPlayer_ = isPlayer; }
    void pauseVideo() override {}
    void stopVideo() override {}
    void tearDown() override {}

    std::uint32_t contextId() const override { return contextId_; }
    std::optional<std::uint32_t> displayID() const override { return displayID_; }
    bool isPreview() const override { return isPreview_; }
    PresentationMode mode() const override { return mode_; }
    ActivityState activity() const override { return activity_; }
    std::optional<std::string> stillKey() const override { return std::nullopt; }
    std::optional<platform::XpcValue> snapshot() const override { return std::nullopt; }
    std::string description() const override;

    bool isPlayer() const { return isPlayer_; }

private:
    std::uint32_t contextId_;
    std::optional<std::uint32_t> displayID_;
    AgentRequest::Size size_{1920, 1080};
    double scale_ = 2;
    bool isPreview_ = false;
    PresentationMode mode_ = PresentationMode::desktop();
    ActivityState activity_ = ActivityState::active;
    bool isPlayer_ = false;
};

}  // namespace vorlith
