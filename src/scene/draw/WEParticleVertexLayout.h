#pragma once

#include "core/shader/WEShaderProgram.h"

#include <cstdint>
#include <optional>

namespace vorlith {

// Where a particle group's vertex attributes live in one vertex of its program. An
// attribute the program lacks, or one that would not fit in the vertex, is not written.
struct WEParticleVertexLayout {
    std::int64_t stride = 4;
    std::optional<std::int64_t> position;  // "a_Position", float3
    std::optional<std::int64_t> texCoord;  // "a_TexCoordVec4", float4
    std::optional<std::int64_t> color;     // "a_Color", float4
    std::optional<std::int64_t> velocity;  // "a_TexCoordVec4C1", float4
    std::optional<std::int64_t> rotation;  // "a_TexCoordC2", float2
    friend bool operator==(const WEParticleVertexLayout&, const WEParticleVertexLayout&) = default;

    WEParticleVertexLayout() = default;
    explicit WEParticleVertexLayout(const WEShaderProgram& program);
};

}  // namespace vorlith
