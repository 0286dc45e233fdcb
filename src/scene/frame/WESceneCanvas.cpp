/*
 * Lends out offscreen textures from a pool and draws one target's passes so that the picture so
 * far can be read back midway. The pool counts per key: acquire moves a texture from the free list
 * into the taken count and raises the peak, release moves it back, and settle uses peak and taken
 * to decide how many spares stay. The canvas keeps at most one render pass open. A read ends that
 * pass, copies the target into a pooled texture, and the next open carries on with a loading pass.
 */
#include "scene/frame/WESceneCanvas.h"

#include "platform/gpu/BlitCommandEncoder.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/TextureDescriptor.h"

#include <algorithm>
#include <limits>

namespace vorlith {

namespace gpu = platform::gpu;

namespace scenepool {

std::string key(std::int64_t width, std::int64_t height, gpu::PixelFormat format) {
    return std::to_string(width) + "x" + std::to_string(height) + ":" + std::to_string(static_cast<int>(format));
}

std::shared_ptr<gpu::Texture> acquire(WESceneTexturePool& pool, const std::array<std::int64_t, 2>& size,
                                      gpu::PixelFormat format) {
    const std::int64_t width = std::max<std::int64_t>(size[0], 1);
    const std::int64_t height = std::max<std::int64_t>(size[1], 1);
    // The key uses the clamped size because release builds its key from the texture's real size; a
    // request for 0 × 0 must land on the same "1x1" entry.
    const std::string k = key(width, height, format);
    std::shared_ptr<gpu::Texture> texture;
    if (auto spare = pool.free.find(k); spare != pool.free.end() && !spare->second.empty()) {
        texture = spare->second.front();
        spare->second.erase(spare->second.begin());
    } else {
        pool.made += 1;
        // A side no texture can have is the device's to refuse; it must not wrap first.
        constexpr std::int64_t widest = std::numeric_limits<std::uint32_t>::max();
        if (width > widest || height > widest || !pool.device) return nullptr;
        auto descriptor = gpu::TextureDescriptor::texture2D(format, static_cast<std::uint32_t>(width),
                                                            static_cast<std::uint32_t>(height), false);
        descriptor.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
        descriptor.storageMode = gpu::StorageMode::private_;
        texture = pool.device->makeTexture(descriptor);
        if (!texture) return nullptr;
    }
    // Counted only once a texture is in hand, so that a refused request leaves no entry in either
    // table.
    const std::int64_t taken = ++pool.taken[k];
    pool.peak[k] = std::max(pool.peak[k], taken);
    return texture;
}

void release(WESceneTexturePool& pool, const std::shared_ptr<gpu::Texture>& texture) {
    if (!texture) return;
    const std::string k = key(texture->width(), texture->height(), texture->pixelFormat());
    auto& taken = pool.taken[k];
    // A count of -1 would hide the next texture taken, as it would then count as 0 while one is
    // out.
    taken = std::max<std::int64_t>(taken - 1, 0);
    pool.free[k].push_back(texture);
}

void settle(WESceneTexturePool& pool) {
    for (auto& [k, spares] : pool.free) {
        const auto peak = pool.peak.contains(k) ? pool.peak[k] : 0;
        const auto taken = pool.taken.contains(k) ? pool.taken[k] : 0;
        // With a peak of 3 and 1 still out, 2 spares are kept, enough to reach 3 again.
        const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(peak - taken, 0));
        if (spares.size() > keep) spares.resize(keep);
    }
    std::erase_if(pool.free, [](const auto& entry) { return entry.second.empty(); });
    // Textures still out already count towards the new period, so its peak starts at their number
    // and not at zero.
    pool.peak = pool.taken;
    // Sizes no longer in use leave no key behind, however many sizes a scene went through.
    std::erase_if(pool.taken, [&](const auto& entry) { return entry.second == 0 && !pool.free.contains(entry.first); });
    std::erase_if(pool.peak, [&](const auto& entry) { return !pool.taken.contains(entry.first); });
}

void dropSpares(WESceneTexturePool& pool) {
    pool.free.clear();
    pool.peak = pool.taken;
}

}  // namespace scenepool

gpu::RenderCommandEncoder* WESceneCanvas::open() {
    if (encoder_) return encoder_.get();
    gpu::RenderPassDescriptor pass;
    pass.colorAttachment.texture = texture_;
    pass.colorAttachment.storeAction = gpu::StoreAction::store;
    if (clear_) {
        pass.colorAttachment.loadAction = gpu::LoadAction::clear;
        pass.colorAttachment.clearColor = *clear_;
        clear_.reset();
    } else {
        pass.colorAttachment.loadAction = gpu::LoadAction::load;
    }
    encoder_ = commandBuffer_.makeRenderCommandEncoder(pass);
    // Opening counts as drawing, as the canvas does not see the draw calls. frameBuffer ends the
    // pass before it lowers the flag, so an open pass always has it raised.
    drawnSinceCopy_ = true;
    return encoder_.get();
}

void WESceneCanvas::endPass() {
    if (!encoder_) return;
    encoder_->endEncoding();
    encoder_.reset();
}

std::shared_ptr<gpu::Texture> WESceneCanvas::frameBuffer() {
    // A pending clear is not in the texture yet, and the copy would show the old pixels without
    // this pass.
    if (clear_) open();
    endPass();
    if (!copy_) {
        copy_ = scenepool::acquire(pool_, {texture_->width(), texture_->height()}, texture_->pixelFormat());
        // A pooled texture holds whatever was last drawn into it, so it must be filled before it
        // is returned.
        drawnSinceCopy_ = true;
        if (!copy_) return nullptr;
    } else if (!drawnSinceCopy_) {
        return copy_;
    }
    if (auto blit = commandBuffer_.makeBlitCommandEncoder()) {
        blit->copyFromTexture(texture_, copy_);
        blit->endEncoding();
        // Lowered only after the copy is recorded; without a blit encoder the next read tries
        // again.
        drawnSinceCopy_ = false;
    }
    return copy_;
}

void WESceneCanvas::finish() {
    if (clear_) open();
    endPass();
    scenepool::release(pool_, copy_);
    // With the copy, pass and clear all gone, a second finish, such as the destructor's, does
    // nothing.
    copy_.reset();
}

}  // namespace vorlith
