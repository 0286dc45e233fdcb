#pragma once

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/Resource.h"
#include "platform/gpu/TextureDescriptor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace vorlith::platform::gpu {

// The memory of a texture kept by its device (a GPU image) instead of in host memory.
// Reads and writes are whole copies between the device and the caller, done at once.
class TextureStorage {
public:
    virtual ~TextureStorage() = default;
    // Bytes the device really allocated for the texture.
    virtual std::uint64_t allocatedSize() const = 0;
    // `region` lies inside `level`; `bytes` holds its block rows `bytesPerRow` apart.
    virtual void write(const Region& region, std::uint32_t level, std::span<const std::uint8_t> bytes,
                       std::uint64_t bytesPerRow) = 0;
    virtual void read(std::span<std::uint8_t> bytes, std::uint64_t bytesPerRow, const Region& region,
                      std::uint32_t level) const = 0;
};

// A 2D texture with real host memory for every level, zero-filled when made. The CPU
// reaches it through `replaceRegion` and `getBytes`, which keep Metal's storage rules; the
// device's execution reaches it through `lockLevels`.
class Texture final : public Resource {
public:
    Texture(std::shared_ptr<DeviceCore> core, const TextureDescriptor& descriptor);
    Texture(std::shared_ptr<DeviceCore> core, const TextureDescriptor& descriptor,
            std::unique_ptr<TextureStorage> storage);

    const TextureDescriptor& descriptor() const { return descriptor_; }
    PixelFormat pixelFormat() const { return descriptor_.pixelFormat; }
    std::uint32_t width() const { return descriptor_.width; }
    std::uint32_t height() const { return descriptor_.height; }
    std::uint32_t mipmapLevelCount() const { return descriptor_.mipmapLevelCount; }
    TextureUsage usage() const { return descriptor_.usage; }
    StorageMode storageMode() const { return descriptor_.storageMode; }
    std::uint32_t levelWidth(std::uint32_t level) const;
    std::uint32_t levelHeight(std::uint32_t level) const;

    // Writes `bytes` (rows `bytesPerRow` apart) into `region` of `level`. Throws
    // ValidationError for private storage, a region outside the level or too few bytes.
    void replaceRegion(const Region& region, std::uint32_t level, std::span<const std::uint8_t> bytes,
                       std::uint64_t bytesPerRow);
    // Reads `region` of `level` into `bytes`. Throws ValidationError for private storage, a
    // managed texture the GPU wrote since its last synchronisation, a region outside the
    // level or too small a destination.
    void getBytes(std::span<std::uint8_t> bytes, std::uint64_t bytesPerRow, const Region& region,
                  std::uint32_t level) const;

    // A copy of one level whatever the storage mode: what tests and presenters inspect.
    std::vector<std::uint8_t> inspectLevel(std::uint32_t level) const;

    // The device's own memory of the texture; none for a texture in host memory.
    TextureStorage* storage() const { return storage_.get(); }

    // For device implementations: the levels under the texture's lock (host memory only).
    struct LockedLevels {
        std::unique_lock<std::mutex> lock;
        std::vector<std::vector<std::uint8_t>>& levels;
    };
    LockedLevels lockLevels();
    // Records that the GPU wrote the texture, so a managed texture needs synchronising
    // before the CPU may read it; `synchronize` clears that.
    void markWrittenByGpu();
    void markSynchronized();

private:
    [[nodiscard]] std::string regionProblem(const Region& region, std::uint32_t level) const;

    TextureDescriptor descriptor_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> levels_;
    std::unique_ptr<TextureStorage> storage_;
    std::atomic<bool> cpuCopyStale_{false};
};

}  // namespace vorlith::platform::gpu
