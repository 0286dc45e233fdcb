/*
 * Runs the file functions against real files, with a fresh TemporaryFolder for each test that
 * touches the disk. Writes are judged by their effects: the target's contents, and a full listing
 * of the folder that would show a stray temporary file. Failures are provoked with real obstacles,
 * such as a folder at the target or a missing parent, or by throwing from the beforeReplace hook.
 * expectFileError hands the caught error back so that a test can check its code, path and
 * description.
 */
#include "platform/files/AtomicFile.h"

#include "testing/KilledWrite.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlith::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vorlith::testing::TemporaryFolder;

// Sorted because directory iteration has no defined order. Names with a leading dot are listed
// too, so a temporary file left behind makes a comparison fail.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The result only points into `text`, so the caller's characters must outlive its use.
std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Runs `action` and returns the FileError it throws (failing the test when it does not).
template <typename Action>
FileError expectFileError(Action action) {
    // An exception of another type is not caught here; it leaves the helper and fails the test by
    // itself.
    try {
        action();
    } catch (const FileError& error) {
        return error;
    }
    ADD_FAILURE() << "no FileError";
    // Lets the caller's remaining checks run after the failure is recorded. The empty code has
    // value 0, so it can't pass for an expected errno value.
    return FileError("test", "", {});
}

TEST(AtomicFileTest, WritesANewFileAndReplacesAnOldOne) {
    TemporaryFolder folder;
    const auto target = folder / "settings.json";
    writeFileAtomically(target, std::string_view("first"));
    EXPECT_EQ(folder.read("settings.json"), "first");

    writeFileAtomically(target, std::string_view("second, longer"));
    EXPECT_EQ(folder.read("settings.json"), "second, longer");
    // With no bytes the write loop never runs, yet the rename still happens: the 14 bytes of the
    // previous text give way to an empty file.
    writeFileAtomically(target, std::string_view(""));
    EXPECT_EQ(folder.read("settings.json"), "");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFileTest, AFailureBeforeTheReplaceLeavesTheOldFileWholeAndNoTemporary) {
    TemporaryFolder folder;
    const auto target = folder.write("library.json", "old contents");
    AtomicWriteHooks hooks;
    std::filesystem::path seenTemporary;
    hooks.beforeReplace = [&](const std::filesystem::path& temporary) {
        seenTemporary = temporary;
        // By now the new bytes are complete and beside the target.
        EXPECT_EQ(temporary.parent_path(), folder.path());
        EXPECT_EQ(folder.read(temporary.filename().string()), "new contents");
        // Deliberately not a FileError: cleanup must run for whatever type the hook throws, and
        // the same exception must reach the caller.
        throw std::runtime_error("injected failure");
    };
    EXPECT_THROW(writeFileAtomically(target, std::string_view("new contents"), hooks), std::runtime_error);
    EXPECT_FALSE(seenTemporary.empty());
    EXPECT_EQ(folder.read("library.json"), "old contents");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"library.json"});
}

