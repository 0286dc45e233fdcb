/*
 * Gives the byte size of vertex formats and uses it to check a vertex descriptor before vertices
 * are fetched through it. The check walks the attributes, then the layouts, in index order, and
 * returns a message for the first problem it meets.
 */
#include "platform/gpu/VertexDescriptor.h"

#include "platform/gpu/CommandLog.h"

namespace vorlith::platform::gpu {

// Sizes are tightly packed, components times 2 or 4 bytes: `float3` takes 12, not 16. They must
// match what `fetchAttribute` reads for the same format.
std::uint32_t vertexFormatSize(VertexFormat format) {
    switch (format) {
        case VertexFormat::half1: return 2;
        case VertexFormat::half2: return 4;
        case VertexFormat::half3: return 6;
        case VertexFormat::half4: return 8;
        case VertexFormat::float1:
        case VertexFormat::int1:
        case VertexFormat::uint1: return 4;
        case VertexFormat::float2:
        case VertexFormat::int2:
        case VertexFormat::uint2: return 8;
        case VertexFormat::float3:
        case VertexFormat::int3:
        case VertexFormat::uint3: return 12;
        case VertexFormat::float4:
        case VertexFormat::int4:
        case VertexFormat::uint4: return 16;
        // `invalid` and raw values outside the enum both end at 0, which the descriptor check
        // takes as unknown.
        case VertexFormat::invalid: break;
    }
    return 0;
}

std::optional<std::string> vertexDescriptorProblem(const VertexDescriptor& descriptor) {
    for (const auto& [index, attribute] : descriptor.attributes) {
        const std::string name = "vertex attribute " + logNumber(index);
        if (index >= maxVertexAttributes) return name + " is outside 0..." + logNumber(maxVertexAttributes - 1);
        const std::uint32_t size = vertexFormatSize(attribute.format);
        if (size == 0) return name + " has unknown format " + logNumber(static_cast<unsigned>(attribute.format));
        if (attribute.bufferIndex > maxBufferIndex) {
            return name + " uses buffer " + logNumber(attribute.bufferIndex) + ", outside 0..." +
                   logNumber(maxBufferIndex);
        }
        const auto layout = descriptor.layouts.find(attribute.bufferIndex);
        if (layout == descriptor.layouts.end()) {
            return name + " uses buffer " + logNumber(attribute.bufferIndex) + ", which has no layout";
        }
        // Summed in 64 bits so that a huge offset cannot wrap and pass. With stride 20, a `float3`
        // fits at offset 8 (8 + 12 = 20) but not at 12.
        if (std::uint64_t{attribute.offset} + size > layout->second.stride) {
            return name + " at offset " + logNumber(attribute.offset) + " with " + logNumber(size) +
                   " bytes reaches past the stride " + logNumber(layout->second.stride);
        }
    }
    // Layouts are checked even when no attribute uses them. A zero stride that an attribute does
    // use was already reported above as reaching past the stride.
    for (const auto& [index, layout] : descriptor.layouts) {
        const std::string name = "vertex buffer layout " + logNumber(index);
        if (index > maxBufferIndex) return name + " is outside 0..." + logNumber(maxBufferIndex);
        if (layout.stride == 0 || layout.stride % 4 != 0) {
            return name + " has stride " + logNumber(layout.stride) + ", not a positive multiple of 4";
        }
        // The enum can hold any 8-bit value, so a cast from raw data may lie outside 0 to 2.
        if (static_cast<unsigned>(layout.stepFunction) > 2) return name + " has an unknown step function";
        // `fetchAttribute` divides the instance by this rate: at rate 2, instances 0 and 1 share
        // element 0. Other step functions ignore it, so 0 is accepted there.
        if (layout.stepFunction == VertexStepFunction::perInstance && layout.stepRate == 0) {
            return name + " steps per instance at rate 0";
        }
    }
    return std::nullopt;
}

}  // namespace vorlith::platform::gpu
