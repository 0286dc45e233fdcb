/*
 * Turns texture names into GPU textures with samplers and stores each finished outcome, texture or
 * error, so that later requests get the same answer. A request runs from texture() through
 * image(), which does the storing, to upload(), which chooses between compressed blocks, plain
 * pixels, an embedded picture and a video; sheet() takes the same way for each page. Pixels are
 * staged in buffers and encoded as blits into one pending command buffer, so an upload is certain
 * to be done only after finish(). Textures from make(), videos and sprite frames are charged to
 * one byte count, and reserve() refuses what would exceed the budget.
 */
#include "scene/resources/WESceneTextures.h"

#include "platform/base/Text.h"
#include "platform/gpu/BlitCommandEncoder.h"
#include "platform/gpu/Buffer.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/SamplerState.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/TextureDescriptor.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneFiles.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace vorlith {

namespace gpu = platform::gpu;

namespace {

// The multiplication sign, put between width and height in messages.
const std::string times = "\u00D7";

// The length of a full mip chain, down to a level of one pixel: the bit width of the longer side.
// 256 gives 9 (256, 128, ... 1), and 300 gives 9 as well. The 1 in the list keeps a zero or
// negative side from reaching the unsigned cast, so the result is at least 1.
std::int64_t levelsFor(std::int64_t width, std::int64_t height) {
    const auto side = static_cast<std::uint64_t>(std::max<std::int64_t>({width, height, 1}));
    return static_cast<std::int64_t>(std::bit_width(side));
}

// Chooses the GPU format for a file's format code. Where the device has no block compression, the
// three DXT codes become rgba8Unorm, and upload() then expands their pixels on the CPU. An unknown
// code takes the same route.
gpu::PixelFormat rawFormat(std::int64_t format, bool blocks) {
    switch (format) {
        case WETextureFile::dxt1: return blocks ? gpu::PixelFormat::bc1Rgba : gpu::PixelFormat::rgba8Unorm;
        case WETextureFile::dxt3: return blocks ? gpu::PixelFormat::bc2Rgba : gpu::PixelFormat::rgba8Unorm;
        case WETextureFile::dxt5: return blocks ? gpu::PixelFormat::bc3Rgba : gpu::PixelFormat::rgba8Unorm;
        case WETextureFile::r8: return gpu::PixelFormat::r8Unorm;
        case WETextureFile::rg88: return gpu::PixelFormat::rg8Unorm;
        default: return gpu::PixelFormat::rgba8Unorm;
    }
}

// Tells upload() whether the file's blocks go to the GPU as they are or whether pixels are needed.
bool isBlockFormat(gpu::PixelFormat format) {
    return format == gpu::PixelFormat::bc1Rgba || format == gpu::PixelFormat::bc2Rgba ||
           format == gpu::PixelFormat::bc3Rgba;
}

gpu::TextureDescriptor privateTexture(gpu::PixelFormat format, std::int64_t width, std::int64_t height,
                                      std::int64_t levels) {
    gpu::TextureDescriptor descriptor;
    descriptor.pixelFormat = format;
    descriptor.width = static_cast<std::uint32_t>(width);
    descriptor.height = static_cast<std::uint32_t>(height);
    descriptor.mipmapLevelCount = static_cast<std::uint32_t>(levels);
    descriptor.usage = gpu::TextureUsage::shaderRead;
    // Private memory can't be written by the CPU, which is why the pixels of these textures arrive
    // through a staging buffer and a blit.
    descriptor.storageMode = gpu::StorageMode::private_;
    return descriptor;
}

}  // namespace

WESceneTextures::WESceneTextures(std::shared_ptr<gpu::Device> deviceIn, std::shared_ptr<WESceneFiles> filesIn,
                                 std::shared_ptr<gpu::CommandQueue> queueIn)
    : device(std::move(deviceIn)), files(std::move(filesIn)), queue(std::move(queueIn)) {
    // The budget is half of what the device recommends as its working set, but at most
    // `largestBudget`. The smaller value is taken while still unsigned, before the cast to a
    // signed number.
    const std::uint64_t half = device->recommendedMaxWorkingSetSize() / 2;
    maxBytes = static_cast<std::int64_t>(std::min<std::uint64_t>(half, largestBudget));
    // The default video maker. It captures `this`, so it must not outlive the object or be carried
    // to another one, and it reads `shouldContinue` when called, so a value set after construction
    // is seen.
    makeVideo = [this](std::vector<std::uint8_t> mp4, const std::string& name) {
        return std::make_shared<WESceneVideo>(std::move(mp4), name, device, shouldContinue);
    };
}

