/*
 * Opens a display connection, makes a Vulkan surface on a window given by its id, and wraps the
 * swapchain presenter so that it can be released. If a step in make fails, it returns null and the
 * half-made view cleans up after itself. Afterwards the view only tracks the reported size and
 * whether it was released.
 */
#include "scenehost/ForeignWindowView.h"

#include "platform/gpu/vulkan/SwapchainPresenter.h"
#include "platform/gpu/vulkan/VulkanDevice.h"
#include "platform/windowing/ReleasablePresenter.h"
#include "platform/x11/VulkanXlibSurface.h"

#include <X11/Xlib.h>

#include <chrono>
#include <exception>

namespace vorlith::scenehost {

// Owns the display connection. The view declares it before its presenter, and members are
// destroyed in reverse, so the view lets go of the presenter before the display is closed.
struct ForeignWindowView::Connection {
    Display* display = nullptr;
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

namespace {

// The application destroys its window when it stops the scene, which may be while a frame
// is on its way there: the error that brings is no reason to end the host, which ends
// anyway.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::shared_ptr<ForeignWindowView> ForeignWindowView::make(const std::shared_ptr<platform::gpu::Device>& device,
                                                           std::uint64_t window, std::string& problem) {
    auto vulkan = std::dynamic_pointer_cast<platform::gpu::vulkan::VulkanDevice>(device);
    if (!vulkan) {
        problem = "the scene device is no Vulkan device";
        return nullptr;
    }
    std::shared_ptr<ForeignWindowView> view(new ForeignWindowView());
    view->connection_ = std::make_unique<Connection>();
    view->connection_->display = XOpenDisplay(nullptr);
    if (!view->connection_->display) {
        problem = "the X display could not be opened";
        return nullptr;
    }
    // Xlib's handler is one for the whole process, and its default one exits on an error.
    XSetErrorHandler(&ignoreXError);
    try {
        auto surface = platform::x11::makeVulkanXlibSurface(vulkan->context(), view->connection_->display,
                                                            static_cast<Window>(window), problem);
        if (!surface) return nullptr;
        view->presenter_ = std::make_shared<platform::ReleasablePresenter>(
            std::make_shared<platform::gpu::vulkan::SwapchainPresenter>(vulkan, std::move(surface)));
    } catch (const std::exception& error) {
        problem = error.what();
        return nullptr;
    }
    return view;
}

ForeignWindowView::~ForeignWindowView() { release(); }

std::shared_ptr<platform::gpu::Presenter> ForeignWindowView::presenter() const { return presenter_; }

bool ForeignWindowView::isReady() const {
    // The static cast holds because make stores no other type of presenter.
    auto releasable = std::static_pointer_cast<platform::ReleasablePresenter>(presenter_);
    return !released_ && releasable && !releasable->isReleased() && pixels_.width > 0 && pixels_.height > 0;
}

void ForeignWindowView::release() {
    // The destructor calls this again after an explicit release; the second call does nothing.
    if (released_) return;
    released_ = true;
    // Null when make failed before the presenter was built.
    if (presenter_)
        std::static_pointer_cast<platform::ReleasablePresenter>(presenter_)->release(std::chrono::seconds(5));
}

void ForeignWindowView::windowChanged(PixelSize pixels) {
    // Stored before the callback, which may ask for the size; a zero width or height makes isReady
    // false.
    pixels_ = pixels;
    if (onChange_) onChange_();
}

}  // namespace vorlith::scenehost
