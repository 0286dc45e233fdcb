#include "platform/gpu/LayerPresenter.h"

#include "platform/gpu/PngPresenter.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace vorlith::platform::gpu {

struct LayerPresenter::Mailbox {
    std::weak_ptr<Layer> layer;
    std::function<void()> onPresented;
    std::mutex mutex;
    std::shared_ptr<const RgbaImage> pending;
    bool posted = false;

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

void LayerPresenter::present(const Texture& texture) {
    const std::vector<std::uint8_t> rgba = displayRgba8(texture);
    std::optional<RgbaImage> image = RgbaImage::create(texture.width(), texture.height());
    // Compressed formats have no display values; drawables never use them.
    if (!image || rgba.size() != image->pixels().size()) return;
    std::ranges::copy(rgba, image->pixels().begin());
    auto frame = std::make_shared<const RgbaImage>(std::move(*image));

    {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->pending = std::move(frame);
        if (mailbox_->posted) return;
        mailbox_->posted = true;
    }
    mainThread_.post([mailbox = mailbox_] { mailbox->deliver(); });
}

}  // namespace vorlith::platform::gpu
