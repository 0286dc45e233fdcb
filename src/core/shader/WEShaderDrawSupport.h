/*
 * Builds one pipeline from a translated program, draws a single quad with it and hands back one
 * pixel that a test can compare. A caller first makes the pipeline with wePipeline, prepares a
 * uniform block, and passes both with the same program to weDrawQuad, which makes the vertices,
 * runs the pass and reads the target. The vertex bytes and the pipeline's vertex layout are worked
 * out separately from the same attribute list and stride, so the two have to change together.
 * Nothing drawn is kept between calls.
 */
#pragma once

// Draws a translated program's GLSL library on a device, for the tests that check what the
// translator's output does when it runs; included by *Tests.cpp files only.

#include "core/shader/WEShaderProgram.h"
#include "platform/gpu/BlendMode.h"
#include "platform/gpu/HalfFloat.h"
#include "testing/DevicePasses.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorlith::testing {

// Maps an attribute's type name, as the translated program spells it, to the device format that
// wePipeline puts in the vertex layout.
inline platform::gpu::VertexFormat weVertexFormat(const std::string& name) {
    using platform::gpu::VertexFormat;
    // Built on the first call and shared by the later ones.
    static const std::map<std::string, VertexFormat> formats{
        {"float", VertexFormat::float1},  {"float2", VertexFormat::float2}, {"float3", VertexFormat::float3},
        {"float4", VertexFormat::float4}, {"half", VertexFormat::half1},    {"half2", VertexFormat::half2},
        {"half3", VertexFormat::half3},   {"half4", VertexFormat::half4},   {"int", VertexFormat::int1},
        {"int2", VertexFormat::int2},     {"int3", VertexFormat::int3},     {"int4", VertexFormat::int4},
        {"uint", VertexFormat::uint1},    {"uint2", VertexFormat::uint2},   {"uint3", VertexFormat::uint3},
        {"uint4", VertexFormat::uint4}};
    // A name outside the table throws std::out_of_range, so an attribute type without a format
    // stops wePipeline before a pipeline is made.
    return formats.at(name);
}

// A strip of four corners over the target: a_Position carries the corner (z 0, w 1),
// other float attributes 0.5, integer ones 0.
inline std::vector<std::uint8_t> weQuadVertices(const WEShaderProgram& program) {
    // Strip order: corners 0, 1, 2 form one triangle and 1, 2, 3 the other, which together cover
    // clip space from -1 to 1. Swapping two rows could leave part of the target undrawn.
    const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    // Starts zeroed, so gaps between attributes hold zeros. A stride of 0 gives an empty vector.
    std::vector<std::uint8_t> bytes(4 * static_cast<std::size_t>(program.vertexStride));
    for (std::size_t v = 0; v < 4; ++v) {
        for (const auto& attribute : program.attributes) {
            std::uint8_t* at = bytes.data() + v * program.vertexStride + attribute.offset;
            const bool half = attribute.format.starts_with("half");
            const bool integer = attribute.format.starts_with("int") || attribute.format.starts_with("uint");
            const char last = attribute.format.back();
            // The last character gives the width: "float3" yields 3, while "half" ends in a letter
            // and counts as 1.
            const int components = last >= '2' && last <= '4' ? last - '0' : 1;
            for (int c = 0; c < components; ++c) {
                float value = 0.5f;
                if (attribute.name == "a_Position") value = c < 2 ? corners[v][c] : (c == 3 ? 1.0f : 0.0f);
                // Integers take precedence over the name, so even an integer a_Position is written
                // as zeros.
                if (integer) {
                    std::memset(at + c * 4, 0, 4);
                } else if (half) {
                    const std::uint16_t bits = platform::gpu::halfFromFloat(value);
                    // Half components lie two bytes apart, so a half3 fills 6 bytes where a float3
                    // fills 12.
                    std::memcpy(at + c * 2, &bits, 2);
                } else {
                    std::memcpy(at + c * 4, &value, 4);
                }
            }
        }
    }
    return bytes;
}

// The uniform block with every byte zero but for identity matrices, so that positions
// pass through.
inline std::vector<std::uint8_t> weIdentityUniforms(const WEShaderProgram& program) {
    // At least 16 bytes even for a program without uniforms, because weDrawQuad binds the block in
    // both stages unconditionally.
    std::vector<std::uint8_t> bytes(std::max<std::int64_t>(program.uniformBufferSize, 16), 0);
    for (const auto& uniform : program.uniforms) {
        const bool square = uniform.type == "float4x4";
        const bool bones = uniform.type == "float4x3";
        if (!square && !bones) continue;
        for (std::int64_t element = 0; element < uniform.arrayCount.value_or(1); ++element) {
            // Columns are 16 bytes apart, so the ones land at bytes 0, 20, 40 and, for a float4x4,
            // 60. A float4x3 gets three ones and its fourth column stays zero, which means no
            // translation.
            for (int column = 0; column < (square ? 4 : 3); ++column) {
                const float one = 1.0f;
                std::memcpy(bytes.data() + uniform.offset + element * uniform.stride + column * 16 + column * 4, &one,
                            4);
            }
        }
    }
    return bytes;
}

