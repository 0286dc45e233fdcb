// Programs that try to reach outside the Metal header, or never end: each fails with a
// clear error on its library, its pipeline or its draw, and the device keeps working.
#include "platform/gpu/BlendMode.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "testing/ErrorMessage.h"
#include "testing/ShaderDevice.h"

#include <gtest/gtest.h>

namespace vorlith::platform::gpu {
namespace {

using testing::messageOf;

std::string library(const std::string& body) { return "#include <metal_stdlib>\nusing namespace metal;\n" + body; }

TEST(HostileShaders, TextReachingOutsideTheHeaderIsRefusedWithItsPlace) {
    struct Case {
        const char* name;
        std::string source;
        const char* error;
    } cases[] = {
        {"an asm statement", library("vertex float4 v() { asm(\"int3\"); return float4(0); }"),
         "program_source:3:21: error: 'asm' is not allowed in a shader"},
        {"a compiler builtin", library("vertex float4 v() { __builtin_trap(); return float4(0); }"),
         "program_source:3:21: error: identifier '__builtin_trap' with two underscores is reserved"},
        {"a reserved name", library("vertex float4 v() { _Pragma(\"x\") return float4(0); }"),
         "identifier '_Pragma' is reserved"},
        {"another include", "#include \"/etc/passwd\"\nvertex float4 v() { return float4(0); }",
         "program_source:1:1: error: #include of anything but <metal_stdlib> is not allowed"},
        {"a pragma", "#pragma clang optimize off\nvertex float4 v() { return float4(0); }",
         "preprocessor directive #pragma is not allowed"},
        {"a pointer", library("vertex float4 v() { float4 a = 0; float4* p = &a; return p[9]; }"),
         "pointers are not allowed in a shader"},
        {"an address", library("float f(float a) { return (&a)[99]; }\nvertex float4 v() { return float4(f(1)); }"),
         "taking addresses is not allowed in a shader"},
        {"a clang attribute",
         library("[[clang::no_sanitize(\"bounds\")]] float f(int i) { float a[2] = {0, 1}; return a[i]; }"),
         "is not a Metal attribute"},
        {"a loop in a macro",
         library("#define FOREVER while (true)\nvertex float4 v() { FOREVER {} return float4(0); }"),
         "a macro may not hold a loop"},
        {"the device's runtime", library("vertex float4 v() { vorlith_rt::state.armed = 0; return float4(0); }"),
         "identifier 'vorlith_rt' belongs to the device's runtime"},
        {"a goto", library("vertex float4 v() { again: goto again; return float4(0); }"), "'goto' is not allowed"},
        {"token pasting", library("#define JOIN(a, b) a ## b\nvertex float4 v() { return float4(0); }"),
         "token pasting is not allowed"},
        {"a raw string", library("vertex float4 v() { auto s = R\"x( )x\"; return float4(0); }"),
         "raw string literals are not allowed"},
        {"a digraph include", "%:include <stdio.h>\nvertex float4 v() { return float4(0); }",
         "digraphs and trigraphs are not allowed"},
    };
    const auto device = testing::makeShaderDevice();
    for (const Case& c : cases) {
        const std::string error = messageOf<LibraryError>([&] { (void)device->makeLibrary(c.source); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

TEST(HostileShaders, ACallToAnUndeclaredFunctionIsThePipelinesError) {
    const auto device = testing::makeShaderDevice();
    const auto made = device->makeLibrary(library(R"(
vertex float4 v(uint vid [[vertex_id]]) { return float4(0); }
fragment float4 f() { return launch_missiles(); }
)"));
    RenderPipelineDescriptor descriptor;
    descriptor.label = "hostile";
    descriptor.vertexFunction = made->makeFunction("v");
    descriptor.fragmentFunction = made->makeFunction("f");
    descriptor.colorAttachment = colorAttachment(PixelFormat::rgba8Unorm);
    const std::string error = messageOf<PipelineError>([&] { (void)device->makeRenderPipelineState(descriptor); });
    EXPECT_NE(error.find("pipeline hostile: its library does not build: the program does not compile"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("launch_missiles"), std::string::npos) << error;
}

// One program with several ways of never finishing, chosen by fragment function.
const char* stoppingSource = R"(#include <metal_stdlib>
using namespace metal;
struct Out { float4 position [[position]]; };
vertex Out cover(uint vid [[vertex_id]]) {
    Out out;
    out.position = float4(vid == 1 ? 3.0 : -1.0, vid == 2 ? 3.0 : -1.0, 0.0, 1.0);
    return out;
}
fragment float4 endless_while(Out in [[stage_in]], constant int4& k [[buffer(0)]]) {
    float x = 0.0;
    while (k.x >= 0) { x += 1.0; }
    return float4(x);
}
fragment float4 endless_for(Out in [[stage_in]], constant int4& k [[buffer(0)]]) {
    int i = 0;
    for (;;) { i += k.x; }
    return float4(float(i));
}
int deeper(int n) { return n <= 0 ? 0 : deeper(n - 1) + 1; }
fragment float4 recursive(Out in [[stage_in]], constant int4& k [[buffer(0)]]) { return float4(float(deeper(k.y))); }
fragment float4 out_of_range(Out in [[stage_in]], constant int4& k [[buffer(0)]]) {
    float a[4] = {1, 2, 3, 4};
    return float4(a[k.z]);
}
fragment float4 division(Out in [[stage_in]], constant int4& k [[buffer(0)]]) { return float4(float(7 / k.w)); }
fragment float4 white(Out in [[stage_in]]) { return float4(1.0); }
)";

TEST(HostileShaders, DrawsThatNeverEndOrBreakTheirBoundsFailTheirCommandBuffer) {
    const auto device = testing::makeShaderDevice(std::chrono::milliseconds(300));
    const auto made = device->makeLibrary(stoppingSource);
    const auto pipeline = [&](const char* fragment) {
        RenderPipelineDescriptor descriptor;
        descriptor.label = fragment;
        descriptor.vertexFunction = made->makeFunction("cover");
        descriptor.fragmentFunction = made->makeFunction(fragment);
        descriptor.colorAttachment = colorAttachment(PixelFormat::rgba8Unorm);
        return device->makeRenderPipelineState(descriptor);
    };
    // Draws of the fragment functions one after the other in one pass.
    const auto draw = [&](std::initializer_list<const char*> fragments) {
        const auto target = testing::makeRenderTarget(*device, PixelFormat::rgba8Unorm, 16, 16);
        const int k[4] = {0, 100000, 1000000, 0};
        const std::string error =
            testing::renderPass(*device, target, {0, 0, 0, 1}, [&](RenderCommandEncoder& encoder) {
                for (const char* fragment : fragments) {
                    encoder.setRenderPipelineState(pipeline(fragment));
                    encoder.setFragmentBytes(std::span(reinterpret_cast<const std::uint8_t*>(k), sizeof(k)), 0);
                    encoder.drawPrimitives(PrimitiveType::triangle, 0, 3);
                }
            });
        return std::pair(error, target->inspectLevel(0));
    };
    struct Case {
        const char* fragment;
        const char* error;
    } cases[] = {
        {"endless_while", "pipeline endless_while: the draw failed: it ran past its time limit of 300 ms"},
        {"endless_for", "pipeline endless_for: the draw failed: it ran past its time limit of 300 ms"},
        {"recursive", "pipeline recursive: the draw failed: its shader nested calls too deeply"},
        {"out_of_range", "pipeline out_of_range: the draw failed: its shader indexed an array out of range"},
        {"division", "pipeline division: the draw failed: its shader divided an integer by zero"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(draw({c.fragment}).first.substr(0, std::string(c.error).size()), c.error);
        // Among other draws of its pass, the error still names the draw that failed.
        EXPECT_EQ(draw({"white", c.fragment, "white"}).first.substr(0, std::string(c.error).size()), c.error);
    }
    // The device draws on afterwards.
    const auto [error, pixels] = draw({"white"});
    EXPECT_EQ(error, "");
    EXPECT_EQ(pixels[0], 255);
}

}  // namespace
}  // namespace vorlith::platform::gpu
