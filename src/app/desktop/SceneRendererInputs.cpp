// What a scene renderer takes in: its layout per scale mode, the pointer and presses, the
// press regions it hands back, media, user properties, the audio spectrum and its sound.

#include "app/desktop/SceneRenderer.h"
#include "scene/media/WESceneSoundPlayer.h"

#include <cmath>

namespace vorlith {
namespace {

// Carries outside input into a live scene engine. Pointer events arrive in view points and are
// scaled to pixels, then mapped through the current layout, so pointer moves and presses are
// ignored until layoutScene has stored one. Values are kept in members first and then handed to
// the engine through send; results the renderer needs come back by a post through gate_ that holds
// it only weakly. After a change, a playing scene is told through changed(), while a new layout or
// new user properties on a paused one redraw the last frame's time.
bool finite(Point point) { return std::isfinite(point.x) && std::isfinite(point.y); }

}  // namespace

void SceneRenderer::layoutScene() {
    if (!engine_) return;
    const double s = backingScale();
    const Size v = viewPixels();
    const SceneLayout next = SceneLayout::make(facts_.canvasSize, v, scaleMode_, performance_.renderScale);
    // The layer's frame in points of the host view, whose layers measure from the top left.
    sceneLayer_->boundsWidth = next.frame.width / s;
    sceneLayer_->boundsHeight = next.frame.height / s;
    sceneLayer_->positionX = (next.frame.minX() + next.frame.width / 2) / s;
    // Flips the frame's y, which counts up from the bottom edge, and takes its centre. In a view
    // 1000 pixels high at scale 2, a frame from 0 to 800 gives (1000 - 800 + 400) / 2 = 300 points
    // from the top.
    sceneLayer_->positionY = (v.height - next.frame.maxY() + next.frame.height / 2) / s;
    sceneLayer_->contentsScale = s;
    // The layer's geometry is set before this return because the backing scale can change while
    // the layout compares equal.
    if (layout_ && *layout_ == next) return;
    // The pointer is held in scene pixels, so a new pixel size must rescale it: x = 960 of 1920
    // becomes 1280 of 2560. Otherwise it would point elsewhere until the next move.
    if (layout_ && layout_->pixels != next.pixels && pointer_) {
        pointer_->pixels = {next.pixels.width * pointer_->pixels.x / layout_->pixels.width,
                            next.pixels.height * pointer_->pixels.y / layout_->pixels.height};
        send([at = pointer_->pixels, away = pointer_->away](SceneRendererEngine& engine) {
            engine.setPointer(at);
            if (away) engine.setPointer(std::nullopt);
        });
    }
    layout_ = next;
    // The drawables belong to the render queue, which takes the new size before its next frame.
    renderQueue_->submit(platform::TaskPriority::userInitiated, [drawables = drawables_, pixels = next.pixels] {
        drawables->setDrawableSize(static_cast<std::uint32_t>(pixels.width), static_cast<std::uint32_t>(pixels.height));
    });
    hostView_->setNeedsDisplay();
    if (paused_)
        drawFrame(lastFrameTime_);
    else
        changed();
}

void SceneRenderer::mouseMoved(Point point) {
    if (!engine_ || !layout_ || !finite(point)) return;
    const double s = backingScale();
    const std::optional<Point> p = layout_->pointer(Point{point.x * s, point.y * s});
    if (p)
        pointer_ = Pointer{*p, false};
    else if (pointer_)
        pointer_->away = true;
    send([p](SceneRendererEngine& engine) { engine.setPointer(p); });
    if (followsPointer_) changed();
}

void SceneRenderer::pointerLeft() {
    if (!engine_) return;
    if (pointer_) pointer_->away = true;
    send([](SceneRendererEngine& engine) { engine.setPointer(std::nullopt); });
    if (followsPointer_) changed();
}

bool SceneRenderer::mouseButton(bool down, std::optional<Point> point) {
    if (!engine_ || !layout_) return false;
    const double s = backingScale();
    std::optional<Point> p;
    if (point && finite(*point)) p = layout_->pointer(Point{point->x * s, point->y * s});
    // A press off the scene is not taken, and false tells the caller so.
    if (down && !p) return false;
    if (p) pointer_ = Pointer{*p, false};
    // A release goes even without a position, so that a press begun on the scene ends.
    send([down, p](SceneRendererEngine& engine) { engine.pointerButton(down, p); });
    changed();
    return true;
}

void SceneRenderer::setPressRegions(const std::vector<Rect>& regions, const SceneLayout& layout, double scale) {
    if (isTornDown_ || failed_) return;
    std::vector<Rect> points = layout.pressRegions(regions, scale);
    if (points == pressRegions_) return;
    pressRegions_ = std::move(points);
    if (onPressRegionsChange_) onPressRegionsChange_();
}

void SceneRenderer::receiveMedia(const std::optional<WESceneMedia>& media) {
    if (isTornDown_) return;
    media_ = media;
    sendMedia();
}

void SceneRenderer::sendMedia() {
    // While paused, media_ holds the newest record and engineMedia_ stays behind, so a later call
    // still sees the difference and sends it.
    if (!engine_ || !wantsMedia_ || paused_) return;
    if (media_ == engineMedia_) return;
    engineMedia_ = media_;
    if (media_) heardMedia_ = true;
    // Set before the engine gets the record, and an empty record counts as none. From then on
    // capture refuses this engine's frames.
    if (media_.value_or(WESceneMedia()) != WESceneMedia()) mayShowMedia_ = true;
    std::shared_ptr<platform::PostGate> scheduler = gate_;
    send([record = media_, sounds = sounds_, weak = weak_from_this(), scheduler](SceneRendererEngine& engine) {
        const bool changed = engine.setMedia(record);
        if (sounds) sounds->apply(engine.soundStates());
        if (changed)
            scheduler->post([weak] {
                if (auto self = weak.lock()) self->changed();
            });
    });
}

void SceneRenderer::setUserProperties(const std::map<std::string, WEValue>& values) {
    if (isTornDown_) return;
    if (values == userProperties_) return;
    // Stored even without an engine, so the values are not lost while there is none.
    userProperties_ = values;
    if (!engine_) return;
    sendUserProperties(values);
    if (paused_)
        drawFrame(lastFrameTime_);
    else
        changed();
    takeStillAgainLater();
}

void SceneRenderer::sendUserProperties(const std::map<std::string, WEValue>& values) {
    if (!engine_) return;
    std::shared_ptr<platform::PostGate> scheduler = gate_;
    send([values, sounds = sounds_, weak = weak_from_this(), scheduler](SceneRendererEngine& engine) {
        engine.setUserProperties(values);
        if (sounds) sounds->apply(engine.soundStates());
        // Asked after the new values are set, since they can alter the answer; followsPointer_
        // decides whether pointer moves call changed().
        const bool follows = engine.dependsOnPointer();
        scheduler->post([weak, follows] {
            if (auto self = weak.lock()) self->followsPointer_ = follows;
        });
    });
}

void SceneRenderer::deliverAudioSpectrum(std::span<const float> levels) {
    if (!engine_) return;
    // Both ends are passed, so spectra of different lengths compare unequal instead of reading
    // past the shorter one.
    if (std::equal(levels.begin(), levels.end(), spectrum_.begin(), spectrum_.end())) return;
    spectrum_.assign(levels.begin(), levels.end());
    send([levels = spectrum_](SceneRendererEngine& engine) { engine.setAudioSpectrum(levels); });
    if (facts_.usesAudio) changed();
}

void SceneRenderer::setAudio(float volume, bool muted) {
    volume_ = volume;
    muted_ = muted;
    if (still_) still_->setAudio(volume, muted);
    if (sounds_) sounds_->setOutput(volume, muted);
}

void SceneRenderer::setScaleMode(ScaleMode mode) {
    const ScaleMode old = scaleMode_;
    scaleMode_ = mode;
    if (still_) still_->setScaleMode(mode);
    // The mode must already be stored here, because layoutScene reads scaleMode_.
    if (hostView_->onLayout) hostView_->onLayout();
    if (mode != old) takeStillAgainLater();
}

}  // namespace vorlith