// Commits uploads that are encoded but not yet submitted, since their textures may already have
// been handed out and would otherwise stay without pixels. It does not wait for them, unlike
// finish().
WESceneTextures::~WESceneTextures() {
    if (pending) pending->commit();
}

// A name that already ends in ".tex", in any letter case, is taken as a path. Otherwise
// "util/white" becomes "materials/util/white.tex".
std::string WESceneTextures::path(std::string_view name) {
    if (platform::asciiLowercased(name).ends_with(".tex")) return std::string(name);
    return "materials/" + std::string(name) + ".tex";
}

// The name under which outcomes are stored. Letter case is folded, so "Foo" and "foo" share an
// entry, and a scope goes in front with a bar, so the same name in two scopes gives two entries.
std::string WESceneTextures::key(std::string_view name, std::optional<std::string_view> scope) {
    std::string made;
    if (scope) made = platform::asciiLowercased(WESceneFiles::clean(*scope)) + "|";
    return made + platform::asciiLowercased(WESceneFiles::clean(path(name)));
}

// The size of the pixels themselves, summed over the mip levels. Block formats count whole 4 by 4
// blocks, rounded up: a 10 by 6 bc1 level has 3 * 2 blocks of 8 bytes, 48 in total, and the 5 by 3
// level after it has 2 * 1 blocks, 16 bytes. Formats not listed count four bytes a pixel.
std::int64_t WESceneTextures::byteCount(gpu::PixelFormat format, std::int64_t width, std::int64_t height,
                                        std::int64_t levels) {
    std::int64_t total = 0;
    for (std::int64_t level = 0; level < levels; ++level) {
        // Shifting a 64-bit number by 64 or more is undefined, so levels that deep are given a
        // side of 1 directly.
        const std::int64_t w = level >= 64 ? 1 : std::max<std::int64_t>(1, width >> level);
        const std::int64_t h = level >= 64 ? 1 : std::max<std::int64_t>(1, height >> level);
        switch (format) {
            case gpu::PixelFormat::r8Unorm: total += w * h; break;
            case gpu::PixelFormat::rg8Unorm: total += w * h * 2; break;
            case gpu::PixelFormat::bc1Rgba: total += ((w + 3) / 4) * ((h + 3) / 4) * 8; break;
            case gpu::PixelFormat::bc2Rgba:
            case gpu::PixelFormat::bc3Rgba: total += ((w + 3) / 4) * ((h + 3) / 4) * 16; break;
            default: total += w * h * 4; break;
        }
    }
    return total;
}

// Fills 256 * 256 * 4 bytes from a xorshift generator. The start value is fixed, so the noise is
// the same on each run, and it must not be zero, because xorshift never leaves zero.
std::vector<std::uint8_t> WESceneTextures::noiseBytes() {
    std::vector<std::uint8_t> noise(262144);
    std::uint32_t state = 0x9E3779B9U;
    for (auto& byte : noise) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state & 0xFF);
    }
    return noise;
}

// Gives the pixels with straight alpha. Colour is divided by alpha only for a premultiplied
// picture; the copy of any other is returned unchanged.
platform::PixelBytes WESceneTextures::rgbaBytes(const platform::RgbaImage& picture) {
    const auto source = picture.pixels();
    platform::PixelBytes out(source.begin(), source.end());
    if (picture.alpha() == platform::RgbaImage::Alpha::premultiplied) {
        for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
            const unsigned alpha = out[i + 3];
            // At 255 the colour is already right, and at 0 there is nothing to divide by, so both
            // are left as they are.
            if (alpha == 0 || alpha == 255) continue;
            for (std::size_t c = 0; c < 3; ++c) out[i + c] = platform::RgbaImage::unpremultiply(out[i + c], alpha);
        }
    }
    return out;
}

