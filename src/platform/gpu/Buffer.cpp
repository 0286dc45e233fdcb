#include "platform/gpu/Buffer.h"

namespace vorlith::platform::gpu {

Buffer::Buffer(std::shared_ptr<DeviceCore> core, std::uint64_t length)
    : Resource(std::move(core), "buffer", length), bytes_(length, 0) {}

}  // namespace vorlith::platform::gpu
