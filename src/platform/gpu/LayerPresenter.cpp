#include "platform/gpu/LayerPresenter.h"

#include "platform/gpu/PngPresenter.h"

#include <algorithm>

namespace vorlith::platform::gpu {
namespace {

// Enough for the picture on screen, the one waiting for the main thread and the one being
// written; more only while the main thread falls behind.
constexpr std::size_t poolLimit = 4;

}  // namespace

struct LayerPresenter::Mailbox {
    std::weak_ptr<Layer> layer;
    std::function<void()> onPresented;
    std::mutex mutex;
    std::shared_ptr<const RgbaImage> pending;
    bool posted = false;
    bool detached = false;

    // On the main thread.
    void deliver() {
        std::shared_ptr<const RgbaImage> image;
        {
            std::lock_guard lock(mutex);
            image = std::move(pending);
            pending.reset();
            posted = false;
        }
        if (!image) return;
        const std::shared_ptr<Layer> target = layer.lock();
        if (!target) return;
        target->contents = std::move(image);
        if (onPresented) onPresented();
    }
};

LayerPresenter::LayerPresenter(Scheduler& mainThread, std::weak_ptr<Layer> layer, std::function<void()> onPresented)
    : mainThread_(mainThread), mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->layer = std::move(layer);
    mailbox_->onPresented = std::move(onPresented);
}

LayerPresenter::~LayerPresenter() = default;

void LayerPresenter::detach() {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->detached = true;
    mailbox_->pending.reset();
}

std::size_t LayerPresenter::picturesMade() const {
    std::lock_guard lock(poolMutex_);
    return made_;
}

std::shared_ptr<RgbaImage> LayerPresenter::picture(std::int64_t width, std::int64_t height) {
    std::lock_guard lock(poolMutex_);
    // Pictures of another size never serve again.
    std::erase_if(pool_, [&](const auto& held) {
        return held.use_count() == 1 && (held->width() != width || held->height() != height);
    });
    for (const auto& held : pool_) {
        // Only this list holds it: neither the layer nor the mailbox can reach it any more.
        if (held.use_count() == 1) return held;
    }
    auto made = RgbaImage::create(width, height);
    if (!made) return nullptr;
    auto fresh = std::make_shared<RgbaImage>(std::move(*made));
    ++made_;
    if (pool_.size() < poolLimit) pool_.push_back(fresh);
    return fresh;
}

void LayerPresenter::present(const Texture& texture) {
    {
        std::lock_guard lock(mailbox_->mutex);
        if (mailbox_->detached) return;
    }
    const PixelFormat format = texture.pixelFormat();
    const bool bgra = format == PixelFormat::bgra8Unorm;
    std::shared_ptr<RgbaImage> image = picture(texture.width(), texture.height());
    if (!image) return;
    if ((bgra || format == PixelFormat::rgba8Unorm) && !texture.storage()) {
        // Unsigned-normalised bytes are their own display values: only their order changes.
        auto& mutableTexture = const_cast<Texture&>(texture);
        const auto levels = mutableTexture.lockLevels();
        const std::vector<std::uint8_t>& level = levels.levels.at(0);
        const auto out = image->pixels();
        if (level.size() != out.size()) return;
        if (!bgra) {
            std::ranges::copy(level, out.begin());
        } else {
            for (std::size_t i = 0; i + 3 < level.size(); i += 4) {
                out[i] = level[i + 2];
                out[i + 1] = level[i + 1];
                out[i + 2] = level[i];
                out[i + 3] = level[i + 3];
            }
        }
    } else {
        // Other formats (sRGB among them) take the general conversion, and so does a texture
        // its device keeps (read back first); compressed formats have no display values, and
        // drawables never use them.
        const std::vector<std::uint8_t> rgba = displayRgba8(texture);
        if (rgba.size() != image->pixels().size()) return;
        std::ranges::copy(rgba, image->pixels().begin());
    }

    // Posted under the lock, so `detach` returning means no post is under way.
    std::lock_guard lock(mailbox_->mutex);
    if (mailbox_->detached) return;
    mailbox_->pending = std::move(image);
    if (mailbox_->posted) return;
    mailbox_->posted = true;
    mainThread_.post([mailbox = mailbox_] { mailbox->deliver(); });
}

}  // namespace vorlith::platform::gpu
