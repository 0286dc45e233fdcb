#pragma once

#include "app/desktop/RendererHostView.h"
#include "platform/runtime/Scheduler.h"
#include "platform/values/Geometry.h"
#include "platform/windowing/DesktopSurface.h"

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace vorlith {

// The one window per display that shows wallpapers: at the desktop level, on every
// workspace, black and transparent to the mouse. It holds one renderer view at a time and
// replaces it at once or by fading the new one in over the old. Main thread only.
class DesktopWindow {
public:
    static constexpr std::chrono::milliseconds fadeDuration{350};

    // `frame` in global screen points.
    DesktopWindow(const Rect& frame, std::unique_ptr<platform::DesktopSurface> surface, platform::Scheduler& scheduler);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // A window on the real desktop (GTK); GTK must be initialised.
    static std::unique_ptr<DesktopWindow> make(const Rect& frame, platform::Scheduler& scheduler);

    Rect frame() const;
    void setFrame(const Rect& frame);
    bool isVisible() const;
    void orderFront();
    void orderOut();
    void close();

    // Puts `view` on top. With `crossFade` and something already shown, the view fades in
    // over the old ones, which are removed when the fade ends; otherwise they are removed
    // at once. Native views show above all painted layers, so where an old view shows one
    // and the new view none, the new view is shown whole under the old ones, which fade out
    // instead: a cross-fade all the same. `completion` runs after the removal (before returning when there is no fade).
    void setRendererView(std::shared_ptr<RendererHostView> view, bool crossFade, std::function<void()> completion);
    // Removes every view at once; fades under way end without removing anything more.
    void removeRendererViews();

    const std::vector<std::shared_ptr<RendererHostView>>& rendererViews() const { return views_; }
    double backingScale() const;
    void setNeedsDisplay();
    platform::DesktopSurface& surface() { return *surface_; }

private:
    struct Fade {
        std::shared_ptr<RendererHostView> view;
        std::vector<std::shared_ptr<RendererHostView>> oldViews;
        // The old views fade out over the new one, instead of the new one fading in.
        bool oldViewsFadeOut = false;
        platform::HostInstant start;
        std::function<void()> completion;
        platform::Timer step;
    };

    void scheduleStep(std::list<Fade>::iterator fade);
    void advanceFade(std::list<Fade>::iterator fade);
    void removeView(const std::shared_ptr<RendererHostView>& view);
    void syncLayers();

    std::unique_ptr<platform::DesktopSurface> surface_;
    platform::Scheduler& scheduler_;
    std::shared_ptr<platform::Layer> root_;
    std::vector<std::shared_ptr<RendererHostView>> views_;
    std::list<Fade> fades_;
    bool closed_ = false;
    // A window on the real desktop, kept below every other window where no window manager
    // does it.
    bool keptAtBottom_ = false;
};

}  // namespace vorlith
