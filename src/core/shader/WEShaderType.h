#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

// A numeric shader type: scalar kind and shape. vec3 is float with 1 column and 3 rows;
// mat4x3 is float with 4 columns and 3 rows.
struct WEShaderType {
    enum class Scalar { float_, half, int_, uint, bool_ };

    struct VertexFormat {
        std::string name;
        std::int64_t size = 0;
        bool operator==(const VertexFormat&) const = default;
    };

    Scalar scalar = Scalar::float_;
    std::int64_t columns = 1;
    std::int64_t rows = 1;

    // The type a GLSL or HLSL type name stands for (63 names), case-sensitive.
    static std::optional<WEShaderType> parse(std::string_view name);

    // The Metal type name: float, float3, float4x4, ...
    [[nodiscard]] std::string msl() const;
    // The GLSL type name: float, vec3, mat4, mat4x3, ivec2, ... (half is float there).
    [[nodiscard]] std::string glsl() const;
    // The vertex attribute format; absent for bool and for matrices.
    [[nodiscard]] std::optional<VertexFormat> vertexFormat() const;

    bool operator==(const WEShaderType&) const = default;
};

std::string_view toString(WEShaderType::Scalar scalar);
std::optional<WEShaderType::Scalar> scalarFromString(std::string_view rawValue);

}  // namespace vorlith