// A write the process died in leaves its temporary file; at the next start it is removed
// by its exact name, and nothing that merely looks like one.
TEST(AtomicFileTest, TemporaryFilesLeftByADeadWriteAreRemovedAndNothingElse) {
    TemporaryFolder folder;
    folder.write("library.json", "old contents");
    const std::string leftover = vorlith::testing::killedAtomicWrite(folder.path(), "library.json");
    // Holds the name left by the killed write against the predicate that removal relies on, so a
    // change to the naming in one place only is noticed.
    EXPECT_TRUE(isTemporaryFileName(leftover, "library.json")) << leftover;

    // Everything that must survive the removal. The last two names match the pattern exactly, so
    // only the check of the file type spares them.
    const std::vector<std::string> kept = {
        "library.json",
        "settings.json",
        ".library.json.tmp-0123456789abcde",    // one digit short
        ".library.json.tmp-0123456789abcdef0",  // one digit more
        ".library.json.tmp-0123456789ABCDEF",   // not the case we write
        "library.json.tmp-0123456789abcdef",    // no leading dot
        ".library.json.tmp-0123456789abcdeg",
        ".notes.txt.tmp-0123456789abcdef",      // a file that is not ours to tidy
        ".library.json.tmp-1111111111111111",   // a folder
        ".settings.json.tmp-2222222222222222",  // a link
    };
    for (const auto& name : kept) {
        if (name == ".library.json.tmp-1111111111111111") {
            // The folder and the link need their own calls. The link points to a regular file, so
            // a check that followed links would take it for a leftover and remove it.
            std::filesystem::create_directory(folder / name);
        } else if (name == ".settings.json.tmp-2222222222222222") {
            std::filesystem::create_symlink(folder / "settings.json", folder / name);
        } else if (name != "library.json") {
            // library.json is skipped because it exists already, and its old contents are checked
            // at the end.
            folder.write(name, "x");
        }
    }
    // A genuine leftover of the second target, showing that a name is tried against each target
    // and not just the first.
    folder.write(".settings.json.tmp-00000000deadbeef", "half a settings file");

    const std::vector<std::string> targets = {"library.json", "settings.json"};
    const auto removed = removeTemporaryFiles(folder.path(), targets);
    std::vector<std::string> removedNames;
    for (const auto& path : removed) removedNames.push_back(path.filename().string());
    // ElementsAre compares in order. After sorting, the library.json leftover comes first, because
    // ".l" sorts before ".s".
    std::sort(removedNames.begin(), removedNames.end());
    EXPECT_THAT(removedNames, ::testing::ElementsAre(leftover, ".settings.json.tmp-00000000deadbeef"));
    auto expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder.path()), expected);
    EXPECT_EQ(folder.read("library.json"), "old contents");
    // A folder that can't be opened sets the iterator's error code, so the loop is never entered
    // and the result is empty instead of an exception.
    EXPECT_TRUE(removeTemporaryFiles(folder / "missing", targets).empty());
}

TEST(AtomicFileTest, FailuresAreFileErrorsNamingThePath) {
    TemporaryFolder folder;
    folder.write("plain-file", "x");
    std::filesystem::create_directories(folder / "taken" / "inner");

    struct Case {
        const char* name;
        std::filesystem::path target;
        int code;
    };
    // The first case fails late: the temporary file is created beside "taken" and written, and
    // only the rename is refused, so cleanup matters there. The other two fail when the temporary
    // file is opened.
    const Case cases[] = {
        {"a folder at the target", folder / "taken", EISDIR},
        {"a file as the parent", folder / "plain-file" / "settings.json", ENOTDIR},
        {"a missing parent", folder / "missing" / "settings.json", ENOENT},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto error = expectFileError([&] { writeFileAtomically(testCase.target, std::string_view("contents")); });
        EXPECT_EQ(error.code().value(), testCase.code);
        // The error must name the target the caller asked for, not the temporary file the system
        // call may have failed on.
        EXPECT_EQ(error.path(), testCase.target);
        EXPECT_THAT(error.what(), StartsWith("couldn't write \"" + testCase.target.string() + "\": "));
    }
    // Nothing was left behind, and the folder in the way is untouched.
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"plain-file", "taken"}));
    EXPECT_EQ(namesIn(folder / "taken"), std::vector<std::string>{"inner"});
}

TEST(AtomicFileTest, DescriptionsReadAsOneSentence) {
    const FileError error("write", "/x/settings.json", std::make_error_code(std::errc::no_space_on_device));
    EXPECT_STREQ(error.what(), "couldn't write \"/x/settings.json\": No space left on device");
}

