#include "platform/process/ProgramModule.h"

#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorlith::platform {
namespace {

using ::testing::HasSubstr;

TEST(ProgramModule, AModuleThatCannotBeLoadedIsAClearErrorNamingItsPath) {
    vorlith::testing::TemporaryFolder folder;
    folder.write("libText.so", "not a shared object");
    // Any shared object stands for one of ours here: the C library's compression one.
    const std::filesystem::path systemFolder = "/usr/lib/x86_64-linux-gnu";
    // `said` is a part of the message that must appear: the full path for files that can't be
    // loaded, the reason for the other cases.
    struct Case {
        const char* name;
        std::filesystem::path folder;
        std::string file;
        std::string entry;
        std::string said;
    };
    const Case cases[] = {
        {"missing", folder.path(), "libNothing.so", "entry", (folder.path() / "libNothing.so").string()},
        {"not a shared object", folder.path(), "libText.so", "entry", (folder.path() / "libText.so").string()},
        {"relative folder", "modules", "libNothing.so", "entry", "not an absolute path"},
        {"without the entry", systemFolder, "libz.so.1", "vorlithNoSuchEntry", "it has no vorlithNoSuchEntry"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        try {
            programModuleEntry(item.file, item.entry, item.folder);
            // Reached only when the call did not throw, which is a failure in each of these cases.
            ADD_FAILURE() << "loaded";
        } catch (const ProgramModuleError& error) {
            EXPECT_THAT(error.what(), HasSubstr(item.said));
        }
    }
    if (std::filesystem::exists(systemFolder / "libz.so.1")) {
        void* first = programModuleEntry("libz.so.1", "zlibVersion", systemFolder);
        EXPECT_NE(first, nullptr);
        // The second lookup has the same path and entry name, so it must give the same address.
        EXPECT_EQ(programModuleEntry("libz.so.1", "zlibVersion", systemFolder), first) << "loaded once";
    }
    EXPECT_TRUE(programFolder().is_absolute());
}

TEST(ProgramModule, AHeldModuleLoadsAsItWasWhenHeldAfterTheFileIsReplaced) {
    const std::filesystem::path systemLibrary = "/usr/lib/x86_64-linux-gnu/libz.so.1";
    if (!std::filesystem::exists(systemLibrary)) GTEST_SKIP() << "no " << systemLibrary;
    vorlith::testing::TemporaryFolder folder;
    // The copy has a path of its own. Entries are remembered by path, so a lookup of the system
    // library in another test can't answer for it.
    std::filesystem::copy_file(systemLibrary, folder.path() / "libHeld.so");
    holdProgramModule("libHeld.so", folder.path());
    // An update puts another file in its place, as a rename over it.
    folder.write("replacement", "not a shared object");
    // The rename changes what the name refers to; the old file lives on behind the held
    // descriptor.
    std::filesystem::rename(folder.path() / "replacement", folder.path() / "libHeld.so");
    // The path now leads to a text file, so an entry can only come from the descriptor.
    EXPECT_NE(programModuleEntry("libHeld.so", "zlibVersion", folder.path()), nullptr);
}

}  // namespace
}  // namespace vorlith::platform
