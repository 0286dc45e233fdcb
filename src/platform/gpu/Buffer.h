#pragma once

#include "platform/gpu/Resource.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vorlith::platform::gpu {

// The memory of a buffer kept by its device, mapped into the process for the CPU.
class BufferStorage {
public:
    virtual ~BufferStorage() = default;
    // Bytes the device really allocated for the buffer.
    virtual std::uint64_t allocatedSize() const = 0;
    // At least the buffer's length, zero-filled when made, valid while the storage lives.
    virtual std::span<std::uint8_t> mapped() = 0;
};

// A buffer in shared storage: the CPU writes `contents()` directly, as Metal's default
// buffers allow. The caller must not write bytes the GPU is still reading.
class Buffer final : public Resource {
public:
    Buffer(std::shared_ptr<DeviceCore> core, std::uint64_t length);
    Buffer(std::shared_ptr<DeviceCore> core, std::uint64_t length, std::unique_ptr<BufferStorage> storage);

    std::span<std::uint8_t> contents() { return contents_; }
    std::span<const std::uint8_t> contents() const { return contents_; }
    std::uint64_t length() const { return contents_.size(); }
    // The device's own memory of the buffer; none for a buffer in host memory.
    BufferStorage* storage() const { return storage_.get(); }

private:
    std::vector<std::uint8_t> bytes_;
    std::unique_ptr<BufferStorage> storage_;
    std::span<std::uint8_t> contents_;
};

}  // namespace vorlith::platform::gpu
