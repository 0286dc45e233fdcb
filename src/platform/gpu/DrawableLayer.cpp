#include "platform/gpu/DrawableLayer.h"

#include "platform/gpu/GpuError.h"

#include <atomic>
#include <mutex>
#include <string>

namespace vorlith::platform::gpu {

struct DrawableLayer::Pool {
    mutable std::mutex mutex;
    std::uint32_t maximum = defaultMaximumDrawableCount;
    std::uint32_t inFlight = 0;
};

namespace {

// One drawable's place in the pool, given back exactly once: after its present, or when
// the drawable goes without one.
class Slot {
public:
    explicit Slot(std::shared_ptr<DrawableLayer::Pool> pool) : pool_(std::move(pool)) {}
    ~Slot() { release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    void release() {
        if (released_.exchange(true)) return;
        std::lock_guard lock(pool_->mutex);
        --pool_->inFlight;
    }

private:
    std::shared_ptr<DrawableLayer::Pool> pool_;
    std::atomic<bool> released_{false};
};

// What each drawable is given as its presenter: the layer's presenter, then the place back.
// Only the drawable owns it, so dropping the drawable unpresented frees the place too.
class SlotPresenter final : public Presenter {
public:
    SlotPresenter(std::shared_ptr<Presenter> target, std::shared_ptr<DrawableLayer::Pool> pool)
        : target_(std::move(target)), slot_(std::move(pool)) {}
    ~SlotPresenter() override {
        if (provided_ && !presented_.load()) target_->dropped(*provided_);
    }

    // The texture the target handed out for this drawable, given back if never presented.
    void setProvidedTexture(std::shared_ptr<Texture> texture) { provided_ = std::move(texture); }

    void present(const Texture& texture) override {
        struct ReleaseAfter {
            Slot& slot;
            ~ReleaseAfter() { slot.release(); }
        } releaseAfter{slot_};
        presented_.store(true);
        target_->present(texture);
    }

private:
    std::shared_ptr<Presenter> target_;
    Slot slot_;
    std::shared_ptr<Texture> provided_;
    std::atomic<bool> presented_{false};
};

}  // namespace

DrawableLayer::DrawableLayer(std::shared_ptr<Device> device, std::shared_ptr<Presenter> presenter)
    : device_(std::move(device)), presenter_(std::move(presenter)), pool_(std::make_shared<Pool>()) {
    if (!device_ || !presenter_) throw ValidationError("a drawable layer needs a device and a presenter");
}

DrawableLayer::~DrawableLayer() = default;

void DrawableLayer::setPixelFormat(PixelFormat format) {
    if (format != PixelFormat::bgra8Unorm && format != PixelFormat::bgra8UnormSrgb) {
        throw ValidationError("a drawable layer cannot use pixel format " + std::string(toString(format)));
    }
    pixelFormat_ = format;
}

void DrawableLayer::setDrawableSize(std::uint32_t width, std::uint32_t height) {
    drawableWidth_ = width;
    drawableHeight_ = height;
}

std::uint32_t DrawableLayer::maximumDrawableCount() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->maximum;
}

void DrawableLayer::setMaximumDrawableCount(std::uint32_t count) {
    if (count != 2 && count != 3) {
        throw ValidationError("a drawable layer keeps 2 or 3 drawables, not " + std::to_string(count));
    }
    std::lock_guard lock(pool_->mutex);
    pool_->maximum = count;
}

std::uint32_t DrawableLayer::drawablesInFlight() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->inFlight;
}

std::shared_ptr<Drawable> DrawableLayer::nextDrawable() {
    if (drawableWidth_ == 0 || drawableHeight_ == 0) return nullptr;
    {
        std::lock_guard lock(pool_->mutex);
        if (pool_->inFlight >= pool_->maximum) return nullptr;
        ++pool_->inFlight;
    }
    // From here the slot presenter owns the place, so every way out gives it back.
    auto presenter = std::make_shared<SlotPresenter>(presenter_, pool_);
    if (presenter_->providesTextures()) {
        std::shared_ptr<Texture> texture = presenter_->nextTexture(pixelFormat_, drawableWidth_, drawableHeight_);
        if (!texture) return nullptr;
        presenter->setProvidedTexture(texture);
        return std::make_shared<Drawable>(std::move(texture), std::move(presenter));
    }
    TextureDescriptor descriptor = TextureDescriptor::texture2D(pixelFormat_, drawableWidth_, drawableHeight_, false);
    descriptor.usage = TextureUsage::renderTarget;
    std::shared_ptr<Texture> texture = device_->makeTexture(descriptor);
    if (!texture) return nullptr;
    return std::make_shared<Drawable>(std::move(texture), std::move(presenter));
}

}  // namespace vorlith::platform::gpu