TEST(AtomicFileTest, WritingCreatesMissingFolders) {
    TemporaryFolder folder;
    const auto target = folder / "a" / "b" / "c" / "playlists.json";
    const std::string contents = "[\n  1\n]";
    writeFileCreatingFolder(target, asBytes(contents));
    EXPECT_EQ(folder.read("a/b/c/playlists.json"), contents);
    // Folders that exist already are no obstacle.
    writeFileCreatingFolder(target, asBytes("[]"));
    EXPECT_EQ(folder.read("a/b/c/playlists.json"), "[]");

    folder.write("file", "x");
    // The parent "file/sub" can't be made because "file" is a regular file. The error comes from
    // createDirectories, before any write starts, hence the different verb in the description.
    const auto error = expectFileError([&] { writeFileCreatingFolder(folder / "file" / "sub" / "x.json", {}); });
    EXPECT_EQ(error.code().value(), ENOTDIR);
    EXPECT_THAT(error.what(), StartsWith("couldn't create folder"));
}

TEST(AtomicFileTest, CreateDirectoriesRefusesWhatIsNotAFolder) {
    TemporaryFolder folder;
    createDirectories(folder / "x" / "y");
    // The repeated call shows that folders already in place are accepted.
    createDirectories(folder / "x" / "y");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "x" / "y"));

    const auto file = folder.write("file", "x");
    const auto error = expectFileError([&] { createDirectories(file); });
    EXPECT_EQ(error.path(), file);
    // Either code is right: create_directories may report the obstacle itself, or the is_directory
    // check after it supplies ENOTDIR.
    EXPECT_THAT(error.code().value(), ::testing::AnyOf(ENOTDIR, EEXIST));
}

TEST(AtomicFileTest, ReadsWhatWasWrittenByteForByte) {
    TemporaryFolder folder;
    // Larger than one read and with every byte value, NUL included.
    std::vector<std::uint8_t> bytes(200'003);
    // Since 7 is odd, i * 7 runs through all 256 byte values in each block of 256. Adding i / 256
    // shifts the next block by one (index 0 gives 0, index 256 gives 1), so neighbouring blocks
    // differ and a misplaced one would show.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    const auto target = folder / "blob";
    writeFileAtomically(target, bytes);
    EXPECT_EQ(readFile(target), bytes);
    // A cap equal to the size is allowed: the one-byte probe meets the end of the file before the
    // cap is compared.
    EXPECT_EQ(readFile(target, bytes.size()), bytes);
    // A file that keeps its stated size is read into a buffer of that size, never a larger
    // one (a store's load would hold it twice over).
    EXPECT_EQ(readFile(target).capacity(), bytes.size());
    EXPECT_TRUE(readFile(folder.write("empty", "")).empty());
    // Even a cap of 0 admits an empty file, for the same reason.
    EXPECT_TRUE(readFile(folder / "empty", 0).empty());
}

TEST(AtomicFileTest, ReadFailuresAreFileErrors) {
    TemporaryFolder folder;
    folder.write("ten", "0123456789");
    std::filesystem::create_directories(folder / "folder");

    struct Case {
        const char* name;
        std::filesystem::path path;
        std::uintmax_t maxBytes;
        int code;
    };
    // The folder opens without error and is refused by its type. Both cap cases are refused on the
    // stated size, 10 against 9 or 0, before a byte is read.
    const Case cases[] = {
        {"a folder", folder / "folder", UINTMAX_MAX, EISDIR},
        {"missing", folder / "missing", UINTMAX_MAX, ENOENT},
        {"a file as the parent", folder / "ten" / "x", UINTMAX_MAX, ENOTDIR},
        {"over the cap", folder / "ten", 9, EFBIG},
        {"far over the cap", folder / "ten", 0, EFBIG},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto error = expectFileError([&] { (void)readFile(testCase.path, testCase.maxBytes); });
        EXPECT_EQ(error.code().value(), testCase.code);
        EXPECT_THAT(error.what(), StartsWith("couldn't read \"" + testCase.path.string() + "\": "));
    }
}

}  // namespace
}  // namespace vorlith::platform
