/*
 * Checks the enum values of a sampler descriptor and returns the first problem as text, or nothing
 * when all are known.
 */
#include "platform/gpu/SamplerState.h"

namespace vorlith::platform::gpu {

std::optional<std::string> samplerDescriptorProblem(const SamplerDescriptor& descriptor) {
    // The casts to unsigned also catch negative values, which become large numbers and fail the
    // same comparison.
    const auto filterKnown = [](SamplerMinMagFilter filter) { return static_cast<unsigned>(filter) <= 1; };
    const auto addressKnown = [](SamplerAddressMode mode) { return static_cast<unsigned>(mode) <= 4; };
    if (!filterKnown(descriptor.minFilter) || !filterKnown(descriptor.magFilter)) return "unknown sampler filter";
    if (static_cast<unsigned>(descriptor.mipFilter) > 2) return "unknown sampler mip filter";
    if (!addressKnown(descriptor.sAddressMode) || !addressKnown(descriptor.tAddressMode)) {
        return "unknown sampler address mode";
    }
    return std::nullopt;
}

}  // namespace vorlith::platform::gpu
