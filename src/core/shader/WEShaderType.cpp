/*
 * Reads GLSL, HLSL and Metal type names into one form, a scalar with a column and a row count, and
 * writes that form back as Metal or GLSL. Scalars and vectors have one column, and the rows are
 * their components. Aliases fall together on reading: vec3 and float3 are the same value, so the
 * original spelling is lost.
 */
#include "core/shader/WEShaderType.h"

#include <string>
#include <unordered_map>

namespace vorlith {
namespace {

using Scalar = WEShaderType::Scalar;

// Both the name table and scalarFromString walk this list, so a scalar missing here could not be
// read by name.
constexpr Scalar allScalars[] = {Scalar::float_, Scalar::half, Scalar::int_, Scalar::uint, Scalar::bool_};

std::unordered_map<std::string, WEShaderType> buildTable() {
    std::unordered_map<std::string, WEShaderType> table;
    for (const Scalar scalar : allScalars) {
        const std::string base(toString(scalar));
        table.emplace(base, WEShaderType{scalar, 1, 1});
        for (std::int64_t rows = 2; rows <= 4; ++rows) {
            table.emplace(base + std::to_string(rows), WEShaderType{scalar, 1, rows});
        }
        // Matrix names exist for the floating-point scalars only. The column count comes first:
        // float2x3 has two columns of three rows.
        if (scalar == Scalar::float_ || scalar == Scalar::half) {
            for (std::int64_t columns = 2; columns <= 4; ++columns) {
                for (std::int64_t rows = 2; rows <= 4; ++rows) {
                    table.emplace(base + std::to_string(columns) + "x" + std::to_string(rows),
                                  WEShaderType{scalar, columns, rows});
                }
            }
        }
    }
    table.emplace("dword", WEShaderType{Scalar::uint, 1, 1});
    for (std::int64_t n = 2; n <= 4; ++n) {
        const std::string count = std::to_string(n);
        table.emplace("vec" + count, WEShaderType{Scalar::float_, 1, n});
        table.emplace("ivec" + count, WEShaderType{Scalar::int_, 1, n});
        table.emplace("uvec" + count, WEShaderType{Scalar::uint, 1, n});
        table.emplace("bvec" + count, WEShaderType{Scalar::bool_, 1, n});
        // The short name is the square matrix, so mat3 and mat3x3 give equal types.
        table.emplace("mat" + count, WEShaderType{Scalar::float_, n, n});
        for (std::int64_t rows = 2; rows <= 4; ++rows) {
            table.emplace("mat" + count + "x" + std::to_string(rows), WEShaderType{Scalar::float_, n, rows});
        }
    }
    return table;
}

}  // namespace

std::string_view toString(WEShaderType::Scalar scalar) {
    switch (scalar) {
        case Scalar::float_: return "float";
        case Scalar::half: return "half";
        case Scalar::int_: return "int";
        case Scalar::uint: return "uint";
        case Scalar::bool_: return "bool";
    }
    return "float";
}

std::optional<WEShaderType::Scalar> scalarFromString(std::string_view rawValue) {
    for (const Scalar scalar : allScalars) {
        if (toString(scalar) == rawValue) return scalar;
    }
    return std::nullopt;
}

std::optional<WEShaderType> WEShaderType::parse(std::string_view name) {
    // Built on the first call and only read afterwards. Lookup is exact and case-sensitive.
    static const std::unordered_map<std::string, WEShaderType> table = buildTable();
    const auto found = table.find(std::string(name));
    if (found == table.end()) return std::nullopt;
    return found->second;
}

std::string WEShaderType::msl() const {
    std::string name(toString(scalar));
    // Matrices are tested first because they have more than one row too; the vector test would
    // turn a float4x4 into float4.
    if (columns >= 2) return name + std::to_string(columns) + "x" + std::to_string(rows);
    if (rows > 1) return name + std::to_string(rows);
    return name;
}

// half is widened to float, so half3 becomes vec3. Other scalars mark their vectors by a prefix:
// two uint components give uvec2.
std::string WEShaderType::glsl() const {
    std::string prefix;
    std::string name;
    switch (scalar) {
        case Scalar::float_:
        case Scalar::half: name = "float"; break;
        case Scalar::int_:
            name = "int";
            prefix = "i";
            break;
        case Scalar::uint:
            name = "uint";
            prefix = "u";
            break;
        case Scalar::bool_:
            name = "bool";
            prefix = "b";
            break;
    }
    if (columns >= 2) {
        // GLSL's matrices are of floats only.
        if (columns == rows) return "mat" + std::to_string(columns);
        return "mat" + std::to_string(columns) + "x" + std::to_string(rows);
    }
    if (rows > 1) return prefix + "vec" + std::to_string(rows);
    return name;
}

// A bool or a matrix has no vertex format, and callers must handle the empty result. The size is
// that of packed components, 2 bytes for a half and 4 for the others: half3 takes 6 bytes and
// float3 takes 12, not the 16 a float3 occupies in a Metal struct.
std::optional<WEShaderType::VertexFormat> WEShaderType::vertexFormat() const {
    if (scalar == Scalar::bool_ || columns >= 2) return std::nullopt;
    std::string name(toString(scalar));
    if (rows > 1) name += std::to_string(rows);
    return VertexFormat{name, rows * (scalar == Scalar::half ? 2 : 4)};
}

}  // namespace vorlith
