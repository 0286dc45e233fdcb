/*
 * Checks how the store queues, cancels, remembers failures, trims, sweeps and probes, using real
 * files in temporary folders. In the fixture tests the encode, probe and capacity are callbacks
 * that read fixture fields, and background work waits until settle() runs it, so a test can change
 * conditions between a request and its encode. The fake encode logs its calls in `encoded`, from
 * which the tests read the number and order of runs. The last test uses the real encoder instead:
 * a forked child is killed while it writes, and a store with a real worker pool then has to
 * recover.
 */
#include "core/import/VideoVariantStore.h"

#include "platform/runtime/Workers.h"
#include "testing/CaptureLogSink.h"
#include "testing/GreyVideos.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace vorlith {
namespace {

namespace fs = std::filesystem;

// Sets a file's modification time to `seconds` after the epoch.
void setUsed(const fs::path& file, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // A fatal assertion returns from this helper only; the calling test records the failure and
    // goes on.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// A missing file gives 0, so a check for a later time fails for it as well.
time_t usedAt(const fs::path& file) {
    struct stat status {};
    return stat(file.c_str(), &status) == 0 ? status.st_mtim.tv_sec : 0;
}

// Real bytes are written instead of just setting a length, so the file takes up blocks for trim()
// to count.
void writeBytes(const fs::path& file, std::size_t bytes) {
    std::ofstream out(file, std::ios::binary);
    const std::string block(bytes, 'v');
    out << block;
}

// The same measure as in trim(), blocks of 512 bytes, so a test can state a capacity as a multiple
// of it.
std::int64_t allocated(const fs::path& file) {
    struct stat status {};
    return stat(file.c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_blocks) * 512 : 0;
}

// A store over a library in a temporary folder, with an encode and a probe the test steers.
class VideoVariantStoreFixture : public ::testing::Test {
protected:
    // One call of the fake encode, with the arguments the store passed.
    struct Encoded {
        fs::path source;
        fs::path destination;
        VideoVariant variant;
    };

    // One byte is enough for each video, since neither the fake encode nor the fake probe reads
    // it.
    VideoVariantStoreFixture() {
        fs::create_directories(wallpapers);
        for (const char* item : {"A", "B", "C"}) folder.write(std::string("Wallpapers/") + item + "/video.mp4", "v");
    }

    // Probes and encodes share one set of manual workers. The callbacks read the fixture's fields
    // when they run, so changing `capacity` or `encodeError` later affects a store that already
    // exists.
    std::unique_ptr<VideoVariantStore> makeStore() {
        return std::make_unique<VideoVariantStore>(
            wallpapers, VideoVariantStore::Services{loop, workers, workers},
            [this](const fs::path& source, const fs::path& destination, const VideoVariant& variant,
                   const std::atomic<bool>& cancelled) {
                // Logged before anything can throw, so failed and cancelled runs are counted too.
                encoded.push_back({source, destination, variant});
                if (encodeError) throw VideoVariantEncoder::Error(*encodeError);
                writeBytes(destination, 4096);
                // The flag is read after the write, so a cancelled run has a file of its own to
                // take away.
                if (cancelled.load()) {
                    fs::remove(destination);
                    throw VideoVariantEncoder::Cancelled();
                }
            },
            [this](const fs::path&) {
                ++probes;
                return probeAnswer;
            },
            [this] { return capacity; });
    }

    fs::path video(const char* item) const { return wallpapers / item / "video.mp4"; }
    fs::path copyOf(const char* item, const VideoVariant& variant) const {
        return wallpapers / item / "variants" / variant.fileName();
    }
    // Runs queued background work and what it posts back.
    void settle() {
        while (workers.runAll() > 0) loop.runUntilIdle();
        // The loop above repeats because finished(), which runs on the loop, may submit the next
        // encode. This last pass handles posts left over when no task was waiting.
        loop.runUntilIdle();
    }

    testing::TemporaryFolder folder;
    // Built from `folder`, so it must be declared after it.
    fs::path wallpapers = folder / "Wallpapers";
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    std::vector<Encoded> encoded;
    std::optional<std::string> encodeError;
    // Empty stands for a video that cannot be probed, which also makes the store skip its size
    // check.
    std::optional<VideoVariantEncoder::Source> probeAnswer;
    int probes = 0;
    std::int64_t capacity = 1000000000;
    const VideoVariant small{640, 360, 30};
    const VideoVariant smaller{320, 180, 30};
    // Only the addresses matter: they serve as the owners' identities.
    int owners[4] = {};
};

TEST_F(VideoVariantStoreFixture, OneJobServesEveryRequesterOnce) {
    auto store = makeStore();
    std::vector<std::pair<int, fs::path>> ready;
    EXPECT_EQ(store->copy(video("A"), small, &owners[0], [&](const fs::path& p) { ready.emplace_back(0, p); }),
              std::nullopt);
    EXPECT_EQ(store->copy(video("A"), small, &owners[1], [&](const fs::path& p) { ready.emplace_back(1, p); }),
              std::nullopt);
    // Asking again while it waits replaces the callback and queues nothing more.
    EXPECT_EQ(store->copy(video("A"), small, &owners[1], [&](const fs::path& p) { ready.emplace_back(2, p); }),
              std::nullopt);
    settle();
    ASSERT_EQ(encoded.size(), 1u);
    EXPECT_EQ(encoded[0].source, video("A"));
    EXPECT_EQ(encoded[0].destination.parent_path(), copyOf("A", small).parent_path());
    EXPECT_NE(encoded[0].destination.filename().string().find("640x360@30.partial-"), std::string::npos);
    const auto copy = copyOf("A", small);
    // The callback tagged 1 was replaced, so it is absent. Owner 0 comes first because the store's
    // requests are ordered by owner address, and addresses rise along the array.
    EXPECT_EQ(ready, (std::vector<std::pair<int, fs::path>>{{0, copy}, {2, copy}}));
    EXPECT_TRUE(fs::exists(copy));
    // A single entry shows that the partial file was renamed and not left beside the copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);

    // Made copies come back at once, marked as just used, with no callback.
    setUsed(copy, 1000);
    bool called = false;
    EXPECT_EQ(store->copy(video("A"), small, &owners[2], [&](const fs::path&) { called = true; }), copy);
    EXPECT_GT(usedAt(copy), 1000);
    settle();
    EXPECT_FALSE(called);
    EXPECT_EQ(encoded.size(), 1u);
}

TEST_F(VideoVariantStoreFixture, MakesCopiesOnlyForVideosOfItemFolders) {
    auto store = makeStore();
    folder.write("Wallpapers/A/sub/video.mp4", "v");
    folder.write("Elsewhere/X/video.mp4", "v");
    // In turn: one level too deep, outside the library, and directly in the library folder. The
    // folder two levels above the file is "A", "Elsewhere" and the temporary folder, not the
    // library.
    for (const auto& outside :
         {wallpapers / "A" / "sub" / "video.mp4", folder / "Elsewhere" / "X" / "video.mp4", wallpapers / "video.mp4"})
        EXPECT_EQ(store->copy(outside, small, &owners[0], [](const fs::path&) {}), std::nullopt) << outside;
    EXPECT_EQ(store->copy(video("A"), std::nullopt, &owners[0], [](const fs::path&) {}), std::nullopt);
    settle();
    EXPECT_TRUE(encoded.empty());
}

TEST_F(VideoVariantStoreFixture, StopsWhatNobodyWantsAndRestartsWhatConditionsStopped) {
    auto store = makeStore();
    std::vector<fs::path> ready;
    store->copy(video("A"), small, &owners[0], [&](const fs::path& p) { ready.push_back(p); });
    store->copy(video("B"), small, &owners[1], [&](const fs::path& p) { ready.push_back(p); });
    // Conditions turn while A is being made: its run is cancelled and it goes first again.
    store->setCanWork(false);
    settle();
    // A's task was submitted before the stop, so it still runs, finds its flag set and removes its
    // file. B was only queued and is not submitted.
    ASSERT_EQ(encoded.size(), 1u);
    EXPECT_FALSE(fs::exists(copyOf("A", small)));
    EXPECT_TRUE(ready.empty());
    store->setCanWork(true);
    settle();
    // The cancelled run of A, then A again, then B.
    ASSERT_EQ(encoded.size(), 3u);
    EXPECT_EQ(encoded[1].source, video("A"));
    EXPECT_EQ(encoded[2].source, video("B"));
    EXPECT_EQ(ready, (std::vector<fs::path>{copyOf("A", small), copyOf("B", small)}));

    // The last requester of a running job wants another copy: that run stops, the next starts.
    encoded.clear();
    ready.clear();
    store->copy(video("C"), small, &owners[2], [&](const fs::path& p) { ready.push_back(p); });
    store->copy(video("C"), smaller, &owners[2], [&](const fs::path& p) { ready.push_back(p); });
    settle();
    // The first task was already submitted when the second request replaced it, so both encodes
    // run, the first with its flag set and without a callback.
    ASSERT_EQ(encoded.size(), 2u);
    EXPECT_EQ(encoded[0].variant, small);
    EXPECT_EQ(encoded[1].variant, smaller);
    EXPECT_FALSE(fs::exists(copyOf("C", small)));
    EXPECT_EQ(ready, (std::vector<fs::path>{copyOf("C", smaller)}));

    // A released requester's queued job is dropped.
    encoded.clear();
    // With work stopped the next job stays in the queue, so release() is tested on a waiting job
    // and not on a running one.
    store->setCanWork(false);
    store->copy(video("A"), smaller, &owners[3], [](const fs::path&) {});
    store->release(&owners[3]);
    store->setCanWork(true);
    settle();
    EXPECT_TRUE(encoded.empty());
}

TEST_F(VideoVariantStoreFixture, AFailedCopyIsNeverOfferedAgainUntilForgotten) {
    testing::CaptureLogSink log;
    auto store = makeStore();
    encodeError = "can't copy";
    bool called = false;
    store->copy(video("A"), small, &owners[0], [&](const fs::path&) { called = true; });
    settle();
    EXPECT_FALSE(called);
    EXPECT_TRUE(log.contains("Couldn't make a lighter copy of " + video("A").string() +
                             " as 640x360@30.mov; playing the original: can't copy"));
    EXPECT_FALSE(fs::exists(copyOf("A", small)));
    // The folder was created for the partial file and stays behind, empty.
    EXPECT_TRUE(fs::is_empty(copyOf("A", small).parent_path()));
    encodeError.reset();
    // An encode would succeed now, so the unchanged count below shows that the store refused
    // because of the remembered failure.
    EXPECT_EQ(store->copy(video("A"), small, &owners[0], [](const fs::path&) {}), std::nullopt);
    settle();
    EXPECT_EQ(encoded.size(), 1u);

    // Too large for the capacity: refused before anything is written.
    probeAnswer = VideoVariantEncoder::Source{1920, 1080, 60, 5000000, true, 60, 128000};
    capacity = 0;
    store->copy(video("B"), small, &owners[1], [](const fs::path&) {});
    settle();
    // The count is still 1 because make() compares the estimate with the limit before it calls the
    // encode.
    EXPECT_EQ(encoded.size(), 1u);
    EXPECT_TRUE(log.contains("it would take about 15 MB, more than the 0 MB copies may take"));

    // A copy that fails to play is removed once nobody plays it, and logged once.
    capacity = 1000000000;
    probeAnswer.reset();
    store->clearFailed();
    std::optional<fs::path> made;
    store->copy(video("C"), small, &owners[2], [&](const fs::path& p) { made = p; });
    settle();
    ASSERT_TRUE(made);
    store->play(*made, &owners[2]);
    store->copyFailed(*made);
    store->copyFailed(*made);
    // One error each for A's failed encode, B's refused size and C's failed playback; the repeated
    // report of C adds none.
    EXPECT_EQ(log.messages(platform::LogLevel::error).size(), 3u);
    EXPECT_TRUE(fs::exists(*made));
    // The owner both plays and requests this copy, and either is enough to keep it, so both are
    // given up. Withdrawing the request does not trim by itself, hence the explicit call.
    store->play(std::nullopt, &owners[2]);
    store->copy(video("C"), std::nullopt, &owners[2], [](const fs::path&) {});
    store->trim();
    EXPECT_FALSE(fs::exists(*made));
    EXPECT_EQ(store->copy(video("C"), small, &owners[2], [](const fs::path&) {}), std::nullopt);

    // Forgotten failures are tried again.
    store->clearFailed();
    encoded.clear();
    store->copy(video("A"), small, &owners[0], [](const fs::path&) {});
    settle();
    EXPECT_EQ(encoded.size(), 1u);
    EXPECT_TRUE(fs::exists(copyOf("A", small)));
}

TEST_F(VideoVariantStoreFixture, TrimDropsTheOldestIdleCopiesUntilTheRestFit) {
    auto store = makeStore();
    struct Copy {
        const char* item;
        VideoVariant variant;
        time_t used;
    };
    // The times do not follow the order of the list, so a trim that went by listing order would
    // remove the wrong files.
    const Copy copies[] = {
        {"A", {640, 360, 30}, 4000}, {"A", {320, 180, 30}, 1000}, {"B", {640, 360, 30}, 3000},
        {"B", {320, 180, 24}, 2000}, {"C", {640, 360, 30}, 500},
    };
    for (const auto& c : copies) {
        fs::create_directories(copyOf(c.item, c.variant).parent_path());
        writeBytes(copyOf(c.item, c.variant), 64 * 1024);
        setUsed(copyOf(c.item, c.variant), c.used);
    }
    // Measured, not assumed to be 64 KiB, because a file system may allocate more than the length
    // of the file.
    const std::int64_t each = allocated(copyOf("A", small));
    ASSERT_GT(each, 0);
    // C's copy, the oldest, is played; it stays though the rest must shrink.
    store->play(copyOf("C", small), &owners[0]);
    // play() has just marked the copy as used now, so its old date has to be set again afterwards.
    setUsed(copyOf("C", small), 500);
    // The total starts at five times `each`. After two removals it equals the limit, which is
    // enough to stop.
    capacity = 3 * each;
    store->trim();
    // Five copies of which three may stay: the two oldest idle ones go (A 320 at 1000,
    // B 320 at 2000); C, played, stays at 500.
    EXPECT_TRUE(fs::exists(copyOf("C", small)));
    EXPECT_FALSE(fs::exists(copyOf("A", smaller)));
    EXPECT_FALSE(fs::exists(copyOf("B", VideoVariant{320, 180, 24})));
    EXPECT_TRUE(fs::exists(copyOf("B", small)));
    EXPECT_TRUE(fs::exists(copyOf("A", small)));

    // Nothing may stay: only what is in use survives, even above the bound.
    capacity = 0;
    // Asking for a copy that is already on disk protects it from trim() without playing it.
    store->copy(video("A"), small, &owners[1], [](const fs::path&) {});
    store->trim();
    EXPECT_TRUE(fs::exists(copyOf("C", small)));
    EXPECT_TRUE(fs::exists(copyOf("A", small)));
    EXPECT_FALSE(fs::exists(copyOf("B", small)));
}

TEST_F(VideoVariantStoreFixture, SweepRemovesPartialAndStrayFilesOnly) {
    auto store = makeStore();
    folder.write("Wallpapers/A/variants/640x360@30.mov", "copy");
    folder.write("Wallpapers/A/variants/640x360@30.partial-1A2B3C4D.mov", "half");
    folder.write("Wallpapers/A/variants/notes.txt", "stray");
    // A stray folder has to go together with its contents, whatever the files in it are called.
    folder.write("Wallpapers/A/variants/junk/inner.mov", "stray");
    // The name of a partial file, but in a folder that is not "variants", so sweep() must leave it
    // alone.
    folder.write("Wallpapers/B/other/640x360@30.partial-1A2B3C4D.mov", "not ours");
    store->sweep();
    EXPECT_TRUE(fs::exists(wallpapers / "A/variants/640x360@30.mov"));
    EXPECT_FALSE(fs::exists(wallpapers / "A/variants/640x360@30.partial-1A2B3C4D.mov"));
    EXPECT_FALSE(fs::exists(wallpapers / "A/variants/notes.txt"));
    EXPECT_FALSE(fs::exists(wallpapers / "A/variants/junk"));
    EXPECT_TRUE(fs::exists(wallpapers / "B/other/640x360@30.partial-1A2B3C4D.mov"));
    EXPECT_TRUE(fs::exists(video("A")));
}

TEST_F(VideoVariantStoreFixture, ProbesEachVideoOnceWhileItSucceeds) {
    auto store = makeStore();
    std::vector<std::optional<VideoVariantEncoder::Source>> answers;
    const auto record = [&](std::optional<VideoVariantEncoder::Source> s) { answers.push_back(s); };
    store->source(video("A"), record);
    // Joins the probe already under way, so one probe gives two answers.
    store->source(video("A"), record);
    settle();
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(answers, (std::vector<std::optional<VideoVariantEncoder::Source>>{std::nullopt, std::nullopt}));
    probeAnswer = VideoVariantEncoder::Source{1920, 1080, 30, 1, true, 1, 0};
    // The failed probe was not kept, so this call starts a second one.
    store->source(video("A"), record);
    settle();
    // Answered from the stored result within the call itself, so no settle() is needed before the
    // fourth answer is counted.
    store->source(video("A"), record);
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(answers.back(), probeAnswer);
    EXPECT_EQ(answers.size(), 4u);
}

// The real encoder, killed mid-copy: what it leaves is never taken for a copy, the next
// sweep removes it, and the store then makes the copy whole.
TEST(VideoVariantStoreKilledEncode, LeavesNothingThatIsLaterUsed) {
    testing::TemporaryFolder folder;
    const auto wallpapers = folder / "Wallpapers";
    const auto item = wallpapers / "ITEM";
    const auto video = item / "video.mp4";
    // The child calls the encoder directly, without the step in the store that would create this
    // folder.
    fs::create_directories(item / "variants");
    ASSERT_TRUE(testing::runFFmpeg({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=4",
                                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", video.string()}));
    const VideoVariant variant{320, 180, 30};
    // Follows the store's own pattern for partial names, so sweep() meets what an interrupted run
    // would leave.
    const auto partial = item / "variants" / "320x180@30.partial-0BADF00D.mov";

    // Forked before the worker pool exists, since a child process has only the thread that called
    // fork().
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<bool> never{false};
        try {
            VideoVariantEncoder::encode(video, partial, variant.width, variant.height, variant.framesPerSecond, 200000,
                                        never);
        } catch (...) {
        }
        // Skips exit handlers and the flushing of streams, so the child does not repeat the test
        // program's buffered output.
        _exit(0);
    }
    // Killed once the copy has started to fill its file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Allocated blocks show that writing has begun; the deadline ends the wait if it does not.
    while (allocated(partial) < 8192 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Signalling a child that has exited but has not been waited for still succeeds, so only its
    // status tells whether the kill came in time.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the encode ended before it was killed";
    ASSERT_TRUE(fs::exists(partial));

    testing::ManualLoop loop;
    platform::WorkerPool workers(1);
    // No callbacks are passed, so the real encoder, probe and capacity are used.
    VideoVariantStore store(wallpapers, {loop, workers, workers});
    int owner = 0;
    std::optional<fs::path> made;
    EXPECT_EQ(store.copy(video, variant, &owner, [&](const fs::path& p) { made = p; }), std::nullopt);
    // The job that was just started is flagged and put back first in line, so it is still there to
    // be made when work is allowed again.
    store.setCanWork(false);
    store.sweep();
    EXPECT_FALSE(fs::exists(partial));
    store.setCanWork(true);
    // The result is posted from a real thread, so the loop has to be kept running until the
    // callback has set `made`.
    ASSERT_TRUE(loop.runUntil([&] { return made.has_value(); }, std::chrono::seconds(120)));
    EXPECT_EQ(*made, item / "variants" / "320x180@30.mov");
    const auto probed = VideoVariantEncoder::probe(*made);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->width, 320);
    EXPECT_EQ(probed->height, 180);
    EXPECT_NEAR(probed->duration, 4, 0.5);
    // Only the finished copy is left: the killed child's file was swept, and a cancelled run
    // removes its own.
    EXPECT_EQ(std::distance(fs::directory_iterator(item / "variants"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vorlith
