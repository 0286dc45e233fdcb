/*
 * Composites a still and a video over a black root into one RGBA canvas and hands the result to a
 * callback, which for a framebuffer surface writes it into shared memory. update() takes over
 * request values and redraws on a geometry change; refresh() then looks up the display's manifest
 * entry, reloads the still if needed and lets the policy stop, pause or play the video. Slot 1 of
 * the root's sublayers is the video's place, holding either the empty `videoLayer_` or the
 * feeder's layer. Layer changes become visible through commit(). No lock is taken here, so calls
 * and feeder callbacks must not overlap.
 */
#include "extension/CompositedSurface.h"

#include "extension/Agent.h"
#include "lockscreen/LockScreenVideoLayout.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vorlith {

using platform::XpcValue;

namespace {

// A decimal that always shows a fraction: 2 as "2.0", 1.5 as "1.5".
std::string decimal(double value) {
    // The shortest round-trip form of a double takes at most 24 characters, so 32 suffice and the
    // result's error code needs no check.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // The finite check keeps "inf" and "nan" from gaining a ".0"; an exponent form such as "1e+30"
    // is left as it is too.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

bool usable(double value) { return std::isfinite(value) && value > 0; }

// The pixel size of a surface of `width` × `height` points at `scale`, within what a
// framebuffer may hold.
std::pair<std::int64_t, std::int64_t> pixelSize(double width, double height, double scale) {
    // 1920 points at scale 2 give 3840 pixels; 0.2 points at scale 1 round to 0 and are raised to
    // 1, so no side is empty.
    auto side = [&](double points) {
        return std::clamp<std::int64_t>(std::llround(points * scale), 1, platform::SurfaceBuffer::maximumSide);
    };
    return {side(width), side(height)};
}

platform::ContentsGravity gravityOf(LockScreenVideoLayout::Gravity gravity) {
    switch (gravity) {
        case LockScreenVideoLayout::Gravity::aspectFill: return platform::ContentsGravity::resizeAspectFill;
        case LockScreenVideoLayout::Gravity::aspect: return platform::ContentsGravity::resizeAspect;
        case LockScreenVideoLayout::Gravity::stretch: return platform::ContentsGravity::resize;
    }
    // Reached just for a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new gravity isn't handled.
    return platform::ContentsGravity::resizeAspectFill;
}

// Callers give a corner and a size, but a layer's position is its middle: x 0 with width 1920
// becomes positionX 960.
void place(platform::Layer& layer, double x, double y, double width, double height) {
    layer.boundsWidth = width;
    layer.boundsHeight = height;
    layer.positionX = x + width / 2;
    layer.positionY = y + height / 2;
}

// A missing entry and an entry without media both come out as nullopt, so refresh() sees no media
// change between them.
std::optional<std::string> mediaOf(const std::optional<LockScreenManifest::Display>& entry) {
    return entry ? entry->media : std::nullopt;
}

}  // namespace

std::string CompositedSurface::fallbackDisplayKey(std::uint32_t displayID) {
    return "display-" + std::to_string(displayID);
}

std::unique_ptr<CompositedSurface> CompositedSurface::withFramebuffer(std::uint32_t contextId,
                                                                      const AgentRequest& request, Setup setup) {
    auto width = request.size && usable(request.size->width) ? request.size->width : defaultWidth;
    auto height = request.size && usable(request.size->height) ? request.size->height : defaultHeight;
    auto scale = request.scale && usable(*request.scale) ? *request.scale : defaultScale;
    auto [pixelWidth, pixelHeight] = pixelSize(width, height, scale);
    // The buffer is made before the surface, so a failure returns null without a half-built
    // surface to undo.
    std::optional<platform::SurfaceBuffer> buffer;
    try {
        buffer = platform::SurfaceBuffer::create(contextId, static_cast<std::uint32_t>(pixelWidth),
                                                 static_cast<std::uint32_t>(pixelHeight));
    } catch (const platform::SurfaceBufferError& error) {
        Agent::log().error("{}", error.what());
        return nullptr;
    }
    auto surface =
        std::make_unique<CompositedSurface>(contextId, request, std::move(setup), pixelWidth, pixelHeight, nullptr);
    surface->buffer_ = std::move(buffer);
    // The callback needs the buffer's address, which exists only once the buffer sits in the
    // heap-allocated surface; that is why the constructor gets a null `present`. The pointer holds
    // as long as `buffer_` isn't replaced.
    auto* target = &*surface->buffer_;
    surface->present_ = [target](const platform::RgbaImage& picture) { target->write(picture); };
    // The constructor lays out but doesn't draw; this puts a black picture into the framebuffer
    // before the first refresh().
    surface->commit();
    return surface;
}

CompositedSurface::CompositedSurface(std::uint32_t contextId, const AgentRequest& request, Setup setup,
                                     std::int64_t pixelWidth, std::int64_t pixelHeight, Present present)
    : contextId_(contextId),
      setup_(std::move(setup)),
      present_(std::move(present)),
      canvas_(platform::RgbaImage::create(pixelWidth, pixelHeight, platform::RgbaImage::Alpha::premultiplied)) {
    // Width and height are taken as a pair: if either is unusable, both keep their defaults.
    if (request.size && usable(request.size->width) && usable(request.size->height)) {
        width_ = request.size->width;
        height_ = request.size->height;
    }
    if (request.scale && usable(*request.scale)) scale_ = *request.scale;
    displayID_ = request.displayID;
    isPreview_ = request.isPreview.value_or(false);
    mode_ = request.mode.value_or(PresentationMode::desktop());
    activity_ = request.activity.value_or(ActivityState::active);

    root_->blackBackground = true;
    root_->masksToBounds = true;
    stillLayer_->contentsGravity = platform::ContentsGravity::resizeAspectFill;
    videoLayer_->opacity = 0;
    // The order matters: the still lies below, and layoutVideo(), commit(), playVideo() and
    // stopVideo() address the video as sublayers[1]. layout() reads that slot, so the list must be
    // filled first.
    root_->sublayers = {stillLayer_, videoLayer_};
    layout();
}

CompositedSurface::~CompositedSurface() {
    // Expires the weak pointers held by the feeder's callbacks before the feeder stops, so a
    // callback set off by stop(), or a failure still queued, doesn't touch a surface being
    // destroyed.
    lifetime_.reset();
    if (feeder_) feeder_->stop();
}

// Fields missing from the request keep their old values. Mode, activity, preview and display are
// merely stored here; they take effect at the next refresh().
void CompositedSurface::update(const AgentRequest& request) {
    if (request.isPreview) isPreview_ = *request.isPreview;
    if (request.mode) mode_ = *request.mode;
    if (request.activity) activity_ = *request.activity;
    if (request.displayID) displayID_ = request.displayID;
    double width = width_, height = height_, scale = scale_;
    if (request.size && usable(request.size->width) && usable(request.size->height)) {
        width = request.size->width;
        height = request.size->height;
    }
    if (request.scale && usable(*request.scale)) scale = *request.scale;
    if (width == width_ && height == height_ && scale == scale_) return;
    width_ = width;
    height_ = height;
    scale_ = scale;
    // The old still stays on the layer, stretched over the new bounds by its gravity, until
    // refresh() fetches one for the new maxPixels().
    needsStill_ = true;
    layout();
    commit();
}

std::int64_t CompositedSurface::maxPixels() const { return std::llround(std::max(width_, height_) * scale_); }

void CompositedSurface::layout() {
    place(*root_, 0, 0, width_, height_);
    root_->contentsScale = scale_;
    place(*stillLayer_, 0, 0, width_, height_);
    stillLayer_->contentsScale = scale_;
    layoutVideo();
}

// Works on whichever layer is in slot 1, so it must run again after the slot, the feeder or the
// geometry changes. The feeder supplies the video's pixel size; without one, a zero size goes into
// the placement.
void CompositedSurface::layoutVideo() {
    auto& video = *root_->sublayers[1];
    video.contentsScale = scale_;
    if (!entry_) {
        place(video, 0, 0, width_, height_);
        video.contentsGravity = platform::ContentsGravity::resizeAspectFill;
        return;
    }
    const Size pixels = feeder_ ? feeder_->pixelSize() : Size{};
    auto placement = LockScreenVideoLayout::frame(pixels, Size{width_, height_}, scale_, entry_->scaleMode);
    place(video, placement.frame.x, placement.frame.y, placement.frame.width, placement.frame.height);
    video.contentsGravity = gravityOf(placement.gravity);
}

// Points are mapped to canvas pixels by width: a 3840-pixel canvas over 1920 points draws at 2,
// and at 4 once the surface shrinks to 960 points. Without a canvas nothing is drawn, counted or
// presented.
void CompositedSurface::commit() {
    if (!canvas_) return;
    // The framebuffer keeps the pixel size it was made with: a surface resized later is
    // drawn to fill it.
    const double pixelScale = static_cast<double>(canvas_->width()) / width_;
    const auto& video = *root_->sublayers[1];
    if (!stillLayer_->contents && !(video.contents && video.opacity > 0)) {
        // Nothing on the layers: the root's black, without drawing.
        auto pixels = canvas_->pixels();
        // Four bytes a pixel: three colour bytes at 0 and alpha at 255, so the black is opaque.
        for (std::size_t index = 0; index < pixels.size(); index += 4) {
            std::fill_n(&pixels[index], 3, std::uint8_t{0});
            pixels[index + 3] = 255;
        }
    } else {
        // The canvas is reused from picture to picture, so the last one is wiped before the layers
        // are drawn.
        std::fill(canvas_->pixels().begin(), canvas_->pixels().end(), std::uint8_t{0});
        platform::renderLayer(*root_, *canvas_, pixelScale);
    }
    ++pictures_;
    if (present_) present_(*canvas_);
}

void CompositedSurface::refresh(bool isPlayer) {
    const auto& manifest = setup_.host.manifest();
    std::optional<LockScreenManifest::Display> entry;
    if (manifest) {
        std::optional<std::string> key;
        // Without a display ID the key stays empty, and the manifest chooses the entry.
        if (displayID_) key = setup_.displayKey ? setup_.displayKey(*displayID_) : fallbackDisplayKey(*displayID_);
        entry = manifest->entry(key);
    }
    // Any difference in the entry counts, so a new generation with the same paths reloads the
    // still as well.
    if (entry != entry_ || needsStill_) {
        const auto oldMode = entry_ ? std::optional(entry_->scaleMode) : std::nullopt;
        const auto newMode = entry ? std::optional(entry->scaleMode) : std::nullopt;
        // The video restarts just for another file or scale mode. Only then is a failed file
        // forgotten, so a mere generation bump doesn't retry it.
        if (mediaOf(entry) != mediaOf(entry_) || oldMode != newMode) {
            stopVideo();
            failedMedia_.reset();
        }
        entry_ = std::move(entry);
        showStill(entry_ ? entry_->still : std::nullopt);
    }
    // Checked before the policy, which knows nothing of the failure and could ask for the same
    // file at each refresh.
    if (auto media = mediaOf(entry_); media && media == failedMedia_) {
        stopVideo();
        return;
    }
    switch (LockScreenPolicy::action(mode_, activity_, isPreview_, isPlayer, manifest, entry_, setup_.host.conditions(),
                                     setup_.host.safeMode())) {
        case LockScreenAction::still: stopVideo(); break;
        // Pausing keeps the feeder and its layer in place, whereas the still action drops both; it
        // doesn't create a feeder that isn't there.
        case LockScreenAction::pause:
            if (feeder_) feeder_->pause();
            break;
        case LockScreenAction::play: playVideo(); break;
    }
}

void CompositedSurface::showStill(const std::optional<std::string>& path) {
    // Cleared before loading, so a still the host can't deliver isn't requested again until the
    // entry or geometry changes. `stillKey_` is set in that case too, while the layer goes empty.
    // `still_` can be non-null only if `path` was given, which the log line below relies on.
    needsStill_ = false;
    std::shared_ptr<const platform::RgbaImage> still;
    if (path) {
        stillKey_ = Agent::stillKey(*path, maxPixels());
        still = setup_.host.still(*path, maxPixels());
    } else {
        stillKey_.reset();
    }
    still_ = still;
    stillLayer_->contents = still;
    commit();
    // The picture is composited before this returns, so the still is on the layer now.
    if (still_)
        Agent::log().notice("Still {} is on the layer of {} (enqueued 1×)",
                            std::filesystem::path(*path).filename().string(), description());
}

void CompositedSurface::playVideo() {
    if (!entry_ || !entry_->media) return;
    if (!feeder_) {
        // Copied so that a late failure names the file this feeder was made for, even if `entry_`
        // has moved on.
        const std::string media = *entry_->media;
        std::weak_ptr<int> alive = lifetime_;
        auto& queue = setup_.queue;
        feeder_ = VideoFeeder::make(media, VideoFeeder::Setup{
                                               .queue = queue,
                                               .makePlayer = setup_.makePlayer,
                                               .probe = setup_.probe,
                                               .onFailure =
                                                   [this, alive, media, &queue] {
                                                       // Posted rather than called directly, because
                                                       // videoFailed() destroys the feeder that is still
                                                       // running this callback. The surface may be gone by
                                                       // the time the task runs, hence the check inside it.
                                                       queue.post([this, alive, media] {
                                                           if (!alive.expired()) videoFailed(media);
                                                       });
                                                   },
                                               .onPicture =
                                                   [this, alive] {
                                                       if (!alive.expired()) commit();
                                                   },
                                           });
        if (!feeder_) {
            videoFailed(media);
            return;
        }
        // The feeder's layer has to be in the slot before layoutVideo() places it, and needs
        // opacity 1 before commit(), which otherwise treats the video as invisible.
        root_->sublayers[1] = feeder_->layer();
        layoutVideo();
        root_->sublayers[1]->opacity = 1;
        commit();
    }
    feeder_->play();
}

void CompositedSurface::pauseVideo() {
    if (feeder_) feeder_->pause();
}

void CompositedSurface::stopVideo() {
    // Returning early spares a redraw when refresh() asks for the still again and again.
    if (!feeder_) return;
    feeder_->stop();
    // Reset before the layout, so the empty layer isn't placed by the old video's size.
    feeder_.reset();
    root_->sublayers[1] = videoLayer_;
    layoutVideo();
    commit();
}

void CompositedSurface::videoFailed(const std::string& media) {
    // A failure queued by an earlier feeder is dropped if the entry now names another file.
    if (!entry_ || entry_->media != media) return;
    if (failedMedia_ == media) return;
    // Recorded before anything else, so the next refresh() stays with the still and a second
    // report of the same file ends above.
    failedMedia_ = media;
    stopVideo();
    setup_.host.recordError("Can't play " + media);
}

void CompositedSurface::tearDown() {
    stopVideo();
    still_.reset();
    stillLayer_->contents.reset();
    commit();
}

std::optional<XpcValue> CompositedSurface::snapshot() const {
    std::vector<platform::FileDescriptor> unused;
    return snapshot(unused);
}

// Hands out the still at its own size, not the composited picture. The returned value refers to
// the descriptor by its index in `descriptors`: with two already in the list, the new one is index
// 2.
std::optional<XpcValue> CompositedSurface::snapshot(std::vector<platform::FileDescriptor>& descriptors) const {
    if (!still_) return std::nullopt;
    try {
        auto copy = platform::SurfaceBuffer::create(contextId_, static_cast<std::uint32_t>(still_->width()),
                                                    static_cast<std::uint32_t>(still_->height()));
        copy.write(*still_);
        // `copy` ends with this function, so the list gets a duplicate of its own, closed on exec.
        platform::FileDescriptor handed(::fcntl(copy.descriptor(), F_DUPFD_CLOEXEC, 0));
        if (!handed.valid()) return std::nullopt;
        const auto index = static_cast<std::uint32_t>(descriptors.size());
        descriptors.push_back(std::move(handed));
        return XpcValue::object("WallpaperSnapshotXPC", {{"surface", XpcValue::ofDescriptor(index)}});
    } catch (const platform::SurfaceBufferError& error) {
        Agent::log().error("Can't hand out the still: {}", error.what());
        return std::nullopt;
    }
}

std::optional<platform::FileDescriptor> CompositedSurface::framebuffer() const {
    // Surfaces built with a `present` callback directly have no framebuffer to share.
    if (!buffer_) return std::nullopt;
    platform::FileDescriptor copy(::fcntl(buffer_->descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!copy.valid()) return std::nullopt;
    return copy;
}

// Sizes are rounded to whole points, the scale is not. "video" means that a feeder exists, even if
// it is paused.
std::string CompositedSurface::description() const {
    return std::string(isPreview_ ? "preview" : "surface") + " on display " +
           (displayID_ ? std::to_string(*displayID_) : std::string("?")) + ", " + std::to_string(std::llround(width_)) +
           "×" + std::to_string(std::llround(height_)) + "@" + decimal(scale_) + "x, " + describe(mode_) + ", " +
           (activity_ == ActivityState::suspended ? "suspended" : "active") + ", " + (feeder_ ? "video" : "still");
}

}  // namespace vorlith