// Only tests whether `count` more bytes would fit; it adds nothing to `bytes`. Callers can
// therefore ask early, before costly work, and again later without charging twice, but whoever
// allocates must add the bytes. Reaching the budget exactly is allowed.
void WESceneTextures::reserve(std::int64_t count) {
    if (bytes + count <= maxBytes) return;
    // Set before the throw, so that the reason can still be told after the exception has been
    // caught and stored.
    overBudget = true;
    throw WESceneError("textures over " + std::to_string(maxBytes >> 20) + " MB");
}

// Checks the size and level count, then the budget, and only then asks the device. A level count
// beyond the full chain is refused: 256 by 256 may have up to 9. `bytes` grows only once the
// texture exists, so a failure charges nothing.
std::shared_ptr<gpu::Texture> WESceneTextures::make(const gpu::TextureDescriptor& descriptor) {
    const std::int64_t width = descriptor.width;
    const std::int64_t height = descriptor.height;
    const std::int64_t levels = descriptor.mipmapLevelCount;
    const bool sizeFits = width >= 1 && width <= gpu::maxTextureSide && height >= 1 && height <= gpu::maxTextureSide;
    if (!sizeFits || levels < 1 || levels > levelsFor(width, height)) {
        throw WESceneError("can't make a " + std::to_string(width) + times + std::to_string(height) + " texture with " +
                           std::to_string(levels) + " levels");
    }
    const std::int64_t count = byteCount(descriptor.pixelFormat, width, height, levels);
    reserve(count);
    auto made = device->makeTexture(descriptor);
    if (!made)
        throw WESceneError("can't make a " + std::to_string(width) + times + std::to_string(height) + " texture");
    // Charged what the device really allocated (its alignment and layout included), never
    // less than the pixels themselves.
    bytes += std::max(count, static_cast<std::int64_t>(std::min<std::uint64_t>(made->allocatedSize(), INT64_MAX)));
    return made;
}

// Makes a staging buffer holding the bytes. An empty span gets a buffer of one byte, so that the
// copy still has a source to name.
std::shared_ptr<gpu::Buffer> WESceneTextures::buffer(std::span<const std::uint8_t> staged) {
    std::shared_ptr<gpu::Buffer> made;
    if (staged.empty()) {
        made = device->makeBuffer(1);
    } else {
        made = device->makeBuffer(staged);
    }
    if (!made) throw WESceneError("can't make a " + std::to_string(staged.size()) + "-byte staging buffer");
    return made;
}

// Opens an encoder on the shared pending command buffer, making that buffer if there is none. When
// `staging` more bytes would pass the limit, what is pending is submitted and waited for first.
// One upload larger than the limit still goes through, at the head of a new command buffer. The
// caller must end the encoding before the next encoder is opened or the buffer committed.
std::unique_ptr<gpu::BlitCommandEncoder> WESceneTextures::blitEncoder(std::int64_t staging) {
    if (pendingBytes + staging > stagingLimit) finish();
    // A missing queue and a queue that gives no command buffer both leave `pending` null and end
    // in the same error.
    if (!pending) pending = queue ? queue->makeCommandBuffer() : nullptr;
    if (!pending) throw WESceneError("can't encode a texture upload");
    pendingBytes += staging;
    auto encoder = pending->makeBlitCommandEncoder();
    if (!encoder) throw WESceneError("can't encode a texture upload");
    return encoder;
}

// Submits the gathered uploads and blocks until the GPU has done them. It does nothing when none
// are pending.
void WESceneTextures::finish() {
    if (!pending) return;
    // The members are cleared before the commit, so the next upload starts a new command buffer
    // whatever happens to this one.
    const auto committed = std::move(pending);
    pending = nullptr;
    pendingBytes = 0;
    committed->commit();
    committed->waitUntilCompleted();
}

// Copies one level from staged bytes into a texture. `bytesPerRow` and `rows` describe the staged
// data, where a row of a block format is a row of blocks; the size copied is in pixels and comes
// from the texture. A 10 by 6 bc1 level thus has 24 bytes a row and 2 rows, yet copies 10 by 6.
void WESceneTextures::copyLevel(std::span<const std::uint8_t> staged, const std::shared_ptr<gpu::Texture>& texture,
                                std::int64_t bytesPerRow, std::int64_t rows, std::uint32_t level,
                                bool generateMipmaps) {
    // Must come before anything is encoded for this upload, because it may submit the pending
    // command buffer and start another.
    auto encoder = blitEncoder(static_cast<std::int64_t>(staged.size()));
    const auto source = buffer(staged);
    const std::uint32_t width = std::max<std::uint32_t>(1, texture->width() >> level);
    const std::uint32_t height = std::max<std::uint32_t>(1, texture->height() >> level);
    encoder->copyFromBuffer(source, 0, static_cast<std::uint64_t>(bytesPerRow),
                            static_cast<std::uint64_t>(bytesPerRow * rows), gpu::Size{width, height, 1}, texture, 0,
                            level, gpu::Origin{});
    // Encoded after the copy into the same encoder, as the smaller levels are computed from the
    // level just written.
    if (generateMipmaps) encoder->generateMipmaps(texture);
    encoder->endEncoding();
}

