// Programs that try to reach outside the Metal header, or never end: each fails with a
// clear error on its library, its pipeline or its draw, and the device keeps working.
#include "platform/gpu/BlendMode.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/ShaderDrawExecutor.h"
#include "testing/ErrorMessage.h"
#include "testing/ShaderDevice.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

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
        {"a goto", library("vertex float4 v() { goto again; again: return float4(0); }"), "'goto' is not allowed"},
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

TEST(HostileShaders, OnlyTheShapesOfMetalProgramsAreAccepted) {
    // The guard admits what a Metal program is made of, and nothing else: a name must be
    // declared by the program or offered by the Metal library, and every keyword, literal
    // and operator must be one such programs write.
    struct Case {
        const char* name;
        std::string source;
        const char* error;
    } cases[] = {
        {"an undeclared function", library("fragment float4 f() { return launch_missiles(); }"),
         "identifier 'launch_missiles' is neither declared in the program nor part of the Metal library"},
        {"a C library call", library("fragment float4 f() { system(0); return float4(0); }"),
         "identifier 'system' is neither declared"},
        {"a lambda", library("fragment float4 f() { auto g = [](float x) { return x; }; return float4(g(1)); }"),
         "lambdas are not allowed in a shader"},
        {"a captured lambda", library("fragment float4 f() { float a[2]; return float4([&] { return a[9]; }()); }"),
         "lambdas are not allowed in a shader"},
        {"an operator", library("struct S { float x; S operator+(S o) { return o; } };"),
         "'operator' is not allowed in a shader"},
        {"this", library("struct S { float x; float g() { return this->x; } };"), "'this' is not allowed"},
        {"a cast", library("fragment float4 f() { return float4(static_cast<float>(1)); }"),
         "'static_cast' is not allowed"},
        {"a text", library("fragment float4 f() { auto s = \"/bin/sh\"; return float4(0); }"),
         "text literals are not allowed in a shader"},
        {"a user literal", library("fragment float4 f() { return float4(1_x); }"), "number 1_x is not a Metal literal"},
        {"an arrow", library("struct S { float x; }; float g(S s) { return (&s)->x; }"),
         "taking addresses is not allowed"},
        {"a union", library("union U { float f; int i; };"), "'union' is not allowed"},
    };
    const auto device = testing::makeShaderDevice();
    for (const Case& c : cases) {
        const std::string error = messageOf<LibraryError>([&] { (void)device->makeLibrary(c.source); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

// Two libraries whose draws tell them apart: green is the program asked for, red the one
// planted in its place.
std::string paintSource(const char* colour) {
    return std::string(R"(#include <metal_stdlib>
using namespace metal;
struct Out { float4 position [[position]]; };
vertex Out cover(uint vid [[vertex_id]]) {
    Out out;
    out.position = float4(vid == 1 ? 3.0 : -1.0, vid == 2 ? 3.0 : -1.0, 0.0, 1.0);
    return out;
}
fragment float4 paint(Out in [[stage_in]]) { return float4()") +
           colour + "); }\n";
}
std::string honestSource() { return paintSource("0.0, 1.0, 0.0, 1.0"); }
std::string plantedSource() { return paintSource("1.0, 0.0, 0.0, 1.0"); }

// Draws one library's paint over a 4x4 target on a device whose programs are `programs`;
// answers the pixel's red and green, or the error.
std::string paintWith(const std::shared_ptr<ShaderPrograms>& programs, const std::string& source) {
    ShaderDrawExecutor::Options options;
    options.programs = programs;
    options.threadCount = 2;
    const auto device =
        SoftwareDevice::make({.properties = {}, .executor = std::make_shared<ShaderDrawExecutor>(options)});
    try {
        const auto made = device->makeLibrary(source);
        RenderPipelineDescriptor descriptor;
        descriptor.label = "paint";
        descriptor.vertexFunction = made->makeFunction("cover");
        descriptor.fragmentFunction = made->makeFunction("paint");
        descriptor.colorAttachment = colorAttachment(PixelFormat::rgba8Unorm);
        const auto pipeline = device->makeRenderPipelineState(descriptor);
        const auto target = testing::makeRenderTarget(*device, PixelFormat::rgba8Unorm, 4, 4);
        const std::string error =
            testing::renderPass(*device, target, {0, 0, 0, 1}, [&](RenderCommandEncoder& encoder) {
                encoder.setRenderPipelineState(pipeline);
                encoder.drawPrimitives(PrimitiveType::triangle, 0, 3);
            });
        if (!error.empty()) return error;
        const auto pixels = target->inspectLevel(0);
        return pixels[0] == 255 && pixels[1] == 0 ? "red" : pixels[0] == 0 && pixels[1] == 255 ? "green" : "other";
    } catch (const std::exception& error) {
        return error.what();
    }
}

std::vector<std::filesystem::path> objectsOf(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".so") found.push_back(entry.path());
    }
    return found;
}

void plantCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::remove(to);
    std::filesystem::copy_file(from, to);
}

// Restores an environment variable when it goes.
class SavedEnvironmentVariable {
public:
    explicit SavedEnvironmentVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) value_ = value;
    }
    ~SavedEnvironmentVariable() {
        if (value_) {
            setenv(name_, value_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    SavedEnvironmentVariable(const SavedEnvironmentVariable&) = delete;
    SavedEnvironmentVariable& operator=(const SavedEnvironmentVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> value_;
};

TEST(HostileShaders, TheProgramCacheLoadsOnlyWhatWeBuiltThere) {
    struct Case {
        const char* name;
        // Puts the planted object (red) where the honest one (green) was built.
        std::function<void(const std::filesystem::path& folder, const std::filesystem::path& honest,
                           const std::filesystem::path& planted)>
            plant;
        const char* problem;  // what the cache reports afterwards; empty: none
    } cases[] = {
        {"a planted file others may write",
         [](const auto&, const auto& honest, const auto& planted) {
             plantCopy(planted, honest);
             chmod(honest.c_str(), 0666);
         },
         ""},
        {"a planted file of another user",
         [](const auto&, const auto& honest, const auto& planted) {
             plantCopy(planted, honest);
             if (geteuid() == 0) EXPECT_EQ(chown(honest.c_str(), 65534, 65534), 0);
         },
         ""},
        {"a symbolically linked entry",
         [](const auto&, const auto& honest, const auto& planted) {
             std::filesystem::remove(honest);
             std::filesystem::create_symlink(planted, honest);
         },
         ""},
        {"a group-writable cache folder",
         [](const auto& folder, const auto& honest, const auto& planted) {
             plantCopy(planted, honest);
             chmod(folder.c_str(), 0775);
         },
         "may be written by other users"},
        {"a secret others may read",
         [](const auto& folder, const auto& honest, const auto& planted) {
             plantCopy(planted, honest);
             chmod((folder / "secret").c_str(), 0644);
         },
         "has a secret others may read"},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "a planted file of another user" && geteuid() != 0) continue;
        testing::TemporaryFolder root;
        const std::filesystem::path folder = root / "shaders";
        {
            const auto first = std::make_shared<ShaderPrograms>(ShaderCompiler::Options{.cacheFolder = folder}, 2);
            ASSERT_EQ(paintWith(first, honestSource()), "green") << c.name;
        }
        const auto built = objectsOf(folder);
        ASSERT_EQ(built.size(), 1U) << c.name;
        struct stat info {};
        ASSERT_EQ(lstat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700U) << c.name;
        ASSERT_EQ(lstat((folder / "secret").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600U) << c.name;
        EXPECT_EQ(info.st_size, 32) << c.name;
        // The planted object is a real build of the other program, kept outside the cache.
        testing::TemporaryFolder elsewhere;
        {
            const auto other =
                std::make_shared<ShaderPrograms>(ShaderCompiler::Options{.cacheFolder = elsewhere / "shaders"}, 2);
            ASSERT_EQ(paintWith(other, plantedSource()), "red") << c.name;
        }
        const auto plantedObjects = objectsOf(elsewhere / "shaders");
        ASSERT_EQ(plantedObjects.size(), 1U);
        // The same program gets another name in another user's cache: the key holds a secret.
        EXPECT_NE(built[0].filename(), plantedObjects[0].filename());
        c.plant(folder, built[0], plantedObjects[0]);

        const auto later = std::make_shared<ShaderPrograms>(ShaderCompiler::Options{.cacheFolder = folder}, 2);
        EXPECT_EQ(paintWith(later, honestSource()), "green") << c.name;
        const std::string problem = later->compiler().cacheProblem();
        if (*c.problem == 0) {
            EXPECT_EQ(problem, "") << c.name;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        }
        chmod(folder.c_str(), 0700);
    }
}

TEST(HostileShaders, LoadingChecksTheFileItLoads) {
    testing::TemporaryFolder root;
    const std::filesystem::path folder = root / "shaders";
    ShaderCompiler compiler({.compiler = {}, .cacheFolder = folder});
    const std::filesystem::path object = compiler.build(
        "#include <metal_stdlib>\nextern \"C\" __attribute__((visibility(\"default\"))) int one() { return 1; }\n");
    const std::filesystem::path linked = folder / "linked.so";
    std::filesystem::create_symlink(object, linked);
    EXPECT_EQ(messageOf<LibraryError>([&] { (void)ShaderCompiler::load(linked); }),
              "the compiled program linked.so is not loaded: it is a symbolic link");
    chmod(object.c_str(), 0620);
    EXPECT_EQ(
        messageOf<LibraryError>([&] { (void)ShaderCompiler::load(object); }),
        "the compiled program " + object.filename().string() + " is not loaded: it may be written by other users");
    chmod(object.c_str(), 0600);
    chmod(folder.c_str(), 0777);
    EXPECT_EQ(messageOf<LibraryError>([&] { (void)ShaderCompiler::load(object); }),
              "the compiled program " + object.filename().string() +
                  " is not loaded: it lies in a folder that may be written by other users");
    chmod(folder.c_str(), 0700);
    void* handle = ShaderCompiler::load(object);
    ASSERT_NE(handle, nullptr);
    dlclose(handle);
}

TEST(HostileShaders, WithoutAHomeNothingIsCachedAndProgramsStillDraw) {
    SavedEnvironmentVariable home("HOME");
    SavedEnvironmentVariable cache("XDG_CACHE_HOME");
    unsetenv("HOME");
    unsetenv("XDG_CACHE_HOME");
    const auto programs = std::make_shared<ShaderPrograms>(ShaderCompiler::Options{}, 2);
    EXPECT_EQ(programs->compiler().cacheFolder(), std::filesystem::path());
    EXPECT_EQ(paintWith(programs, honestSource()), "green");
    EXPECT_EQ(programs->compiler().cacheProblem(), "there is no cache folder of the user's");
    // Relative values are no folder of the user's either.
    setenv("XDG_CACHE_HOME", "relative/cache", 1);
    setenv("HOME", "relative", 1);
    EXPECT_EQ(ShaderCompiler(ShaderCompiler::Options{}).cacheFolder(), std::filesystem::path());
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
