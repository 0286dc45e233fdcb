#pragma once

#include "scene/draw/WEParticleVertexLayout.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vorlith {

namespace platform::gpu {
class Buffer;
class Device;
}  // namespace platform::gpu

// Spare vertex buffers by size class, handed out for a frame's particles and given back
// when the GPU is done with the frame, from whichever thread reports that. Shared by the
// engine and its frames' completion handlers, so that a late handler never outlives it.
class WESceneVertexBuffers {
public:
    static constexpr std::uint64_t smallestClass = 4096;
    static constexpr std::uint64_t maxSpareBytes = 134217728;

    explicit WESceneVertexBuffers(std::shared_ptr<platform::gpu::Device> device) : device_(std::move(device)) {}

    // A buffer of at least `length` bytes: a spare one of its size class, else a new one;
    // null when the device cannot make one.
    std::shared_ptr<platform::gpu::Buffer> acquire(std::uint64_t length);
    // Keeps the buffers for later frames while the spares stay within `maxSpareBytes`.
    void release(const std::vector<std::shared_ptr<platform::gpu::Buffer>>& buffers);
    // Drops every spare buffer.
    void clear();
    std::uint64_t freeBytes() const;

    // 4096 up to 4096 bytes, else the next power of two; 0 for lengths past 2^63.
    static std::uint64_t sizeClass(std::uint64_t length);

private:
    std::shared_ptr<platform::gpu::Device> device_;
    mutable std::mutex lock_;
    std::map<std::uint64_t, std::vector<std::shared_ptr<platform::gpu::Buffer>>> free_;
    std::uint64_t freeBytes_ = 0;
};

}  // namespace vorlith