// Keeps one sampler for each combination of the three flags, under a key with clamp in bit 0,
// point in bit 1 and mips in bit 2; clamp with mips is 5. clamped() takes the same bits apart
// again, so the two must change together.
std::shared_ptr<gpu::SamplerState> WESceneTextures::sampler(bool clamp, bool point, bool mips) {
    const int samplerKey = (clamp ? 1 : 0) | (point ? 2 : 0) | (mips ? 4 : 0);
    if (const auto found = samplers.find(samplerKey); found != samplers.end()) return found->second;
    gpu::SamplerDescriptor descriptor;
    const auto address = clamp ? gpu::SamplerAddressMode::clampToEdge : gpu::SamplerAddressMode::repeat;
    descriptor.sAddressMode = descriptor.tAddressMode = address;
    const auto filter = point ? gpu::SamplerMinMagFilter::nearest : gpu::SamplerMinMagFilter::linear;
    descriptor.minFilter = descriptor.magFilter = filter;
    // Without mips the sampler reads the base level alone. With them, point sampling also picks
    // the nearest level instead of mixing two.
    descriptor.mipFilter = !mips   ? gpu::SamplerMipFilter::notMipmapped
                           : point ? gpu::SamplerMipFilter::nearest
                                   : gpu::SamplerMipFilter::linear;
    auto made = device->makeSamplerState(descriptor);
    // A device that refuses a sampler is asked again next time rather than caching nothing.
    if (made) samplers.emplace(samplerKey, made);
    return made;
}

// The same texture with a sampler that clamps and otherwise filters as before. The flags are
// recovered by finding the sampler in the store: key 4 (repeat, mips) leads to key 5. A texture
// that clamps already, or whose sampler is not in the store, comes back unchanged.
WESceneTexture WESceneTextures::clamped(const WESceneTexture& texture) {
    for (const auto& [samplerKey, state] : samplers) {
        if (state != texture.sampler) continue;
        if ((samplerKey & 1) != 0) return texture;
        WESceneTexture copy = texture;
        // sampler() may add to the map being walked, so the function returns right after it and
        // does not go on with the loop.
        copy.sampler = sampler(true, (samplerKey & 2) != 0, (samplerKey & 4) != 0);
        return copy;
    }
    return texture;
}

// A texture of one pixel in the given colour. It is stored among the images under a key such as
// "#solid255,255,255,255", so equal colours share one texture. It asks the device directly and not
// through make(), so it is not charged to the budget.
WESceneTexture WESceneTextures::solid(Color color) {
    const std::string solidKey = "#solid" + std::to_string(color[0]) + "," + std::to_string(color[1]) + "," +
                                 std::to_string(color[2]) + "," + std::to_string(color[3]);
    if (const auto found = entries.find(solidKey); found != entries.end() && found->second.texture) {
        return *found->second.texture;
    }
    auto descriptor = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 1, 1, false);
    descriptor.usage = gpu::TextureUsage::shaderRead;
    // Both modes can be written by the CPU, so the pixel is set directly below, without a staging
    // buffer or a blit.
    descriptor.storageMode = device->hasUnifiedMemory() ? gpu::StorageMode::shared : gpu::StorageMode::managed;
    WESceneTexture made;
    made.texture = device->makeTexture(descriptor);
    made.sampler = sampler(true, false, false);
    made.mapped = {1, 1};
    if (!made.texture) return made;  // nothing to bind; a later request tries again
    made.texture->replaceRegion(gpu::Region{{0, 0, 0}, {1, 1, 1}}, 0, color, 4);
    entries[solidKey] = Outcome{made, nullptr};
    return made;
}

