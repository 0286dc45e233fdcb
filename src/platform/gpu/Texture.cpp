/*
 * Implements textures whose levels live either in host memory or in a `TextureStorage` owned by
 * the device. CPU access passes through `replaceRegion` and `getBytes`, which check storage mode,
 * region and buffer size before any byte moves, then hand over to the storage or copy rows under
 * the mutex. Device code takes the host levels with `lockLevels` and reports its writes with
 * `markWrittenByGpu`, which sets the flag that `getBytes` tests and `markSynchronized` clears.
 */
#include "platform/gpu/Texture.h"

#include "platform/gpu/CommandLog.h"
#include "platform/gpu/GpuError.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vorlith::platform::gpu {

// Host memory version: each level gets its own tightly packed, zeroed vector. `descriptor_` is set
// before the body runs, which `levelWidth` and `levelHeight` rely on.
Texture::Texture(std::shared_ptr<DeviceCore> core, const TextureDescriptor& descriptor)
    : Resource(std::move(core), "texture", textureByteCount(descriptor)), descriptor_(descriptor) {
    assert(!textureDescriptorProblem(descriptor));
    levels_.resize(descriptor.mipmapLevelCount);
    for (std::uint32_t level = 0; level < descriptor.mipmapLevelCount; ++level) {
        levels_[level].assign(levelByteCount(descriptor.pixelFormat, levelWidth(level), levelHeight(level)), 0);
    }
}

// The base class is initialised first, so `allocatedSize` is read while `storage` still owns the
// object that `storage_` then takes over. `levels_` stays empty, and a non-null `storage_` is how
// the other methods tell the two kinds apart.
Texture::Texture(std::shared_ptr<DeviceCore> core, const TextureDescriptor& descriptor,
                 std::unique_ptr<TextureStorage> storage)
    : Resource(std::move(core), "texture", storage->allocatedSize()),
      descriptor_(descriptor),
      storage_(std::move(storage)) {
    assert(!textureDescriptorProblem(descriptor));
}

std::uint32_t Texture::levelWidth(std::uint32_t level) const {
    // Halves per level, rounding down but not below 1: width 5 gives 5, 2, 1, 1. Shifting a 32-bit
    // value by 32 or more is undefined, so such levels are answered without a shift.
    return level >= 32 ? 1u : std::max(1u, descriptor_.width >> level);
}

std::uint32_t Texture::levelHeight(std::uint32_t level) const {
    return level >= 32 ? 1u : std::max(1u, descriptor_.height >> level);
}

// Returns an empty string when the region fits. The level is checked first, because `levelWidth`
// gives an answer even for levels the texture does not have. A region of zero width or height
// passes, and callers stop before copying it.
std::string Texture::regionProblem(const Region& region, std::uint32_t level) const {
    if (level >= descriptor_.mipmapLevelCount) {
        return "level " + logNumber(level) + " of " + displayName() + " is outside 0..." +
               logNumber(descriptor_.mipmapLevelCount - 1);
    }
    // Added in 64 bits, so an origin near the 32-bit limit cannot wrap round to a small edge and
    // pass.
    const std::uint64_t right = std::uint64_t{region.origin.x} + region.size.width;
    const std::uint64_t bottom = std::uint64_t{region.origin.y} + region.size.height;
    if (region.origin.z != 0 || region.size.depth != 1 || right > levelWidth(level) || bottom > levelHeight(level)) {
        return "region " + logNumber(region.origin.x) + "," + logNumber(region.origin.y) + " " +
               logNumber(region.size.width) + "x" + logNumber(region.size.height) + " is outside level " +
               logNumber(level) + " of " + displayName() + " (" + logNumber(levelWidth(level)) + "x" +
               logNumber(levelHeight(level)) + ")";
    }
    const PixelFormatInfo& info = *pixelFormatInfo(descriptor_.pixelFormat);
    if (info.compressed) {
        const auto aligned = [&](std::uint32_t start, std::uint32_t size, std::uint32_t limit) {
            // A partial block is allowed only where it touches the edge of the level. At width 10,
            // start 8 with size 2 is accepted, while start 4 with size 2 is not.
            return start % 4 == 0 && (size % 4 == 0 || start + size == limit);
        };
        if (!aligned(region.origin.x, region.size.width, levelWidth(level)) ||
            !aligned(region.origin.y, region.size.height, levelHeight(level))) {
            return "region of compressed " + displayName() + " is not aligned to 4x4 blocks";
        }
    }
    return {};
}

namespace {

// Copies block rows between a tightly packed level and caller memory with its own row pitch.
struct RowCopy {
    // Bytes moved per row; smaller than `levelPitch` when the region is narrower than the level.
    std::uint64_t rowBytes;
    // Rows of blocks, not of texels: 8 texel rows of a format with 4x4 blocks make 2.
    std::uint64_t rows;
    std::uint64_t levelOffset;
    std::uint64_t levelPitch;
};

// Expects a region that `regionProblem` accepted. For 4-byte pixels in a level 4 wide, the pitch
// is 16, and origin (1, 2) gives an offset of 2 * 16 + 1 * 4 = 36.
RowCopy rowCopyFor(PixelFormat format, std::uint32_t levelWidth, const Region& region) {
    const PixelFormatInfo& info = *pixelFormatInfo(format);
    const std::uint64_t levelPitch = bytesPerRow(format, levelWidth);
    const std::uint64_t offset = std::uint64_t{region.origin.y / info.blockSide} * levelPitch +
                                 std::uint64_t{region.origin.x / info.blockSide} * info.bytesPerBlock;
    return {bytesPerRow(format, region.size.width), blockRows(format, region.size.height), offset, levelPitch};
}

}  // namespace

