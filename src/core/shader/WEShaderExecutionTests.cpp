// Every pair of the translator's test shaders, built for the software device and drawn:
// the translator's output runs, not only compiles.
#include "core/shader/WEShaderTestFixtures.h"
#include "core/shader/WEShaderTranslator.h"
#include "platform/gpu/BlendMode.h"
#include "platform/gpu/HalfFloat.h"
#include "testing/ShaderDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorlith {
namespace {

using namespace platform::gpu;

VertexFormat vertexFormat(const std::string& name) {
    static const std::map<std::string, VertexFormat> formats{
        {"float", VertexFormat::float1},  {"float2", VertexFormat::float2}, {"float3", VertexFormat::float3},
        {"float4", VertexFormat::float4}, {"half", VertexFormat::half1},    {"half2", VertexFormat::half2},
        {"half3", VertexFormat::half3},   {"half4", VertexFormat::half4},   {"int", VertexFormat::int1},
        {"int2", VertexFormat::int2},     {"int3", VertexFormat::int3},     {"int4", VertexFormat::int4},
        {"uint", VertexFormat::uint1},    {"uint2", VertexFormat::uint2},   {"uint3", VertexFormat::uint3},
        {"uint4", VertexFormat::uint4}};
    return formats.at(name);
}

// A quad over the target: a_Position carries the corner, other float attributes 0.5,
// integer ones 0.
std::vector<std::uint8_t> quadVertices(const WEShaderProgram& program) {
    const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    std::vector<std::uint8_t> bytes(4 * static_cast<std::size_t>(program.vertexStride));
    for (std::size_t v = 0; v < 4; ++v) {
        for (const auto& attribute : program.attributes) {
            std::uint8_t* at = bytes.data() + v * program.vertexStride + attribute.offset;
            const bool half = attribute.format.starts_with("half");
            const bool integer = attribute.format.starts_with("int") || attribute.format.starts_with("uint");
            const char last = attribute.format.back();
            const int components = last >= '2' && last <= '4' ? last - '0' : 1;
            for (int c = 0; c < components; ++c) {
                float value = 0.5f;
                if (attribute.name == "a_Position") value = c < 2 ? corners[v][c] : (c == 3 ? 1.0f : 0.0f);
                if (integer) {
                    std::memset(at + c * 4, 0, 4);
                } else if (half) {
                    const std::uint16_t bits = halfFromFloat(value);
                    std::memcpy(at + c * 2, &bits, 2);
                } else {
                    std::memcpy(at + c * 4, &value, 4);
                }
            }
        }
    }
    return bytes;
}

// Zero uniforms but for identity matrices, so that positions pass through.
std::vector<std::uint8_t> uniformBlock(const WEShaderProgram& program) {
    std::vector<std::uint8_t> bytes(std::max<std::int64_t>(program.uniformBufferSize, 16), 0);
    for (const auto& uniform : program.uniforms) {
        const bool square = uniform.type == "float4x4";
        const bool bones = uniform.type == "float4x3";
        if (!square && !bones) continue;
        for (std::int64_t element = 0; element < uniform.arrayCount.value_or(1); ++element) {
            for (int column = 0; column < (square ? 4 : 3); ++column) {
                const float one = 1.0f;
                std::memcpy(bytes.data() + uniform.offset + element * uniform.stride + column * 16 + column * 4, &one,
                            4);
            }
        }
    }
    return bytes;
}

TEST(WEShaderExecution, EveryFixturePairDrawsItsKnownPixel) {
    struct Fixture {
        const char* name;
        std::array<std::uint8_t, 4> centre;  // rgba8 at (4, 4) of an 8x8 target
    } fixtures[] = {
        // White texture, tint 0, BLUR: mix(1, 0, 0.5 + 0.5 * sin(0)) = 0.5; alpha g_Alpha = 0.
        {"basic", {128, 128, 128, 0}},
        {"bones", {139, 116, 128, 0}},
        {"combos", {255, 255, 255, 255}},
        {"arrays", {0, 0, 0, 255}},
        // v_Index = max(0, 2): colour (2, 4, 3) * 0.25 with green = v_Shade = 10.5; m = 2 + 2 + 0.
        {"integers", {128, 255, 191, 255}},
        // Opaque white passes both the clip and the discard.
        {"discard", {255, 255, 255, 255}},
        {"structs", {0, 0, 0, 255}},
        // The quad is moved up and right by the white texel: the centre keeps the clear colour.
        {"reserved", {26, 51, 77, 102}},
        {"lighting", {0, 0, 0, 255}},
        // texLoad2D with a zero resolution reads outside the texture: zero.
        {"texload", {0, 0, 0, 0}},
        // accum = (1, 1, 1) then x reaches 5; r != g and b > 0.5 keep the order; a vec3 has alpha 0.
        {"loops", {255, 255, 255, 0}},
    };
    const auto device = testing::makeShaderDevice();
    // Every library first, so that their programs build side by side.
    std::vector<WEShaderProgram> programs;
    std::vector<std::shared_ptr<Library>> libraries;
    for (const Fixture& fixture : fixtures) {
        const std::string name = fixture.name;
        programs.push_back(WEShaderTranslator::translate(*testing::readShaderFixture(name + ".vert"),
                                                         *testing::readShaderFixture(name + ".frag"), {},
                                                         testing::readShaderFixture));
        libraries.push_back(device->makeLibrary(programs.back().msl));
    }
    const auto white =
        testing::makeFilledTexture(*device, PixelFormat::rgba8Unorm, 4, 4, std::vector<std::uint8_t>(64, 255));
    SamplerDescriptor linear;
    linear.minFilter = linear.magFilter = SamplerMinMagFilter::linear;
    const auto sampler = device->makeSamplerState(linear);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const WEShaderProgram& program = programs[i];
        RenderPipelineDescriptor descriptor;
        descriptor.label = fixtures[i].name;
        descriptor.vertexFunction = libraries[i]->makeFunction(WEShaderProgram::vertexFunctionName);
        descriptor.fragmentFunction = libraries[i]->makeFunction(WEShaderProgram::fragmentFunctionName);
        VertexDescriptor vertices;
        for (const auto& attribute : program.attributes) {
            vertices.attributes[static_cast<std::uint32_t>(attribute.index)] = {
                vertexFormat(attribute.format), static_cast<std::uint32_t>(attribute.offset), 0};
        }
        vertices.layouts[0] = {static_cast<std::uint32_t>(program.vertexStride)};
        if (!program.attributes.empty()) descriptor.vertexDescriptor = vertices;
        descriptor.colorAttachment = colorAttachment(PixelFormat::rgba8Unorm);
        std::shared_ptr<RenderPipelineState> pipeline;
        ASSERT_NO_THROW(pipeline = device->makeRenderPipelineState(descriptor)) << fixtures[i].name;
        const auto quad = device->makeBuffer(quadVertices(program));
        const std::vector<std::uint8_t> uniforms = uniformBlock(program);
        const auto target = testing::makeRenderTarget(*device, PixelFormat::rgba8Unorm, 8, 8);
        const std::string error =
            testing::renderPass(*device, target, {0.1, 0.2, 0.3, 0.4}, [&](RenderCommandEncoder& encoder) {
                encoder.setRenderPipelineState(pipeline);
                if (quad) encoder.setVertexBuffer(quad, 0, 0);
                encoder.setVertexBytes(uniforms, WEShaderProgram::uniformBufferIndex);
                encoder.setFragmentBytes(uniforms, WEShaderProgram::uniformBufferIndex);
                for (const auto& texture : program.textures) {
                    encoder.setVertexTexture(white, static_cast<std::uint32_t>(texture.index));
                    encoder.setFragmentTexture(white, static_cast<std::uint32_t>(texture.index));
                    encoder.setVertexSamplerState(sampler, static_cast<std::uint32_t>(texture.index));
                    encoder.setFragmentSamplerState(sampler, static_cast<std::uint32_t>(texture.index));
                }
                encoder.drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
            });
        EXPECT_EQ(error, "") << fixtures[i].name;
        const auto pixels = target->inspectLevel(0);
        const std::array<std::uint8_t, 4> centre{pixels[(4 * 8 + 4) * 4], pixels[(4 * 8 + 4) * 4 + 1],
                                                 pixels[(4 * 8 + 4) * 4 + 2], pixels[(4 * 8 + 4) * 4 + 3]};
        EXPECT_EQ(centre, fixtures[i].centre) << fixtures[i].name << ": " << int(centre[0]) << ", " << int(centre[1])
                                              << ", " << int(centre[2]) << ", " << int(centre[3]);
    }
}

}  // namespace
}  // namespace vorlith