// Gives a substitute for a name without a file. Four "util/" names have a plain colour, any other
// name under "util/" gets noise, and a name outside it gets nothing.
std::optional<WESceneTexture> WESceneTextures::standIn(std::string_view name) {
    const std::string lowered = platform::asciiLowercased(name);
    if (lowered == "util/white") return solid({255, 255, 255, 255});
    if (lowered == "util/black") return solid({0, 0, 0, 255});
    // The usual encoding of a normal that points straight out of the surface: x and y near zero, z
    // at its maximum.
    if (lowered == "util/flatnormal") return solid({128, 128, 255, 255});
    if (lowered == "util/noflow") return solid({127, 127, 127, 255});
    if (!lowered.starts_with("util/")) return std::nullopt;
    try {
        WESceneTexture noise;
        // Nine levels are the full chain for a side of 256. The copy below stages 256 rows of 256
        // * 4 = 1024 bytes, which is the whole of noiseBytes(), and generates the other eight
        // levels.
        noise.texture = make(privateTexture(gpu::PixelFormat::rgba8Unorm, 256, 256, 9));
        const auto staged = noiseBytes();
        copyLevel(staged, noise.texture, 1024, 256, 0, true);
        noise.sampler = sampler(false, false, true);
        noise.mapped = {256, 256};
        return noise;
    } catch (const std::exception&) {
        return std::nullopt;  // the request then fails as not found
    }
}