void Texture::replaceRegion(const Region& region, std::uint32_t level, std::span<const std::uint8_t> bytes,
                            std::uint64_t bytesPerRow) {
    if (descriptor_.storageMode == StorageMode::private_) {
        throw ValidationError("replaceRegion on " + displayName() + ", whose storage is private");
    }
    if (const std::string problem = regionProblem(region, level); !problem.empty()) throw ValidationError(problem);
    const RowCopy copy = rowCopyFor(descriptor_.pixelFormat, levelWidth(level), region);
    // Must come before the size check, where `copy.rows - 1` would wrap round for zero rows.
    if (copy.rows == 0 || copy.rowBytes == 0) return;
    // The last row needs only its own bytes, not a full pitch: 2 rows of 8 bytes, 10 apart, need
    // 18 bytes and not 20.
    if (bytesPerRow < copy.rowBytes || (copy.rows - 1) * bytesPerRow + copy.rowBytes > bytes.size()) {
        throw ValidationError("replaceRegion of " + displayName() + " needs " + logNumber(copy.rows) + " rows of " +
                              logNumber(copy.rowBytes) + " bytes, " + logNumber(bytesPerRow) + " bytes apart; got " +
                              logNumber(bytes.size()) + " bytes");
    }
    // Device memory is reached without taking `mutex_`, which guards the host levels.
    if (storage_) {
        storage_->write(region, level, bytes, bytesPerRow);
        return;
    }
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t>& target = levels_[level];
    for (std::uint64_t row = 0; row < copy.rows; ++row) {
        std::memcpy(target.data() + copy.levelOffset + row * copy.levelPitch, bytes.data() + row * bytesPerRow,
                    copy.rowBytes);
    }
}

void Texture::getBytes(std::span<std::uint8_t> bytes, std::uint64_t bytesPerRow, const Region& region,
                       std::uint32_t level) const {
    if (descriptor_.storageMode == StorageMode::private_) {
        throw ValidationError("getBytes on " + displayName() + ", whose storage is private");
    }
    // Shared textures are not held back here, since the flag is set for managed ones only.
    if (descriptor_.storageMode == StorageMode::managed && cpuCopyStale_.load()) {
        throw ValidationError("getBytes on managed " + displayName() +
                              " after the GPU wrote it without a synchronize blit");
    }
    if (const std::string problem = regionProblem(region, level); !problem.empty()) throw ValidationError(problem);
    const RowCopy copy = rowCopyFor(descriptor_.pixelFormat, levelWidth(level), region);
    if (copy.rows == 0 || copy.rowBytes == 0) return;
    if (bytesPerRow < copy.rowBytes || (copy.rows - 1) * bytesPerRow + copy.rowBytes > bytes.size()) {
        throw ValidationError("getBytes of " + displayName() + " needs room for " + logNumber(copy.rows) + " rows of " +
                              logNumber(copy.rowBytes) + " bytes, " + logNumber(bytesPerRow) + " bytes apart; got " +
                              logNumber(bytes.size()) + " bytes");
    }
    if (storage_) {
        storage_->read(bytes, bytesPerRow, region, level);
        return;
    }
    std::lock_guard lock(mutex_);
    const std::vector<std::uint8_t>& source = levels_[level];
    for (std::uint64_t row = 0; row < copy.rows; ++row) {
        std::memcpy(bytes.data() + row * bytesPerRow, source.data() + copy.levelOffset + row * copy.levelPitch,
                    copy.rowBytes);
    }
}

// Ignores storage mode and the stale flag, and returns the rows without padding. The level must
// exist, which is only asserted.
std::vector<std::uint8_t> Texture::inspectLevel(std::uint32_t level) const {
    if (storage_) {
        assert(level < descriptor_.mipmapLevelCount);
        const Region whole{{}, {levelWidth(level), levelHeight(level), 1}};
        std::vector<std::uint8_t> bytes(levelByteCount(descriptor_.pixelFormat, whole.size.width, whole.size.height));
        storage_->read(bytes, bytesPerRow(descriptor_.pixelFormat, whole.size.width), whole, level);
        return bytes;
    }
    assert(level < levels_.size());
    // The returned copy is made before the lock is released, so it cannot mix bytes from before
    // and after another thread's write.
    std::lock_guard lock(mutex_);
    return levels_[level];
}

// The result owns the lock, so keep it alive for as long as `levels` is used. The mutex is not
// recursive: the same thread must not call `getBytes`, `replaceRegion` or `inspectLevel` on this
// texture meanwhile.
Texture::LockedLevels Texture::lockLevels() {
    assert(!storage_);
    return {std::unique_lock(mutex_), levels_};
}

void Texture::markWrittenByGpu() {
    if (descriptor_.storageMode == StorageMode::managed) cpuCopyStale_.store(true);
}

void Texture::markSynchronized() { cpuCopyStale_.store(false); }

}  // namespace vorlith::platform::gpu
