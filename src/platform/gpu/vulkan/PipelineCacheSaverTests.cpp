/*
 * Runs a saver and its file in a temporary folder against a `Driver` whose blob depends only on a
 * count of pipelines, so the file's content tells which state was written. The quiet time picks
 * who writes: zero leaves it to the saver's thread, an hour leaves it to `saveNow` and the
 * destructor. The last test has no saver: it checks the environment and folders that
 * `keepDriverShaderCacheIn` leaves behind.
 */
#include "platform/gpu/vulkan/PipelineCacheSaver.h"

#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vorlith::platform::gpu::vulkan {
namespace {

namespace fs = std::filesystem;

PipelineCacheIdentity identity() {
    PipelineCacheIdentity made;
    made.vendorId = 0x10005;
    made.deviceId = 7;
    for (int i = 0; i < 16; ++i) made.pipelineCacheUuid[i] = static_cast<std::uint8_t>(i * 5);
    return made;
}

// The driver's blob after `pipelines` pipelines: its header, then one byte a pipeline.
std::vector<std::uint8_t> driverBlob(int pipelines) {
    const PipelineCacheIdentity id = identity();
    std::vector<std::uint8_t> blob;
    const auto put = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) blob.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    // 32 bytes of header, so `load` takes the blob even with no pipelines; three pipelines make 35
    // bytes ending in 0, 1, 2.
    put(32);
    put(1);
    put(id.vendorId);
    put(id.deviceId);
    blob.insert(blob.end(), id.pipelineCacheUuid, id.pipelineCacheUuid + 16);
    for (int i = 0; i < pipelines; ++i) blob.push_back(static_cast<std::uint8_t>(i));
    return blob;
}

// A driver whose cache grows by a pipeline at each `make`, read as the device reads it.
struct Driver {
    // Atomic because the saver's thread reads it while the test changes it.
    std::atomic<int> pipelines{0};
    // Lets a test tell a save that did nothing from one that asked the driver.
    std::atomic<int> reads{0};
    std::vector<std::uint8_t> read() {
        ++reads;
        return driverBlob(pipelines.load());
    }
};

// The saver holds a reference to `driver` and may still read it in its destructor, so a test
// declares the driver first and it goes last.
std::unique_ptr<PipelineCacheSaver> saverFor(Driver& driver, const fs::path& folder, std::chrono::milliseconds quiet) {
    return std::make_unique<PipelineCacheSaver>(
        std::make_unique<PipelineCacheFile>(folder, identity()), [&driver] { return driver.read(); }, quiet);
}

// What the file holds now, through the checked reader; empty while there is none.
std::vector<std::uint8_t> stored(const fs::path& folder) {
    std::string problem;
    return PipelineCacheFile(folder, identity()).load(problem);
}

// Returns as soon as `done` holds, so the full limit is spent only on failure; `done` is asked at
// least once, even with a limit of zero.
bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(PipelineCacheSaverTests, APipelineMadeIsWrittenOnItsOwnThreadOnceThingsAreQuiet) {
    testing::TemporaryFolder temporary;
    const fs::path folder = temporary / "Vorlith";
    Driver driver;
    // With no quiet time a pipeline is due as soon as it is made.
    auto saver = saverFor(driver, folder, std::chrono::milliseconds(0));
    EXPECT_TRUE(saver->saveNow()) << "nothing to write yet";
    EXPECT_EQ(driver.reads, 0) << "no pipeline, no read";
    EXPECT_FALSE(fs::exists(saver->file().path()));

    // Raised before the call: the thread may read at once, and an old count would be written with
    // nothing left pending.
    driver.pipelines = 1;
    saver->pipelineMade();
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] { return stored(folder) == driverBlob(1); }))
        << "written without a call of ours";
    struct stat folderStatus {
    }, fileStatus{};
    ASSERT_EQ(::stat(folder.c_str(), &folderStatus), 0);
    ASSERT_EQ(::stat(saver->file().path().c_str(), &fileStatus), 0);
    EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);
    EXPECT_EQ(fileStatus.st_mode & 0777, 0600u);

    driver.pipelines = 2;
    saver->pipelineMade();
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] { return stored(folder) == driverBlob(2); }));
}

