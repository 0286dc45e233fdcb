#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vorlith::platform::gpu {

// Vertex attribute formats with Metal's raw values (the scalar forms are named "...1").
enum class VertexFormat : std::uint16_t {
    invalid = 0,
    half2 = 25,
    half3 = 26,
    half4 = 27,
    float1 = 28,
    float2 = 29,
    float3 = 30,
    float4 = 31,
    int1 = 32,
    int2 = 33,
    int3 = 34,
    int4 = 35,
    uint1 = 36,
    uint2 = 37,
    uint3 = 38,
    uint4 = 39,
    half1 = 53,
};

// Bytes one attribute of that format takes in a vertex; 0 for an unknown format.
std::uint32_t vertexFormatSize(VertexFormat format);

enum class VertexStepFunction : std::uint8_t { constant = 0, perVertex = 1, perInstance = 2 };

struct VertexAttributeDescriptor {
    VertexFormat format = VertexFormat::invalid;
    std::uint32_t offset = 0;
    std::uint32_t bufferIndex = 0;
    bool operator==(const VertexAttributeDescriptor&) const = default;
};

struct VertexBufferLayoutDescriptor {
    std::uint32_t stride = 0;
    VertexStepFunction stepFunction = VertexStepFunction::perVertex;
    std::uint32_t stepRate = 1;
    bool operator==(const VertexBufferLayoutDescriptor&) const = default;
};

inline constexpr std::uint32_t maxVertexAttributes = 31;
inline constexpr std::uint32_t maxBufferIndex = 30;

// Attributes by attribute index, layouts by buffer index.
struct VertexDescriptor {
    std::map<std::uint32_t, VertexAttributeDescriptor> attributes;
    std::map<std::uint32_t, VertexBufferLayoutDescriptor> layouts;
    bool operator==(const VertexDescriptor&) const = default;
};

// What Metal would refuse in a vertex descriptor: unknown formats, indexes out of range, a
// buffer without a layout, a stride that is 0 or not a multiple of 4, or an attribute that
// reaches past its stride.
std::optional<std::string> vertexDescriptorProblem(const VertexDescriptor& descriptor);

}  // namespace vorlith::platform::gpu
