// Programs given straight to the Vulkan device that try to reach outside what a draw binds
// or never finish: each is refused with a clear error when the library is made, or drawn
// with a bounded result, and the device draws on afterwards.
#include "platform/gpu/BlendMode.h"
#include "testing/DevicePasses.h"
#include "testing/ErrorMessage.h"
#include "testing/VulkanTestDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <variant>

namespace vorlith::platform::gpu {
namespace {

using testing::messageOf;

// A library of a vertex entry covering the target and one fragment entry of `fragment`,
// which sees the buffer `K` (binding 0, four ints: 0, 100000, -100000, 7) and writes
// `colour`.
std::string libraryOf(const std::string& fragment, const std::string& declarations = "") {
    return R"(#pragma vorlith library glsl450
#pragma vorlith entry vertex cover
#version 450
void main() { gl_Position = vec4(gl_VertexIndex == 1 ? 3.0 : -1.0, gl_VertexIndex == 2 ? 3.0 : -1.0, 0.0, 1.0); }
#pragma vorlith entry fragment paint
#version 450
)" + declarations +
           R"(
layout(set = 1, binding = 0, std430) readonly buffer K { ivec4 k; float far[]; };
layout(set = 1, binding = 32) uniform texture2D image;
layout(set = 1, binding = 64) uniform sampler smp;
layout(location = 0) out vec4 colour;
void main() {
)" + fragment +
           "\n}\n";
}

TEST(HostileShaders, LibrariesReachingPastWhatADrawBindsAreRefused) {
    VORLITH_VULKAN_TEST_DEVICE(device);
    struct Case {
        const char* name;
        std::string source;
        const char* error;
    } cases[] = {
        // A pointer made from a number reads wherever the number points: on a device on the
        // processor, anywhere in this process.
        {"a pointer to memory",
         libraryOf("Far pointer = Far(uint64_t(0x7f0000000000ul));\ncolour = pointer.v;",
                   "#extension GL_EXT_buffer_reference : require\n"
                   "#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require\n"
                   "layout(buffer_reference, std430) readonly buffer Far { vec4 v; };"),
         "which this device does not offer"},
        {"64-bit integers",
         libraryOf("uint64_t x = uint64_t(gl_FragCoord.x); colour = vec4(float(x));",
                   "#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require"),
         "needs SPIR-V capability 11, which this device does not offer"},
        {"an included file",
         libraryOf("colour = vec4(0.0);", "#extension GL_GOOGLE_include_directive : require\n#include \"/etc/passwd\""),
         "error"},
        {"a writable image",
         libraryOf("imageStore(target, ivec2(0), vec4(1.0)); colour = vec4(0.0);",
                   "layout(set = 1, binding = 33, rgba8) uniform image2D target;"),
         "binding 33 of the fragment program is not"},
        {"another stage's set",
         libraryOf("colour = v;", "layout(set = 0, binding = 1, std430) readonly buffer B { vec4 v; };"),
         "binds set 0; its resources are in set 1"},
        {"push constants", libraryOf("colour = v;", "layout(push_constant) uniform P { vec4 v; };"), "push constants"},
    };
    for (const Case& c : cases) {
        const std::string error = messageOf<LibraryError>([&] { (void)device->makeLibrary(c.source); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    for (const std::string& message : testing::takeValidationMessages()) ADD_FAILURE() << message;
}

TEST(HostileShaders, DrawsThatNeverEndOrReachPastTheirResourcesEndBounded) {
    VORLITH_VULKAN_TEST_DEVICE(device);
    const std::int32_t constants[4] = {0, 100000, -100000, 7};
    const auto buffer =
        device->makeBuffer(std::span(reinterpret_cast<const std::uint8_t*>(constants), sizeof(constants)));
    const auto texture =
        testing::makeFilledTexture(*device, PixelFormat::rgba8Unorm, 2, 2, std::vector<std::uint8_t>(16, 255));
    const auto sampler = device->makeSamplerState({});
    using Pixel = std::array<std::uint8_t, 4>;
    // The pixel one draw of `fragment` leaves in a 4x4 target cleared to transparent black.
    const auto draw = [&](const std::string& fragment,
                          const std::string& declarations = "") -> std::pair<std::string, Pixel> {
        std::shared_ptr<RenderPipelineState> pipeline;
        try {
            const auto library = device->makeLibrary(libraryOf(fragment, declarations));
            RenderPipelineDescriptor descriptor;
            descriptor.label = "hostile";
            descriptor.vertexFunction = library->makeFunction("cover");
            descriptor.fragmentFunction = library->makeFunction("paint");
            descriptor.colorAttachment = colorAttachment(PixelFormat::rgba8Unorm);
            pipeline = device->makeRenderPipelineState(descriptor);
        } catch (const std::exception& error) {
            return {error.what(), {}};
        }
        const auto target = testing::makeRenderTarget(*device, PixelFormat::rgba8Unorm, 4, 4);
        const std::string error =
            testing::renderPass(*device, target, {0, 0, 0, 0}, [&](RenderCommandEncoder& encoder) {
                encoder.setRenderPipelineState(pipeline);
                encoder.setFragmentBuffer(buffer, 0, 0);
                encoder.setFragmentTexture(texture, 0);
                encoder.setFragmentSamplerState(sampler, 0);
                encoder.drawPrimitives(PrimitiveType::triangle, 0, 3);
            });
        const auto pixels = target->inspectLevel(0);
        return {error, Pixel{pixels[20], pixels[21], pixels[22], pixels[23]}};
    };
    struct Case {
        const char* name;
        const char* fragment;
        // A refusal's words, or the pixel drawn.
        std::variant<const char*, Pixel> outcome;
        const char* declarations = "";
    } cases[] = {
        {"an endless while", "float x = 0.0; while (k.x >= 0) { x += 1.0; } colour = vec4(min(x, 1.0), 0.0, 0.0, 1.0);",
         Pixel{255, 0, 0, 255}},
        // Nothing follows a loop without a way out; the fragment is dropped.
        {"an endless for", "int i = 0; for (;;) { i += k.x; } colour = vec4(0.0, 1.0, 0.0, 1.0);", Pixel{0, 0, 0, 0}},
        {"an endless do-while",
         "float x = 0.0; do { x += 0.5; } while (k.x == 0); colour = vec4(0.0, 0.0, min(x, 1.0), 1.0);",
         Pixel{0, 0, 255, 255}},
        {"loops nested without end",
         "float x = 0.0; while (k.x == 0) { for (int i = 0; i >= 0; i += k.x) { x += 1.0; } } colour = vec4(min(x, 1.0));",
         Pixel{255, 255, 255, 255}},
        {"recursion", "colour = vec4(float(deeper(100000)));", "ecursion",
         "int deeper(int n) { return n <= 0 ? 0 : deeper(n - 1) + 1; }"},
        // Robust buffer access: reads past the bound buffer give zero or a value of the buffer.
        {"a buffer read far past its end", "colour = vec4(far[k.y] == 0.0 ? 1.0 : 0.5, 0.0, 0.0, 1.0);",
         Pixel{255, 0, 0, 255}},
        {"a buffer read far before its start", "colour = vec4(0.0, far[k.z] == 0.0 ? 1.0 : 0.5, 0.0, 1.0);",
         Pixel{0, 255, 0, 255}},
        // Robust image access: fetches outside the texture read zero.
        {"a texel fetched outside its texture",
         "colour = texelFetch(sampler2D(image, smp), ivec2(k.y, k.z), 0) + vec4(0.0, 0.0, 0.0, 1.0);",
         Pixel{0, 0, 0, 255}},
        {"integer division by zero", "int q = k.w / k.x; colour = vec4(0.0, 0.0, 1.0, 1.0);", Pixel{0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        const auto [error, pixel] = draw(c.fragment, c.declarations);
        if (const auto* refusal = std::get_if<const char*>(&c.outcome)) {
            EXPECT_NE(error.find(*refusal), std::string::npos) << c.name << ": " << error;
        } else {
            EXPECT_EQ(error, "") << c.name;
            EXPECT_EQ(pixel, std::get<Pixel>(c.outcome)) << c.name << ": " << int(pixel[0]) << ", " << int(pixel[1])
                                                         << ", " << int(pixel[2]) << ", " << int(pixel[3]);
        }
    }
    // The device draws on afterwards.
    EXPECT_EQ(draw("colour = vec4(1.0);"), std::make_pair(std::string(), Pixel{255, 255, 255, 255}));
    for (const std::string& message : testing::takeValidationMessages()) ADD_FAILURE() << message;
}

}  // namespace
}  // namespace vorlith::platform::gpu
