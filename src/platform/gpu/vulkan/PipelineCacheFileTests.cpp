/*
 * Checks that a saved blob comes back unchanged and that a cache spoiled in one way is refused for
 * the reason meant. `identity` and `driverBlob` make input that `load` accepts, so in the table of
 * cases the spoiling is what gets it refused; `fileBytes` and `writeBytes` change the file behind
 * the class's back. The last test writes nothing and only looks at how the folder's path is chosen
 * from the environment.
 */
#include "platform/gpu/vulkan/PipelineCacheFile.h"

#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace vorlith::platform::gpu::vulkan {
namespace {

// Device and UUID stay the same whatever the vendor, so two of these name the same file and differ
// only in the blob's header.
PipelineCacheIdentity identity(std::uint32_t vendor) {
    PipelineCacheIdentity made;
    made.vendorId = vendor;
    made.deviceId = 7;
    for (int i = 0; i < 16; ++i) made.pipelineCacheUuid[i] = static_cast<std::uint8_t>(i * 3);
    return made;
}

// A blob as a driver writes it: its header (length, version one, vendor, device, UUID),
// then its own data.
std::vector<std::uint8_t> driverBlob(const PipelineCacheIdentity& id) {
    std::vector<std::uint8_t> blob;
    const auto put = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) blob.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    // The header's own length: four 4-byte numbers and the 16-byte UUID.
    put(32);
    put(1);
    put(id.vendorId);
    put(id.deviceId);
    blob.insert(blob.end(), id.pipelineCacheUuid, id.pipelineCacheUuid + 16);
    // With these the blob is 132 bytes, and the saved file 180 with the 48-byte header of
    // `PipelineCacheFile`.
    for (int i = 0; i < 100; ++i) blob.push_back(static_cast<std::uint8_t>(i));
    return blob;
}

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // Overwrites in place, so the file keeps its 0600 mode and gets past the permission check to
    // the one under test.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(PipelineCacheFile, GivesBackWhatItSavedToTheSameDriver) {
    testing::TemporaryFolder temporary;
    // Neither folder exists yet: `save` makes both, and only the last is held to 0700.
    const PipelineCacheFile file(temporary / "cache" / "Vorlith", identity(1));
    const auto blob = driverBlob(identity(1));
    std::string problem;
    ASSERT_TRUE(file.save(blob, problem)) << problem;
    EXPECT_EQ(file.load(problem), blob) << problem;
    struct stat folder {};
    ASSERT_EQ(::lstat((temporary / "cache" / "Vorlith").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    struct stat saved {};
    ASSERT_EQ(::lstat(file.path().c_str(), &saved), 0);
    EXPECT_EQ(saved.st_mode & 0777, 0600u);
}

// Each case spoils a saved cache one way: the blob must not reach the driver.
struct Spoiling {
    const char* name;
    // A piece of the message expected from `load`, so that a refusal for some other reason fails
    // the test.
    const char* problem;
    std::function<void(const PipelineCacheFile&, const std::filesystem::path& folder)> spoil;
};

TEST(PipelineCacheFile, RefusesEveryBlobItCannotVouchFor) {
    const Spoiling cases[] = {
        {"a flipped byte", "does not match its digest",
         [](const PipelineCacheFile& f, const std::filesystem::path&) {
             auto bytes = fileBytes(f.path());
             // Byte 175 of the file is byte 127 of the blob, in the data after the driver's
             // header: only the digest can tell.
             bytes[bytes.size() - 5] ^= 1;
             writeBytes(f.path(), bytes);
         }},
        {"cut short", "cut short",
         [](const PipelineCacheFile& f, const std::filesystem::path&) {
             auto bytes = fileBytes(f.path());
             // 170 bytes remain, 122 of them blob, where the length field still says 132.
             bytes.resize(bytes.size() - 10);
             writeBytes(f.path(), bytes);
         }},
        {"another driver's blob with a good digest", "another driver",
         [](const PipelineCacheFile& f, const std::filesystem::path& folder) {
             const PipelineCacheFile other(folder, identity(2));
             std::string problem;
             ASSERT_TRUE(other.save(driverBlob(identity(2)), problem));
             // Same UUID, so the same file name: the other vendor's blob replaced ours.
             EXPECT_EQ(other.path(), f.path());
         }},
        {"not ours at all", "not a pipeline cache of ours",
         [](const PipelineCacheFile& f, const std::filesystem::path&) {
             // Long enough for the size check, so the magic is the first thing to fail.
             writeBytes(f.path(), std::vector<std::uint8_t>(200, 'x'));
         }},
        {"a link to the file", "not a private file of ours",
         [](const PipelineCacheFile& f, const std::filesystem::path& folder) {
             // The content stays valid; only the link in its place is wrong, and the open stops at
             // it.
             std::filesystem::rename(f.path(), folder / "elsewhere");
             std::filesystem::create_symlink(folder / "elsewhere", f.path());
         }},
        {"a file others may write", "not a private file of ours",
         [](const PipelineCacheFile& f, const std::filesystem::path&) { ::chmod(f.path().c_str(), 0666); }},
        {"a folder others may write", "may be written by others",
         [](const PipelineCacheFile&, const std::filesystem::path& folder) { ::chmod(folder.c_str(), 0777); }},
        {"a file of another user", "not a private file of ours",
         [](const PipelineCacheFile& f, const std::filesystem::path&) {
             if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
             ASSERT_EQ(::chown(f.path().c_str(), 4242, 4242), 0);
         }},
    };
    for (const Spoiling& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryFolder temporary;
        const std::filesystem::path folder = temporary / "Vorlith";
        const PipelineCacheFile file(folder, identity(1));
        std::string problem;
        ASSERT_TRUE(file.save(driverBlob(identity(1)), problem)) << problem;
        c.spoil(file, folder);
        problem.clear();
        EXPECT_TRUE(file.load(problem).empty());
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

TEST(PipelineCacheFile, WritesNothingIntoAFolderThatIsALink) {
    testing::TemporaryFolder temporary;
    std::filesystem::create_directory(temporary / "real");
    ::chmod((temporary / "real").c_str(), 0700);
    // The target is 0700 and ours, so the link alone is the reason. `mkdir` reports EEXIST for it,
    // and `lstat` then sees no folder.
    std::filesystem::create_directory_symlink(temporary / "real", temporary / "Vorlith");
    const PipelineCacheFile file(temporary / "Vorlith", identity(1));
    std::string problem;
    EXPECT_FALSE(file.save(driverBlob(identity(1)), problem));
    EXPECT_NE(problem.find("is not a folder"), std::string::npos) << problem;
    EXPECT_TRUE(std::filesystem::is_empty(temporary / "real"));
}

TEST(PipelineCacheFile, LivesUnderTheUsersCacheFolder) {
    {
        testing::ScopedEnvironment cache("XDG_CACHE_HOME", "/home/someone/.cache-elsewhere");
        EXPECT_EQ(PipelineCacheFile::defaultFolder(), std::filesystem::path("/home/someone/.cache-elsewhere/Vorlith"));
    }
    // Not absolute, so it is ignored and the home folder is used.
    testing::ScopedEnvironment relative("XDG_CACHE_HOME", "relative/cache");
    testing::ScopedEnvironment home("HOME", "/home/someone");
    EXPECT_EQ(PipelineCacheFile::defaultFolder(), std::filesystem::path("/home/someone/.cache/Vorlith"));
}

}  // namespace
}  // namespace vorlith::platform::gpu::vulkan
