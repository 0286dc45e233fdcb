/*
 * These tests run the real ShaderCompiler, found on PATH because the compiler option is left
 * empty, and check what it keeps on disk and how it fails. Each test has a temporary folder of its
 * own as the cache, so no object or secret carries over from another test. Failures are matched
 * against the text of the LibraryError, so rewording a message means changing the test too.
 */
#include "platform/gpu/ShaderCompiler.h"

#include "platform/gpu/GpuError.h"
#include "platform/gpu/SharedObjectSymbols.h"
#include "testing/ErrorMessage.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlith::platform::gpu {
namespace {

using testing::messageOf;

// Programs carry the Metal header, which defines the hooks the build flags call.
const std::string plainProgram =
    "#include <metal_stdlib>\nextern \"C\" __attribute__((visibility(\"default\"))) int seven() { return 7; }\n";

TEST(ShaderCompiler, KeepsObjectsOnDiskUnderTheirDigest) {
    const testing::TemporaryFolder folder;
    ShaderCompiler first({.compiler = {}, .cacheFolder = folder.path()});
    const std::filesystem::path object = first.build(plainProgram);
    EXPECT_EQ(object.parent_path(), folder.path());
    EXPECT_EQ(object.stem().string().size(), 64u);  // SHA-256 in hexadecimal
    // An equal path alone would not show that the second compiler skipped the build; an unchanged
    // write time does.
    const auto written = std::filesystem::last_write_time(object);
    // Another compiler (another run of the application) finds it without building.
    ShaderCompiler second({.compiler = {}, .cacheFolder = folder.path()});
    EXPECT_EQ(second.build(plainProgram), object);
    EXPECT_EQ(std::filesystem::last_write_time(object), written);
    // Even a trailing comment changes the digest, because it is taken over the program's text and
    // not over what the text compiles to.
    EXPECT_NE(second.build(plainProgram + "// another text\n"), object);
    // Nothing but the objects and the user's secret is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path().filename() != "secret") EXPECT_EQ(entry.path().extension(), ".so");
    }
}

TEST(ShaderCompiler, RefusesObjectsThatImportOutsideTheAllowList) {
    const testing::TemporaryFolder folder;
    ShaderCompiler compiler({.compiler = {}, .cacheFolder = folder.path()});
    // The program declares system itself, so it compiles; the refusal comes from checking the
    // finished object's imports.
    const std::string program =
        "#include <metal_stdlib>\n"
        "extern \"C\" int system(const char*);\n"
        "extern \"C\" __attribute__((visibility(\"default\"))) int run() { return system(\"true\"); }\n";
    EXPECT_EQ(messageOf<LibraryError>([&] { (void)compiler.build(program); }),
              "the program calls system, which shaders may not use");
    EXPECT_FALSE(allowedShaderImports().contains("system"));
    EXPECT_TRUE(allowedShaderImports().contains("sinf"));
}

TEST(ShaderCompiler, ACompilerFailureIsAnErrorOfTheProgram) {
    const testing::TemporaryFolder folder;
    // Nothing is cached in this folder yet, so a build has to start, and one millisecond is too
    // short for it.
    ShaderCompiler slow({.compiler = {}, .cacheFolder = folder.path(), .timeLimit = std::chrono::milliseconds(1)});
    EXPECT_NE(messageOf<LibraryError>([&] { (void)slow.build(plainProgram); }).find("ran past its time limit"),
              std::string::npos);
    // 16 MiB. A compiler this short of memory can fail in several ways, so any LibraryError
    // passes.
    ShaderCompiler starved({.compiler = {}, .cacheFolder = folder.path(), .memoryLimit = std::uint64_t{16} << 20});
    EXPECT_NE(messageOf<LibraryError>([&] { (void)starved.build(plainProgram + "// starved\n"); }), "(no error)");
    ShaderCompiler missing({.compiler = folder.path() / "no-clang", .cacheFolder = folder.path()});
    EXPECT_NE(messageOf<LibraryError>([&] { (void)missing.build(plainProgram); }).find("does not run"),
              std::string::npos);
    const std::string broken = messageOf<LibraryError>(
        [&] { (void)ShaderCompiler({.compiler = {}, .cacheFolder = folder.path()}).build("int x = ;"); });
    // The first text is the wrapper's, the second clang's own diagnostic, which must reach the
    // caller.
    EXPECT_NE(broken.find("the program does not compile:"), std::string::npos) << broken;
    EXPECT_NE(broken.find("expected expression"), std::string::npos) << broken;
}

TEST(SharedObjectSymbols, RefusesWhatIsNoElfObject) {
    const testing::TemporaryFolder folder;
    const std::filesystem::path path = folder.path() / "not.so";
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the escape. The magic is right, but 19 bytes cannot hold an ELF header.
    std::ofstream(path) << "\x7f"
                           "ELF but not really";
    EXPECT_NE(messageOf<LibraryError>([&] { (void)undefinedSymbols(path); }), "(no error)");
}

}  // namespace
}  // namespace vorlith::platform::gpu
