#pragma once

#include "platform/gpu/Resource.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vorlith::platform::gpu {

// A buffer in shared storage: the CPU writes `contents()` directly, as Metal's default
// buffers allow. The caller must not write bytes the GPU is still reading.
class Buffer final : public Resource {
public:
    Buffer(std::shared_ptr<DeviceCore> core, std::uint64_t length);

    std::span<std::uint8_t> contents() { return bytes_; }
    std::span<const std::uint8_t> contents() const { return bytes_; }
    std::uint64_t length() const { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vorlith::platform::gpu
