/*
 * Sets up a buffer over either its own zeroed bytes or memory mapped by the device, reached
 * through one span.
 */
#include "platform/gpu/Buffer.h"

namespace vorlith::platform::gpu {

Buffer::Buffer(std::shared_ptr<DeviceCore> core, std::uint64_t length)
    : Resource(std::move(core), "buffer", length), bytes_(length, 0), contents_(bytes_) {}

// The base is initialised before the members, so `storage` is read before being moved from;
// `contents_` relies on `storage_` being declared earlier.
Buffer::Buffer(std::shared_ptr<DeviceCore> core, std::uint64_t length, std::unique_ptr<BufferStorage> storage)
    : Resource(std::move(core), "buffer", storage->allocatedSize()),
      storage_(std::move(storage)),
      contents_(storage_->mapped().first(length)) {}

}  // namespace vorlith::platform::gpu
