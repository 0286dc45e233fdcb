/*
 * Keeps the current and previous cover as textures, in two steps: show() shifts the current cover
 * to previous, creates the new texture and queues its pixels, and encodeUploads() later records
 * the copies into a frame's command buffer. Until that second step runs, a new texture exists but
 * its pixels have not been copied in. The uploads list links the two steps and holds only textures
 * still serving as current or previous.
 */
#include "scene/media/WESceneMediaFeed.h"

#include "platform/gpu/BlitCommandEncoder.h"
#include "platform/gpu/Buffer.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/SamplerState.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/TextureDescriptor.h"

#include <algorithm>

namespace vorlith {

namespace gpu = platform::gpu;

bool WESceneMediaFeed::show(const std::optional<WESceneMedia::Cover>& cover, gpu::Device& device) {
    // An id match returns before anything is touched, so the previous cover and the changed flag
    // survive repeated calls with one cover.
    if ((cover && current && currentID == cover->id) || (!cover && !current)) return false;
    previous = std::move(current);
    previousID = currentID;
    current = nullptr;
    currentID.reset();
    const std::int64_t side = WESceneMedia::Cover::maxSide;
    // The side checks come first and short-circuit, so the product below is at most 512 * 512 * 4
    // = 1048576 and cannot overflow.
    if (cover && cover->width >= 1 && cover->width <= side && cover->height >= 1 && cover->height <= side &&
        cover->pixels.size() == static_cast<std::size_t>(cover->width * cover->height * 4)) {
        current = upload(*cover, device);
        // The id is stored only with a texture, so a cover that was unusable or failed to upload
        // never matches in the test above.
        if (current) currentID = cover->id;
    }
    // Several covers may arrive between two frames. After covers 1, 2 and 3, the copy for 1 is
    // dropped here, which also lets go of its texture.
    std::erase_if(uploads,
                  [this](const auto& pending) { return pending.second != current && pending.second != previous; });
    changed = true;
    return true;
}

// The sampler stays, since it does not depend on a cover.
bool WESceneMediaFeed::clear() {
    const bool had = current || previous;
    current = previous = nullptr;
    currentID.reset();
    previousID.reset();
    uploads.clear();
    return had;
}

std::shared_ptr<gpu::Texture> WESceneMediaFeed::upload(const WESceneMedia::Cover& cover, gpu::Device& device) {
    auto descriptor =
        gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, static_cast<std::uint32_t>(cover.width),
                                          static_cast<std::uint32_t>(cover.height), true);
    // The texture is private to the GPU, so its pixels go in through a staging buffer and a blit.
    descriptor.storageMode = gpu::StorageMode::private_;
    auto texture = device.makeTexture(descriptor);
    if (!texture) return nullptr;
    auto staged = device.makeBuffer(cover.pixels);
    if (!staged) return nullptr;
    if (!sampler) {
        gpu::SamplerDescriptor linear;
        linear.minFilter = gpu::SamplerMinMagFilter::linear;
        linear.magFilter = gpu::SamplerMinMagFilter::linear;
        linear.mipFilter = gpu::SamplerMipFilter::linear;
        sampler = device.makeSamplerState(linear);
    }
    // The queue shares the returned texture pointer, which show() compares to decide which copies
    // are still wanted.
    uploads.emplace_back(std::move(staged), texture);
    return texture;
}

void WESceneMediaFeed::encodeUploads(gpu::CommandBuffer& commandBuffer) {
    if (uploads.empty()) return;
    auto blit = commandBuffer.makeBlitCommandEncoder();
    if (!blit) return;
    for (const auto& [staged, texture] : uploads) {
        const std::uint32_t width = texture->width();
        const std::uint32_t height = texture->height();
        // Rows are packed without padding: a 4 × 2 cover has 16 bytes a row and 32 in all. The
        // arithmetic is 64-bit.
        blit->copyFromBuffer(staged, 0, std::uint64_t{width} * 4, std::uint64_t{width} * height * 4,
                             gpu::Size{width, height, 1}, texture, 0, 0, gpu::Origin{0, 0, 0});
        // Must follow the copy, because the smaller levels are computed from level 0.
        blit->generateMipmaps(texture);
    }
    blit->endEncoding();
    uploads.clear();
}

}  // namespace vorlith
