/*
 * Checks the shader type and texture kind tables from both ends. Type names are parsed into scalar
 * and shape, shapes are turned back into Metal names and vertex formats, and enum values go
 * through their raw strings and back. Each test stands alone and compares against literal
 * expectations, so a changed table entry shows up as a failed case.
 */
#include "core/shader/WEShaderType.h"

#include "core/shader/WEShaderTextureKind.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Scalar = WEShaderType::Scalar;

TEST(WEShaderTypeTest, ParsesGlslAndHlslNames) {
    struct Case {
        const char* name;
        std::optional<WEShaderType> expected;
    };
    // Expected values read scalar, columns, rows. The first digit of a matrix name counts columns,
    // so mat2x3 has 2 columns of 3 rows and half3x2 has 3 columns of 2 rows.
    const Case cases[] = {
        {"vec3", WEShaderType{Scalar::float_, 1, 3}},
        {"float3", WEShaderType{Scalar::float_, 1, 3}},
        {"mat4", WEShaderType{Scalar::float_, 4, 4}},
        {"float4x4", WEShaderType{Scalar::float_, 4, 4}},
        {"mat2x3", WEShaderType{Scalar::float_, 2, 3}},
        {"half3x2", WEShaderType{Scalar::half, 3, 2}},
        {"dword", WEShaderType{Scalar::uint, 1, 1}},
        {"bvec2", WEShaderType{Scalar::bool_, 1, 2}},
        {"uvec4", WEShaderType{Scalar::uint, 1, 4}},
        {"int", WEShaderType{Scalar::int_, 1, 1}},
        {"int2x2", std::nullopt},
        {"bool3x3", std::nullopt},
        {"double", std::nullopt},
        {"Vec3", std::nullopt},
        {"float1", std::nullopt},
        {"mat5", std::nullopt},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(WEShaderType::parse(testCase.name), testCase.expected) << testCase.name;
}

// Tries all 176 pairs of 11 bases and 16 shapes, valid or not, so an extra name within this grid
// changes the count just as a lost one does.
TEST(WEShaderTypeTest, TableHoldsSixtyThreeNames) {
    int count = 0;
    const char* bases[] = {"float", "half", "int", "uint", "bool", "vec", "ivec", "uvec", "bvec", "mat", "dword"};
    const char* shapes[] = {"",    "1",   "2",   "3",   "4",   "5",   "2x2", "2x3",
                            "2x4", "3x2", "3x3", "3x4", "4x2", "4x3", "4x4", "1x1"};
    for (const char* base : bases) {
        for (const char* shape : shapes) count += WEShaderType::parse(std::string(base) + shape) ? 1 : 0;
    }
    EXPECT_EQ(count, 63);
}

TEST(WEShaderTypeTest, MetalNamesAndVertexFormats) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((WEShaderType{Scalar::int_, 1, 1}).msl(), "int");
    EXPECT_EQ((WEShaderType{Scalar::half, 1, 4}).msl(), "half4");
    EXPECT_EQ((WEShaderType{Scalar::float_, 3, 3}).msl(), "float3x3");
    EXPECT_EQ((WEShaderType{Scalar::float_, 2, 3}).msl(), "float2x3");

    using Format = WEShaderType::VertexFormat;
    // Sizes are component count times component size with no padding: half3 is 3 times 2 bytes, so
    // 6.
    EXPECT_EQ((WEShaderType{Scalar::float_, 1, 2}).vertexFormat(), (Format{"float2", 8}));
    EXPECT_EQ((WEShaderType{Scalar::half, 1, 3}).vertexFormat(), (Format{"half3", 6}));
    EXPECT_EQ((WEShaderType{Scalar::uint, 1, 1}).vertexFormat(), (Format{"uint", 4}));
    EXPECT_EQ((WEShaderType{Scalar::bool_, 1, 4}).vertexFormat(), std::nullopt);
    EXPECT_EQ((WEShaderType{Scalar::float_, 4, 4}).vertexFormat(), std::nullopt);
}

// A round trip holds only if each value has its own string, so this also catches two values
// sharing one.
TEST(WEShaderTypeTest, RawValuesRoundTrip) {
    for (const auto scalar : {Scalar::float_, Scalar::half, Scalar::int_, Scalar::uint, Scalar::bool_}) {
        EXPECT_EQ(scalarFromString(toString(scalar)), scalar);
    }
    EXPECT_EQ(scalarFromString("double"), std::nullopt);
    for (const auto kind : {WEShaderTextureKind::texture2D, WEShaderTextureKind::depth2D,
                            WEShaderTextureKind::texture3D, WEShaderTextureKind::textureCube}) {
        EXPECT_EQ(textureKindFromString(toString(kind)), kind);
    }
    EXPECT_EQ(textureKindFromString("sampler2D"), std::nullopt);
}

// These are the names written in shader source, a different set from the raw strings above:
// "sampler2D" is accepted here and refused by textureKindFromString.
TEST(WEShaderTextureKindTest, SamplerTypeNames) {
    EXPECT_EQ(parseTextureKind("sampler2D"), WEShaderTextureKind::texture2D);
    EXPECT_EQ(parseTextureKind("sampler2DBackBuffer"), WEShaderTextureKind::texture2D);
    EXPECT_EQ(parseTextureKind("sampler2DComparison"), WEShaderTextureKind::depth2D);
    EXPECT_EQ(parseTextureKind("sampler2DShadow"), WEShaderTextureKind::depth2D);
    EXPECT_EQ(parseTextureKind("sampler3D"), WEShaderTextureKind::texture3D);
    EXPECT_EQ(parseTextureKind("samplerCube"), WEShaderTextureKind::textureCube);
    EXPECT_EQ(parseTextureKind("texture2D"), std::nullopt);
    EXPECT_EQ(parseTextureKind("Sampler2D"), std::nullopt);
}

}  // namespace
}  // namespace vorlith
