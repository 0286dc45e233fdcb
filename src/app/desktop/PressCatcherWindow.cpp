/*
 * Wraps a platform surface as a press catcher, translating its rectangles and points to the
 * application's own types. Button events go from the surface through the handler set in the
 * constructor to `onButton`. Once closed, it ignores changes and reports itself hidden.
 */
#include "app/desktop/PressCatcherWindow.h"

namespace vorlith {

// The surface must not be null, as it is used at once. The handler holds `this`, which is why
// `close` has to remove it.
PressCatcherWindow::PressCatcherWindow(std::unique_ptr<platform::CatcherSurface> surface)
    : surface_(std::move(surface)) {
    surface_->setButtonHandler([this](bool down, platform::ScreenPoint point) {
        // A copy: the handler may replace or clear `onButton`.
        if (auto handler = onButton) handler(down, Point{point.x, point.y});
    });
}

PressCatcherWindow::~PressCatcherWindow() { close(); }

std::unique_ptr<PressCatcherWindow> PressCatcherWindow::make() {
    return std::make_unique<PressCatcherWindow>(platform::makeGtkCatcherSurface());
}

Rect PressCatcherWindow::frame() const {
    platform::ScreenRect rect = surface_->frame();
    return Rect{rect.x, rect.y, rect.width, rect.height};
}

void PressCatcherWindow::setFrame(const Rect& frame) {
    if (closed_) return;
    surface_->setFrame(
        platform::ScreenRect{frame.minX(), frame.minY(), frame.maxX() - frame.minX(), frame.maxY() - frame.minY()});
}

bool PressCatcherWindow::isVisible() const { return !closed_ && surface_->isVisible(); }

void PressCatcherWindow::orderFront() {
    if (!closed_) surface_->show();
}

void PressCatcherWindow::orderOut() {
    if (!closed_) surface_->hide();
}

// May be called by the owner and again by the destructor. The flag is set first, so a call that
// comes back in while the surface closes does nothing.
void PressCatcherWindow::close() {
    if (closed_) return;
    closed_ = true;
    surface_->setButtonHandler(nullptr);
    surface_->close();
}

}  // namespace vorlith
