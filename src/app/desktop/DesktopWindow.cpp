/*
 * Shows renderer views on a desktop surface by keeping them in a list, bottom to top, from which
 * the root layer's sublayers are rebuilt. Putting a view in either removes the old ones on the
 * spot or starts a fade, which steps itself by timer until the old ones can go. Fades may overlap;
 * each removes just the views that were there when it began. After closing, calls to show, hide,
 * move or redraw the window do nothing.
 */
#include "app/desktop/DesktopWindow.h"

#include "platform/x11/BottomStacking.h"

#include <algorithm>
#include <cmath>

namespace vorlith {
namespace {

// About a sixtieth of a second: a fade of 350 ms takes some 21 steps when the timers fire on time.
constexpr std::chrono::nanoseconds frameStep{16'666'667};
// The lowest of all. The windows that catch clicks on a scene's parts stay where they are
// mapped: above a desktop's icons, which would otherwise cover them.
constexpr int kBottomRank = 0;

platform::ScreenRect toScreen(const Rect& rect) {
    return platform::ScreenRect{rect.minX(), rect.minY(), rect.maxX() - rect.minX(), rect.maxY() - rect.minY()};
}

// The default ease-in-ease-out curve of view animations, close enough to the cubic
// Bézier (0.42, 0, 0.58, 1) for a fade.
double easeInOut(double t) { return t * t * (3 - 2 * t); }

}  // namespace

DesktopWindow::DesktopWindow(const Rect& frame, std::unique_ptr<platform::DesktopSurface> surface,
                             platform::Scheduler& scheduler)
    : surface_(std::move(surface)), scheduler_(scheduler), root_(std::make_shared<platform::Layer>()) {
    root_->blackBackground = true;
    root_->masksToBounds = true;
    if (surface_->frame() != toScreen(frame)) surface_->setFrame(toScreen(frame));
    root_->boundsWidth = frame.maxX() - frame.minX();
    root_->boundsHeight = frame.maxY() - frame.minY();
    // The position is that of the layer's centre: a 1920 by 1080 window puts the root at (960,
    // 540).
    root_->positionX = root_->boundsWidth / 2;
    root_->positionY = root_->boundsHeight / 2;
    surface_->setRootLayer(root_);
}

DesktopWindow::~DesktopWindow() { close(); }

std::unique_ptr<DesktopWindow> DesktopWindow::make(const Rect& frame, platform::Scheduler& scheduler) {
    auto window = std::make_unique<DesktopWindow>(frame, platform::makeGtkDesktopSurface(toScreen(frame)), scheduler);
    // Stays false for windows built through the constructor alone, so no X11 stacking call is made
    // for them.
    window->keptAtBottom_ = true;
    return window;
}

Rect DesktopWindow::frame() const {
    platform::ScreenRect rect = surface_->frame();
    return Rect{rect.x, rect.y, rect.width, rect.height};
}

void DesktopWindow::setFrame(const Rect& frame) {
    if (closed_) return;
    surface_->setFrame(toScreen(frame));
    root_->boundsWidth = frame.maxX() - frame.minX();
    root_->boundsHeight = frame.maxY() - frame.minY();
    root_->positionX = root_->boundsWidth / 2;
    root_->positionY = root_->boundsHeight / 2;
    for (const auto& view : views_) view->setFrameSize(root_->boundsWidth, root_->boundsHeight);
    setNeedsDisplay();
}

bool DesktopWindow::isVisible() const { return !closed_ && surface_->isVisible(); }

void DesktopWindow::orderFront() {
    if (closed_) return;
    surface_->show();
    if (keptAtBottom_) platform::keepAtBottom(surface_->nativeWindowID(), kBottomRank);
}

void DesktopWindow::orderOut() {
    if (!closed_) surface_->hide();
}

void DesktopWindow::close() {
    if (closed_) return;
    closed_ = true;
    // Fades still running are dropped together with their completions, which are not called.
    fades_.clear();
    for (const auto& view : views_) view->setWindow(nullptr);
    views_.clear();
    // The window's id is read while the surface is still open.
    if (keptAtBottom_) platform::stopKeepingAtBottom(surface_->nativeWindowID());
    surface_->close();
}

void DesktopWindow::setRendererView(std::shared_ptr<RendererHostView> view, bool crossFade,
                                    std::function<void()> completion) {
    // Copied before the new view joins, so that a fade knows which views are its to remove.
    std::vector<std::shared_ptr<RendererHostView>> oldViews = views_;
    views_.push_back(view);
    view->setWindow(this);
    view->setFrameSize(root_->boundsWidth, root_->boundsHeight);
    if (crossFade && !oldViews.empty()) {
        const bool fadeOut =
            !view->showsNativeViews() &&
            std::any_of(oldViews.begin(), oldViews.end(), [](const auto& old) { return old->showsNativeViews(); });
        // Set before the layers are synced; a view due to fade in would otherwise enter at the
        // alpha it had.
        view->setAlpha(fadeOut ? 1 : 0);
        syncLayers();
        fades_.push_back(
            Fade{view, std::move(oldViews), fadeOut, scheduler_.clock().hostNow(), std::move(completion), {}});
        scheduleStep(std::prev(fades_.end()));
        return;
    }
    view->setAlpha(1);
    for (const auto& old : oldViews) removeView(old);
    syncLayers();
    if (completion) completion();
}

// The callback keeps a list iterator, which stays valid while other fades are added or erased.
void DesktopWindow::scheduleStep(std::list<Fade>::iterator fade) {
    fade->step = scheduler_.after(frameStep, [this, fade] { advanceFade(fade); });
}

void DesktopWindow::advanceFade(std::list<Fade>::iterator fade) {
    auto elapsed = scheduler_.clock().hostNow() - fade->start;
    // Progress comes from the clock, so a late step jumps ahead and does not stretch the fade.
    // After 200 of 350 ms it is about 0.57, which eases to about 0.61.
    double progress = std::chrono::duration<double>(elapsed) / std::chrono::duration<double>(fadeDuration);
    if (progress < 1) {
        const double eased = easeInOut(std::clamp(progress, 0.0, 1.0));
        if (fade->oldViewsFadeOut)
            for (const auto& old : fade->oldViews) old->setAlpha(1 - eased);
        else
            fade->view->setAlpha(eased);
        scheduleStep(fade);
        return;
    }
    fade->view->setAlpha(1);
    // Moved out and erased before the completion runs, so that the completion may start another
    // fade or close the window without meeting this one.
    Fade finished = std::move(*fade);
    fades_.erase(fade);
    for (const auto& old : finished.oldViews) removeView(old);
    syncLayers();
    if (finished.completion) finished.completion();
}

void DesktopWindow::removeRendererViews() {
    // Fades still run to their end and call their completions; they find nothing to remove.
    for (const auto& view : views_) view->setWindow(nullptr);
    views_.clear();
    syncLayers();
}

void DesktopWindow::removeView(const std::shared_ptr<RendererHostView>& view) {
    auto found = std::find(views_.begin(), views_.end(), view);
    // Already gone when an overlapping fade or `removeRendererViews` took it out first.
    if (found == views_.end()) return;
    (*found)->setWindow(nullptr);
    views_.erase(found);
}

void DesktopWindow::syncLayers() {
    root_->sublayers.clear();
    for (const auto& view : views_) root_->sublayers.push_back(view->layer());
    setNeedsDisplay();
}

double DesktopWindow::backingScale() const { return surface_->backingScale(); }

void DesktopWindow::setNeedsDisplay() {
    if (!closed_) surface_->setNeedsDisplay();
}

}  // namespace vorlith
