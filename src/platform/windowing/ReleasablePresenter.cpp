/*
 * Stands in front of another presenter so that it can be taken away while its textures are still
 * in use. nextTexture counts each texture it hands out, present and dropped count it back, and
 * release refuses new ones, waits for the count to reach zero and then destroys the target. One
 * mutex guards the target, the count and the released flag.
 */
#include "platform/windowing/ReleasablePresenter.h"

#include "platform/base/BuildInfo.h"
#include "platform/log/Logger.h"

#include <vector>

namespace vorlith::platform {
namespace {

const Logger& presenterLog() {
    static const Logger logger(buildinfo::bundleIdentifier, "windowing");
    return logger;
}

// Targets whose frames never finished: kept for the rest of the process and never
// destroyed, not even at exit.
void abandon(std::shared_ptr<gpu::Presenter> target) {
    static std::mutex mutex;
    static auto* targets = new std::vector<std::shared_ptr<gpu::Presenter>>();
    std::lock_guard lock(mutex);
    targets->push_back(std::move(target));
}

}  // namespace

ReleasablePresenter::ReleasablePresenter(std::shared_ptr<gpu::Presenter> target) : target_(std::move(target)) {}

ReleasablePresenter::~ReleasablePresenter() { (void)release(std::chrono::seconds(5)); }

std::shared_ptr<gpu::Texture> ReleasablePresenter::nextTexture(gpu::PixelFormat format, std::uint32_t width,
                                                               std::uint32_t height) {
    std::lock_guard lock(mutex_);
    if (released_ || !target_) return nullptr;
    std::shared_ptr<gpu::Texture> texture = target_->nextTexture(format, width, height);
    if (texture) ++out_;
    return texture;
}

void ReleasablePresenter::present(const gpu::Texture& texture) {
    std::lock_guard lock(mutex_);
    // The target is gone if release gave up waiting; a late frame is then only counted.
    if (target_) target_->present(texture);
    settle();
}

void ReleasablePresenter::dropped(const gpu::Texture& texture) {
    std::lock_guard lock(mutex_);
    if (target_) target_->dropped(texture);
    settle();
}

void ReleasablePresenter::settle() {
    // The count is unsigned, so going below zero would wrap round and keep release waiting.
    if (out_ > 0) --out_;
    if (out_ == 0) settled_.notify_all();
}

bool ReleasablePresenter::release(std::chrono::milliseconds limit) {
    std::shared_ptr<gpu::Presenter> target;
    {
        std::unique_lock lock(mutex_);
        // Set before the wait, so the count can only fall. The wait lets go of the mutex, which
        // present and dropped need to settle their textures.
        released_ = true;
        // Once the target has been taken, further calls return true at once, the destructor's
        // included.
        if (!target_) return true;
        if (!settled_.wait_for(lock, limit, [&] { return out_ == 0; })) {
            presenterLog().error("A window's frames did not finish within {} ms; its swapchain is left as it is",
                                 limit.count());
            abandon(std::move(target_));
            return false;
        }
        target = std::move(target_);
    }
    // Destroyed outside the lock: it waits for the device to finish.
    target.reset();
    return true;
}

bool ReleasablePresenter::isReleased() const {
    std::lock_guard lock(mutex_);
    return released_;
}

std::uint32_t ReleasablePresenter::texturesOut() const {
    std::lock_guard lock(mutex_);
    return out_;
}

}  // namespace vorlith::platform
