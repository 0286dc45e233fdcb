/*
 * Describes how a texture is sampled and holds that description as a device object. The descriptor
 * is a plain value that can be compared; the sampler keeps its own copy and offers no way to
 * change it.
 */
#pragma once

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/Resource.h"

#include <optional>
#include <string>

namespace vorlith::platform::gpu {

// Defaults are Metal's: nearest filtering, no mipmaps, clamped to the edge.
struct SamplerDescriptor {
    SamplerMinMagFilter minFilter = SamplerMinMagFilter::nearest;
    SamplerMinMagFilter magFilter = SamplerMinMagFilter::nearest;
    SamplerMipFilter mipFilter = SamplerMipFilter::notMipmapped;
    SamplerAddressMode sAddressMode = SamplerAddressMode::clampToEdge;
    SamplerAddressMode tAddressMode = SamplerAddressMode::clampToEdge;
    bool operator==(const SamplerDescriptor&) const = default;
};

// Returns nullopt when the enum values are all in range. The sampler's constructor does not call
// this.
std::optional<std::string> samplerDescriptorProblem(const SamplerDescriptor& descriptor);

class SamplerState final : public Resource {
public:
    // Passes size 0, so samplers add nothing to the device's memory count.
    SamplerState(std::shared_ptr<DeviceCore> core, const SamplerDescriptor& descriptor)
        : Resource(std::move(core), "sampler", 0), descriptor_(descriptor) {}

    const SamplerDescriptor& descriptor() const { return descriptor_; }

private:
    SamplerDescriptor descriptor_;
};

}  // namespace vorlith::platform::gpu
