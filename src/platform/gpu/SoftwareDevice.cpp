/*
 * Runs recorded GPU commands against textures in host memory, one after another on the calling
 * thread. Each command type has a branch in `execute`, and the helpers above it change texture
 * bytes while holding the texture's lock from `lockLevels`. A branch that changes a texture also
 * marks it as written by the GPU, which is what later makes CPU reads of managed textures wait for
 * a synchronize command. Presents are put aside and carried out after the last command.
 */
#include "platform/gpu/SoftwareDevice.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>
#include <utility>

namespace vorlith::platform::gpu {
namespace {

// Encodes the colour once, then doubles the filled prefix. A 3x3 level of 4-byte pixels holds 36
// bytes and fills as 4, 8, 16, 32, 36. Level 0 alone is written; smaller levels keep their bytes.
void fillLevel(Texture& texture, const ClearColor& color) {
    const PixelFormat format = texture.pixelFormat();
    const std::uint32_t size = pixelFormatInfo(format)->bytesPerBlock;
    std::vector<std::uint8_t> pixel(size);
    encodePixel(format,
                {static_cast<float>(color.red), static_cast<float>(color.green), static_cast<float>(color.blue),
                 static_cast<float>(color.alpha)},
                pixel);
    auto locked = texture.lockLevels();
    std::vector<std::uint8_t>& level = locked.levels[0];
    // The first copy writes a whole pixel, so a level shorter than that is left as it is.
    if (level.size() < size) return;
    // One pixel, then the filled part copied after itself until the level is full.
    std::memcpy(level.data(), pixel.data(), size);
    for (std::size_t filled = size; filled < level.size();) {
        // Never more than is already filled, so source and destination cannot overlap, as `memcpy`
        // requires. The second term cuts the last step short: 4 bytes after 32 of 36.
        const std::size_t count = std::min(filled, level.size() - filled);
        std::memcpy(level.data() + filled, level.data(), count);
        filled += count;
    }
}

void fillUndefined(Texture& texture) {
    auto locked = texture.lockLevels();
    std::ranges::fill(locked.levels[0], SoftwareDevice::undefinedByte);
}

// Checks no bounds itself: the recorded command must already fit both the buffer and the level.
// Rows are rows of blocks, and the two sides advance by different pitches, since the buffer may
// pad its rows while a level is tightly packed.
void copyBufferToTexture(const CopyBufferToTextureCommand& copy) {
    Texture& texture = *copy.destination;
    const PixelFormat format = texture.pixelFormat();
    const PixelFormatInfo& info = *pixelFormatInfo(format);
    const std::uint64_t rowBytes = bytesPerRow(format, copy.sourceSize.width);
    const std::uint64_t rows = blockRows(format, copy.sourceSize.height);
    const std::uint64_t levelPitch = bytesPerRow(format, texture.levelWidth(copy.destinationLevel));
    // Origins are in texels and are turned into blocks first. With 4x4 blocks, origin (8, 4)
    // starts one level pitch plus two blocks into the level.
    const std::uint64_t start = std::uint64_t{copy.destinationOrigin.y / info.blockSide} * levelPitch +
                                std::uint64_t{copy.destinationOrigin.x / info.blockSide} * info.bytesPerBlock;
    const std::uint8_t* source = copy.source->contents().data() + copy.sourceOffset;
    auto locked = texture.lockLevels();
    std::vector<std::uint8_t>& level = locked.levels[copy.destinationLevel];
    for (std::uint64_t row = 0; row < rows; ++row) {
        std::memcpy(level.data() + start + row * levelPitch, source + row * copy.sourceBytesPerRow, rowBytes);
    }
}

void copyTexture(const CopyTextureCommand& copy) {
    // Textures may differ in level count; the levels that only one of them has are left alone.
    const std::uint32_t levels = std::min(copy.source->mipmapLevelCount(), copy.destination->mipmapLevelCount());
    // Distinct textures (checked when recorded), so the two locks never meet; take them in
    // object order anyway so that two queues copying both ways cannot deadlock.
    const bool sourceFirst = copy.source->objectId() < copy.destination->objectId();
    auto first = (sourceFirst ? copy.source : copy.destination)->lockLevels();
    auto second = (sourceFirst ? copy.destination : copy.source)->lockLevels();
    // Undoes the ordering by id, so that the copy runs from source to destination whichever was
    // locked first.
    auto& sourceLevels = sourceFirst ? first.levels : second.levels;
    auto& destinationLevels = sourceFirst ? second.levels : first.levels;
    // Vector assignment replaces the whole level, its size included, so both textures need the
    // same format and size for the result to fit the destination's descriptor.
    for (std::uint32_t level = 0; level < levels; ++level) destinationLevels[level] = sourceLevels[level];
}

// Each texel of a level is the average of the 2x2 texels above it, clamped at odd edges,
// in linear values (sRGB formats are decoded and encoded again).
void generateMipmaps(Texture& texture) {
    const PixelFormat format = texture.pixelFormat();
    const std::uint32_t size = pixelFormatInfo(format)->bytesPerBlock;
    auto locked = texture.lockLevels();
    // Levels must go upwards, because each one is averaged from the level finished just before it.
    // Level 0 is only read.
    for (std::uint32_t level = 1; level < texture.mipmapLevelCount(); ++level) {
        const std::vector<std::uint8_t>& above = locked.levels[level - 1];
        std::vector<std::uint8_t>& below = locked.levels[level];
        const std::uint32_t aboveWidth = texture.levelWidth(level - 1);
        const std::uint32_t aboveHeight = texture.levelHeight(level - 1);
        const auto read = [&](std::uint32_t x, std::uint32_t y) {
            // The clamp matters once a side has shrunk to 1: a 4x1 level has no row 1, so row 0 is
            // sampled twice and the average still has four samples.
            x = std::min(x, aboveWidth - 1);
            y = std::min(y, aboveHeight - 1);
            return decodePixel(format, std::span(above).subspan((std::size_t{y} * aboveWidth + x) * size, size));
        };
        for (std::uint32_t y = 0; y < texture.levelHeight(level); ++y) {
            for (std::uint32_t x = 0; x < texture.levelWidth(level); ++x) {
                const Color4 samples[4] = {read(2 * x, 2 * y), read(2 * x + 1, 2 * y), read(2 * x, 2 * y + 1),
                                           read(2 * x + 1, 2 * y + 1)};
                Color4 average;
                for (const Color4& sample : samples) {
                    average.red += sample.red / 4;
                    average.green += sample.green / 4;
                    average.blue += sample.blue / 4;
                    average.alpha += sample.alpha / 4;
                }
                encodePixel(format, average,
                            std::span(below).subspan((std::size_t{y} * texture.levelWidth(level) + x) * size, size));
            }
        }
    }
}

}  // namespace

// The constructor is private, which `std::make_shared` could not call, hence the plain `new`.
std::shared_ptr<SoftwareDevice> SoftwareDevice::make(Options options) {
    return std::shared_ptr<SoftwareDevice>(new SoftwareDevice(std::move(options)));
}

SoftwareDevice::SoftwareDevice(Options options) : Device(std::move(options.properties)) {}

// Nothing is compiled: the source is only scanned for its entry points.
LibraryBuild SoftwareDevice::compile(std::string_view source) { return {scanEntryPoints(source), nullptr}; }

// Commands take effect in recorded order. A command type without a branch below, such as a draw,
// changes nothing.
void SoftwareDevice::execute(std::span<const Command> commands) {
    // Points into `commands`, which therefore has to stay in place until the loop at the end has
    // run.
    std::vector<const PresentCommand*> presents;
    for (const Command& command : commands) {
        std::visit(
            [&](const auto& step) {
                using Step = std::decay_t<decltype(step)>;
                if constexpr (std::is_same_v<Step, BeginRenderPassCommand>) {
                    // `LoadAction::load` needs no code, as the target's bytes are already there.
                    if (step.loadAction == LoadAction::clear) fillLevel(*step.target, step.clearColor);
                    if (step.loadAction == LoadAction::dontCare) fillUndefined(*step.target);
                } else if constexpr (std::is_same_v<Step, EndRenderPassCommand>) {
                    // Comes after everything in the pass, so it overwrites even a clear made by
                    // the same pass.
                    if (step.storeAction == StoreAction::dontCare) fillUndefined(*step.target);
                    step.target->markWrittenByGpu();
                } else if constexpr (std::is_same_v<Step, CopyBufferToTextureCommand>) {
                    copyBufferToTexture(step);
                    step.destination->markWrittenByGpu();
                } else if constexpr (std::is_same_v<Step, CopyTextureCommand>) {
                    copyTexture(step);
                    step.destination->markWrittenByGpu();
                } else if constexpr (std::is_same_v<Step, GenerateMipmapsCommand>) {
                    generateMipmaps(*step.texture);
                    step.texture->markWrittenByGpu();
                } else if constexpr (std::is_same_v<Step, SynchronizeCommand>) {
                    // Host memory is the only copy, so no bytes move and just the stale flag is
                    // cleared.
                    step.texture->markSynchronized();
                } else if constexpr (std::is_same_v<Step, PresentCommand>) {
                    presents.push_back(&step);
                }
            },
            command);
    }
    // A drawable shows what the whole command buffer drew into it.
    for (const PresentCommand* present : presents)
        present->drawable->presenter().present(*present->drawable->texture());
}

}  // namespace vorlith::platform::gpu