TEST(PipelineCacheSaverTests, WhatIsPendingIsWrittenWhenTheSaverGoesAndWhenAskedNow) {
    testing::TemporaryFolder temporary;
    const fs::path folder = temporary / "Vorlith";
    Driver driver;
    // A quiet time no test waits for: only the explicit writes can write.
    auto saver = saverFor(driver, folder, std::chrono::hours(1));
    driver.pipelines = 3;
    saver->pipelineMade();
    // The saver's thread sleeps until the hour is over, so this write is made on the test's own
    // thread.
    EXPECT_TRUE(saver->saveNow());
    EXPECT_EQ(stored(folder), driverBlob(3));
    const int reads = driver.reads;
    EXPECT_TRUE(saver->saveNow());
    EXPECT_EQ(driver.reads, reads) << "nothing new: no second read";

    driver.pipelines = 4;
    saver->pipelineMade();
    // Wakes the thread out of its hour, joins it, then writes the fourth pipeline.
    saver.reset();
    EXPECT_EQ(stored(folder), driverBlob(4)) << "written as the saver went";
}

TEST(PipelineCacheSaverTests, AFolderOthersMayWriteGetsNoFile) {
    testing::TemporaryFolder temporary;
    const fs::path folder = temporary / "Vorlith";
    // Made beforehand, so `save` finds it there and does not change its mode.
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    Driver driver;
    auto saver = saverFor(driver, folder, std::chrono::hours(1));
    // Without this `saveNow` would return true with nothing tried.
    saver->pipelineMade();
    EXPECT_FALSE(saver->saveNow());
    EXPECT_FALSE(fs::exists(saver->file().path()));
}

// The driver's own shader cache: in the "driver" folder of ours, 0700, unless the person named
// one; a folder of ours that is not safe turns the driver's disk cache off.
TEST(PipelineCacheSaverTests, TheDriversShaderCacheGoesToAPrivateFolderOfOurs) {
    testing::TemporaryFolder temporary;
    {
        // Cleared first, as a value from outside would make the call return before it made any
        // folder.
        testing::ScopedEnvironment shaderCache("MESA_SHADER_CACHE_DIR", nullptr);
        testing::ScopedEnvironment glslCache("MESA_GLSL_CACHE_DIR", nullptr);
        testing::ScopedEnvironment disabled("MESA_SHADER_CACHE_DISABLE", nullptr);
        std::string problem;
        ASSERT_TRUE(PipelineCacheFile::keepDriverShaderCacheIn(temporary / "Vorlith", problem)) << problem;
        const fs::path driver = temporary / "Vorlith" / "driver";
        EXPECT_EQ(std::string(std::getenv("MESA_SHADER_CACHE_DIR")), driver.string());
        EXPECT_EQ(std::string(std::getenv("MESA_GLSL_CACHE_DIR")), driver.string());
        struct stat status {};
        ASSERT_EQ(::stat(driver.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
    {
        testing::ScopedEnvironment shaderCache("MESA_SHADER_CACHE_DIR", nullptr);
        testing::ScopedEnvironment glslCache("MESA_GLSL_CACHE_DIR", nullptr);
        testing::ScopedEnvironment disabled("MESA_SHADER_CACHE_DISABLE", nullptr);
        fs::create_directories(temporary / "Open");
        ::chmod((temporary / "Open").c_str(), 0777);
        std::string problem;
        // Refused at the outer folder, so no "driver" is made in it and neither cache variable is
        // set.
        EXPECT_FALSE(PipelineCacheFile::keepDriverShaderCacheIn(temporary / "Open", problem));
        EXPECT_NE(problem.find("may be written by others"), std::string::npos) << problem;
        EXPECT_EQ(std::getenv("MESA_SHADER_CACHE_DIR"), nullptr);
        EXPECT_STREQ(std::getenv("MESA_SHADER_CACHE_DISABLE"), "true");
    }
    {
        // One of the two names is enough, and it is looked at before any folder is made, hence no
        // `Else` below.
        testing::ScopedEnvironment chosen("MESA_SHADER_CACHE_DIR", "/somewhere/chosen");
        std::string problem;
        EXPECT_TRUE(PipelineCacheFile::keepDriverShaderCacheIn(temporary / "Else", problem));
        EXPECT_STREQ(std::getenv("MESA_SHADER_CACHE_DIR"), "/somewhere/chosen") << "the person's choice stands";
        EXPECT_FALSE(fs::exists(temporary / "Else"));
    }
}

}  // namespace
}  // namespace vorlith::platform::gpu::vulkan