// Runs `load` once for each key and index and stores what came of it. An error is stored like a
// texture, so a file that can't be read, or one refused for the budget, is not tried again but
// throws the same exception each time.
WESceneTexture WESceneTextures::image(const std::string& baseKey, std::int64_t index,
                                      const std::function<WESceneTexture()>& load) {
    const std::string imageKey = baseKey + "#" + std::to_string(index);
    if (const auto found = entries.find(imageKey); found != entries.end()) {
        if (found->second.error) std::rethrow_exception(found->second.error);
        // An entry without an error has a texture, so the optional can be read unchecked.
        return *found->second.texture;
    }
    // Not stored: a later request polls again.
    if (shouldContinue && !shouldContinue()) throw WESceneCancelled();
    Outcome outcome;
    try {
        outcome.texture = load();
    } catch (const WESceneCancelled&) {
        throw;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    // Looked up anew after the load, which may itself have added entries, for example a solid
    // colour.
    entries[imageKey] = outcome;
    if (outcome.error) std::rethrow_exception(outcome.error);
    return *outcome.texture;
}

WESceneTexture WESceneTextures::texture(std::string_view name, std::optional<std::string_view> scope) {
    const std::string textureName(name);
    return image(key(name, scope), 0, [&] {
        const std::string filePath = path(textureName);
        const auto data = files ? files->data(filePath, scope) : nullptr;
        if (data) {
            const WETextureFile file(*data);
            return upload(file, 0, textureName);
        }
        if (auto placeholder = standIn(textureName)) return *placeholder;
        throw WESceneError(filePath + " not found");
    });
}

// Uploads one image of a file and gathers what a shader needs to know about it. Videos branch off
// first, because the checks that follow are about still images. The caller stores the result;
// nothing is looked up here.
WESceneTexture WESceneTextures::upload(const WETextureFile& file, std::int64_t index, const std::string& name) {
    if (file.isVideo()) return video(file, name);
    if (index < 0 || index >= static_cast<std::int64_t>(file.images().size()) ||
        file.images()[static_cast<std::size_t>(index)].empty()) {
        throw WESceneError(name + " has no image " + std::to_string(index));
    }
    const auto& mips = file.images()[static_cast<std::size_t>(index)];
    const auto& first = mips.front();
    const std::int64_t width = first.width();
    const std::int64_t height = first.height();
    if (width < 1 || height < 1) throw WESceneError(name + " has an empty image");
    // The picture may fill only part of its texture: one 1000 wide in a texture of 1024 gives 1000
    // here, and the declared size is never taken as larger than the texture. Sprite sheets keep
    // the full size, since their frames are measured against the whole page.
    std::array<std::int64_t, 2> mapped{width, height};
    if (!file.isSpriteSheet() && file.imageWidth() > 0 && file.imageHeight() > 0) {
        mapped = {std::min(file.imageWidth(), width), std::min(file.imageHeight(), height)};
    }
    if (file.imageFormat() != WETexture::rawImageFormat) return uploadPicture(file, first, mapped);

    const gpu::PixelFormat format = rawFormat(file.format(), device->supportsBCTextureCompression());
    const std::int64_t levels = levelsFor(width, height);
    // The budget is checked before anything is converted.
    reserve(byteCount(format, width, height, levels));
    WESceneTexture made;
    if (isBlockFormat(format)) {
        made.texture = uploadBlocks(file, mips, format);
    } else {
        // Pixels in these three formats can be copied as they are. Anything else that gets here,
        // such as DXT on a device without block compression, is expanded to four bytes a pixel
        // first.
        const bool stored = file.format() == WETextureFile::r8 || file.format() == WETextureFile::rg88 ||
                            file.format() == WETextureFile::rgba8888;
        platform::PixelBytes levelZero;
        if (stored) {
            levelZero = file.pixels(first);
        } else {
            const auto expanded = file.rgba(first);
            const auto pixels = expanded.pixels();
            levelZero.assign(pixels.begin(), pixels.end());
        }
        made.texture = make(privateTexture(format, width, height, levels));
        // Must agree with the format chosen by rawFormat(), as the copy's row length is built from
        // it.
        const std::int64_t bytesPerPixel = format == gpu::PixelFormat::r8Unorm    ? 1
                                           : format == gpu::PixelFormat::rg8Unorm ? 2
                                                                                  : 4;
        copyLevel(levelZero, made.texture, bytesPerPixel * width, height, 0, levels > 1);
    }
    made.mapped = mapped;
    // The code of the file, even where the pixels were expanded to RGBA.
    made.formatCombo = file.format();
    // Asks the finished texture and not `levels`, because a compressed texture may have ended up
    // with fewer levels than the full chain.
    made.sampler = sampler(file.clampsUVs(), file.pointSampled(), made.texture->mipmapLevelCount() > 1);
    return made;
}

// Uploads compressed blocks with the mip levels the file brings along, because a blit encoder
// can't generate levels for a compressed format. The caller has made sure that there is at least
// one mip.
std::shared_ptr<gpu::Texture> WESceneTextures::uploadBlocks(const WETextureFile& file,
                                                            const std::vector<WETextureFile::Mip>& mips,
                                                            gpu::PixelFormat format) {
    const std::int64_t blockBytes = format == gpu::PixelFormat::bc1Rgba ? 8 : 16;
    const std::int64_t width = mips.front().width();
    const std::int64_t height = mips.front().height();
    std::int64_t count = std::min<std::int64_t>(levelsFor(width, height), static_cast<std::int64_t>(mips.size()));
    // Each level must be half the one before, rounded down and at least 1, or it would not fit its
    // place in the texture. The chain is cut at the first that is not: widths of 256, 128 and 60
    // keep two levels.
    for (std::int64_t i = 1; i < count; ++i) {
        const auto& mip = mips[static_cast<std::size_t>(i)];
        if (mip.width() != std::max<std::int64_t>(1, width >> i) ||
            mip.height() != std::max<std::int64_t>(1, height >> i)) {
            count = i;
            break;
        }
    }
    auto texture = make(privateTexture(format, width, height, count));
    for (std::int64_t i = 0; i < count; ++i) {
        const auto& mip = mips[static_cast<std::size_t>(i)];
        const auto blocks = file.pixels(mip);
        // Sizes are rounded up to whole blocks: a bc1 width of 10 takes 3 blocks, so 24 bytes a
        // row.
        const std::int64_t bytesPerRow = ((mip.width() + 3) / 4) * blockBytes;
        copyLevel(blocks, texture, bytesPerRow, (mip.height() + 3) / 4, static_cast<std::uint32_t>(i), false);
    }
    return texture;
}

// Decodes a picture stored inside the file, crops it to its mapped part and uploads it as RGBA
// with generated mips. The format code of the result stays 0, as the header says for decoded
// pictures.
WESceneTexture WESceneTextures::uploadPicture(const WETextureFile& file, const WETextureFile::Mip& mip,
                                              std::array<std::int64_t, 2> mapped) {
    // Charged before decoding: four bytes a pixel and a third more for the mips.
    const auto picture = file.embeddedImage(mip, [this](std::int64_t pixels) { reserve(pixels * 16 / 3); });
    std::int64_t width = picture.width();
    std::int64_t height = picture.height();
    // The smaller of both sizes is taken, because the decoded picture may be smaller than the size
    // declared for it. A sheet stays whole, so that its frames keep their places.
    if (!file.isSpriteSheet()) {
        width = std::min(width, mapped[0]);
        height = std::min(height, mapped[1]);
    }
    auto packed = rgbaBytes(picture);
    // A narrower picture needs its rows moved together, since the upload expects them without
    // gaps. When only the height shrinks, the surplus rows are all at the end, and the resize
    // below cuts them off.
    if (width != picture.width()) {
        platform::PixelBytes cropped(static_cast<std::size_t>(width * height * 4));
        for (std::int64_t y = 0; y < height; ++y) {
            std::memcpy(cropped.data() + y * width * 4, packed.data() + y * picture.width() * 4,
                        static_cast<std::size_t>(width * 4));
        }
        packed = std::move(cropped);
    } else {
        packed.resize(static_cast<std::size_t>(width * height * 4));
    }
    const std::int64_t levels = levelsFor(width, height);
    WESceneTexture made;
    made.texture = make(privateTexture(gpu::PixelFormat::rgba8Unorm, width, height, levels));
    copyLevel(packed, made.texture, width * 4, height, 0, levels >= 2);
    // After the crop the picture fills its texture, so the mapped size is the texture's own.
    made.mapped = {width, height};
    made.sampler = sampler(file.clampsUVs(), file.pointSampled(), levels > 1);
    return made;
}

// Opens a video and shows its first frame. Limits and decoding failures leave a note and give a
// transparent pixel, so the scene still loads; a cancelled load and an exceeded budget throw. As
// image() stores the transparent pixel like any texture, a refused video is not tried again.
WESceneTexture WESceneTextures::video(const WETextureFile& file, const std::string& name) {
    const WESceneTexture fallback = solid({0, 0, 0, 0});
    const std::string prefix = "video " + name + " shows transparent: ";
    const std::string together = prefix + "videos over " + std::to_string(maxVideoPixelsTogether) + " pixels together";
    if (videoAttempts >= maxVideoAttempts) {
        notes.push_back(prefix + "over " + std::to_string(maxVideoAttempts) + " videos");
        return fallback;
    }
    const std::int64_t declaredWidth = std::max<std::int64_t>(1, file.imageWidth());
    const std::int64_t declaredHeight = std::max<std::int64_t>(1, file.imageHeight());
    // The sides are compared first, so the product is worked out only for sides within the limit.
    if (file.imageWidth() > maxVideoSide || file.imageHeight() > maxVideoSide ||
        declaredWidth * declaredHeight > maxVideoPixels) {
        notes.push_back(prefix + std::to_string(declaredWidth) + times + std::to_string(declaredHeight) + " over " +
                        std::to_string(maxVideoSide) + " a side or " + std::to_string(maxVideoPixels) + " pixels");
        return fallback;
    }
    // Counts the videos already accepted by their decoded size, not by the size their files
    // declared.
    std::int64_t taken = 0;
    for (const auto& playing : videos) taken += playing->size[0] * playing->size[1];
    if (taken + declaredWidth * declaredHeight > maxVideoPixelsTogether) {
        notes.push_back(together);
        return fallback;
    }
    // A check before the costly decoding; the charge itself is made below, with the real size.
    reserve(declaredWidth * declaredHeight * bytesPerVideoPixel);
    // Counted before decoding, so videos that fail use up attempts as well.
    ++videoAttempts;
    std::shared_ptr<WESceneVideo> made;
    try {
        if (!makeVideo) throw WESceneError("video decoding is not available");
        made = makeVideo(file.video(), name);
        if (!made || !made->firstFrame) throw WESceneError("the video has no first frame");
    } catch (const WESceneCancelled&) {
        throw;
    } catch (const std::exception& error) {
        notes.push_back(prefix + error.what());
        return fallback;
    }
    // The decoded size may differ from the declared one, so both the shared pixel limit and the
    // budget are tested again with it. A negative side counts as 0.
    const std::int64_t pixels = std::max<std::int64_t>(0, made->size[0]) * std::max<std::int64_t>(0, made->size[1]);
    if (taken + pixels > maxVideoPixelsTogether) {
        notes.push_back(together);
        return fallback;
    }
    reserve(pixels * bytesPerVideoPixel);
    bytes += pixels * bytesPerVideoPixel;
    videos.push_back(made);
    WESceneTexture shown;
    shown.texture = made->firstFrame;
    shown.sampler = sampler(file.clampsUVs(), file.pointSampled(), false);
    shown.mapped = made->size;
    shown.formatCombo = file.format();
    shown.video = made;
    return shown;
}

// Turns a frame from pixels into fractions of its page. Horizontal parts, `heightX` included, are
// divided by the width, and vertical ones, `widthY` included, by the height: x = 128 on a page 512
// wide becomes 0.25. Without a texture the divisor is 1 and the numbers stay as they are.
WETextureFile::Frame WESceneTextures::normalized(const WETextureFile::Frame& frame, const WESceneTexture& page) {
    WETextureFile::Frame out = frame;
    const double width = page.texture ? static_cast<double>(page.texture->width()) : 1.0;
    const double height = page.texture ? static_cast<double>(page.texture->height()) : 1.0;
    out.x /= width;
    out.width /= width;
    out.heightX /= width;
    out.y /= height;
    out.widthY /= height;
    out.height /= height;
    return out;
}

// Stores the outcome of loadSheet() under the texture's key. "No sheet" is stored as well, so a
// file without frames is not read again. A stored exception is thrown again as it was, with the
// still sheet it may carry.
std::optional<WESceneSheet> WESceneTextures::sheet(std::string_view name, std::optional<std::string_view> scope) {
    const std::string sheetKey = key(name, scope);
    if (const auto found = sheets.find(sheetKey); found != sheets.end()) {
        if (found->second.error) std::rethrow_exception(found->second.error);
        return found->second.sheet;
    }
    SheetOutcome outcome;
    try {
        outcome.sheet = loadSheet(name, scope);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    sheets[sheetKey] = outcome;
    if (outcome.error) std::rethrow_exception(outcome.error);
    return outcome.sheet;
}

// Builds a sheet from a file's frames and the pages they lie on. No file, or a file without
// frames, means no sheet and is not an error.
std::optional<WESceneSheet> WESceneTextures::loadSheet(std::string_view name, std::optional<std::string_view> scope) {
    const std::string textureName(name);
    const auto data = files ? files->data(path(name), scope) : nullptr;
    if (!data) return std::nullopt;
    const WETextureFile file(*data);
    const auto& frames = file.frames();
    if (frames.empty()) return std::nullopt;
    const std::string baseKey = key(name, scope);
    // Pages go through image() under the same key as texture() uses, so page 0 is shared with a
    // plain request for this name and is uploaded once.
    const auto page = [&](std::int64_t index) {
        return image(baseKey, index, [&] { return upload(file, index, textureName); });
    };
    // Without the first page there is no sheet at all.
    const WESceneTexture firstPage = page(frames.front().image);
    try {
        // Loads each page from 0 up to the highest one a frame names, so that a frame's page
        // number can index the list directly. Frames on pages 0 and 2 load page 1 too, and a
        // failure there counts like any other.
        std::int64_t highest = 0;
        for (const auto& frame : frames) highest = std::max(highest, frame.image);
        std::vector<WESceneTexture> pages;
        for (std::int64_t index = 0; index <= highest; ++index) pages.push_back(page(index));
        const auto frameCount = static_cast<std::int64_t>(frames.size());
        // reserve() only checks, so the frames' bytes are added on the next line, once they are
        // known to fit.
        reserve(frameCount * bytesPerSpriteFrame);
        bytes += frameCount * bytesPerSpriteFrame;
        std::vector<WETextureFile::Frame> normalizedFrames;
        for (const auto& frame : frames) {
            normalizedFrames.push_back(normalized(frame, pages[static_cast<std::size_t>(frame.image)]));
        }
        return WESceneSheet(std::move(normalizedFrames), std::move(pages));
    } catch (const std::exception& error) {
        // The still sheet has one page, so its frame names page 0 whatever page it came from.
        WETextureFile::Frame first = normalized(frames.front(), firstPage);
        first.image = 0;
        WESceneSheet still({first}, {firstPage});
        // Thrown and not returned, so the caller learns that the animation failed and why, and
        // still receives a sheet that can be drawn.
        throw WESceneStillSheet(std::move(still), std::current_exception(), error.what());
    }
}

}  // namespace vorlith