// The pipeline of a program's GLSL library on `device`, drawing into RGBA8 without
// blending. Throws what the device throws (LibraryError, PipelineError).
inline std::shared_ptr<platform::gpu::RenderPipelineState> wePipeline(platform::gpu::Device& device,
                                                                      const WEShaderProgram& program,
                                                                      const std::string& label) {
    using namespace platform::gpu;
    const auto library = device.makeLibrary(program.glsl);
    RenderPipelineDescriptor descriptor;
    descriptor.label = label;
    descriptor.vertexFunction = library->makeFunction(WEShaderProgram::vertexFunctionName);
    descriptor.fragmentFunction = library->makeFunction(WEShaderProgram::fragmentFunctionName);
    VertexDescriptor vertices;
    // Offsets and stride are the ones weQuadVertices writes with; a difference between the two
    // would feed the shader the wrong bytes.
    for (const auto& attribute : program.attributes) {
        vertices.attributes[static_cast<std::uint32_t>(attribute.index)] = {
            weVertexFormat(attribute.format), static_cast<std::uint32_t>(attribute.offset), 0};
    }
    vertices.layouts[0] = {static_cast<std::uint32_t>(program.vertexStride)};
    // A program without attributes gets no vertex layout, in step with weDrawQuad, which makes no
    // vertex buffer when the stride is 0.
    if (!program.attributes.empty()) descriptor.vertexDescriptor = vertices;
    descriptor.colorAttachment = colorAttachment(PixelFormat::rgba8Unorm);
    return device.makeRenderPipelineState(descriptor);
}

using WEPixel = std::array<std::uint8_t, 4>;

// Check the error before the pixel: weDrawQuad reads the centre even when the pass reported an
// error.
struct WEQuadDrawn {
    std::string error;  // the command buffer's; empty when it drew
    WEPixel centre{};   // at (4, 4) of the 8 x 8 target
};

// Draws `pipeline` of `program` over an 8 x 8 RGBA8 target cleared to `clear`, with
// `uniforms` in both stages and, when given, `texture` and `sampler` in every slot.
inline WEQuadDrawn weDrawQuad(platform::gpu::Device& device, const WEShaderProgram& program,
                              const std::shared_ptr<platform::gpu::RenderPipelineState>& pipeline,
                              const std::vector<std::uint8_t>& uniforms, const platform::gpu::ClearColor& clear,
                              const std::shared_ptr<platform::gpu::Texture>& texture = nullptr,
                              const std::shared_ptr<platform::gpu::SamplerState>& sampler = nullptr) {
    using namespace platform::gpu;
    const auto quad = program.vertexStride > 0 ? device.makeBuffer(weQuadVertices(program)) : nullptr;
    const auto target = makeRenderTarget(device, PixelFormat::rgba8Unorm, 8, 8);
    WEQuadDrawn drawn;
    drawn.error = renderPass(device, target, clear, [&](RenderCommandEncoder& encoder) {
        encoder.setRenderPipelineState(pipeline);
        if (quad) encoder.setVertexBuffer(quad, 0, WEShaderProgram::vertexBufferIndex);
        encoder.setVertexBytes(uniforms, WEShaderProgram::uniformBufferIndex);
        encoder.setFragmentBytes(uniforms, WEShaderProgram::uniformBufferIndex);
        // Samplers are bound only along with a texture, so passing a sampler alone binds neither.
        if (texture) {
            for (const auto& slot : program.textures) {
                const auto index = static_cast<std::uint32_t>(slot.index);
                encoder.setVertexTexture(texture, index);
                encoder.setFragmentTexture(texture, index);
                encoder.setVertexSamplerState(sampler, index);
                encoder.setFragmentSamplerState(sampler, index);
            }
        }
        encoder.drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
    });
    const auto pixels = target->inspectLevel(0);
    // Row 4, column 4 at four bytes a pixel: (4 * 8 + 4) * 4 = 144. This relies on rows of exactly
    // 32 bytes, so a change of target size or format has to be carried over here.
    const std::size_t at = (4 * 8 + 4) * 4;
    drawn.centre = {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    return drawn;
}

}  // namespace vorlith::testing
