/*
 * Drives a real `ImportService` and `LibraryStore` over temporary folders, with a main loop and
 * workers that advance only when a test says so. Building the service hands the staging clean-up
 * to the workers, and the end of that work reaches the service as a task in the loop, so a test
 * runs `workers` first and `loop` second before it expects an entry to start. The runner is a fake
 * that stores each entry's `done` callback: an entry counts as running until the test calls it,
 * which lets a test act on queued, running and ended jobs in turn. The last part checks the static
 * image probes on bytes assembled in memory.
 */
#include "core/import/ImportService.h"

#include "core/models/LibraryStore.h"
#include "platform/i18n/Localization.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vorlith {
namespace {

using State = ImportJobState;

// Records the entries the worker hands over; the test ends each one.
class FakeEntryRunner final : public ImportEntryRunner {
public:
    struct Running {
        QueuedFile entry;
        std::shared_ptr<ImportTask> task;
        std::function<void()> done;
    };
    // Returns without calling `done`, so the worker sees the entry as still running. The entry is
    // copied because it arrives by reference and is inspected later.
    void run(ImportService&, const QueuedFile& entry, std::shared_ptr<ImportTask> task,
             std::function<void()> done) override {
        started.push_back(Running{entry, std::move(task), std::move(done)});
    }
    std::vector<Running> started;
};

class ImportServiceTest : public ::testing::Test {
protected:
    // Failure texts are compared with Chinese literals, so the language has to be set before an
    // import creates one. This body runs after the members, the service included, have been built.
    ImportServiceTest() { Localization::setLanguage(Language::chinese); }

    // Each file gets the same text, so the different kinds the tests expect can only come from the
    // names.
    std::filesystem::path file(const char* name) { return folder.write(name, "content"); }
    // Lets the staging clean-up end and the worker take its first entry.
    void settle() {
        // Workers go first: the clean-up's completion is posted to the loop only once its work has
        // ended. The other way round, the completion would still be waiting in the loop on return.
        workers.runAll();
        loop.runUntilIdle();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& job : service.jobs().get()) result.push_back(job.displayName);
        return result;
    }

    testing::TemporaryFolder folder;
    AppPaths paths{folder / "data"};
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    LibraryStore library{paths, loop.clock()};
    FakeEntryRunner runner;
    // Declared last so that it is destroyed first: it holds references to the library, loop,
    // workers and runner above.
    ImportService service{library, paths, loop, workers, runner};
};

TEST_F(ImportServiceTest, QueuesFilesInOrderAndFailsUnsupportedOnesInPlace) {
    const auto a = file("a.mp4");
    const auto notes = file("notes.txt");
    const auto c = file("c.PNG");
    service.importFiles({a, notes, c, a});
    const auto& jobs = service.jobs().get();
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.mp4", "notes.txt", "c.PNG", "a.mp4"}));
    EXPECT_EQ(jobs[0].state, State::queued());
    EXPECT_EQ(jobs[1].state, State::failed("不支持的文件类型：.txt"));
    EXPECT_NE(jobs[0].id, jobs[3].id);  // the same file twice is two jobs
    // The refused file has a job but no entry, so the queue holds a.mp4, c.PNG, a.mp4, and queue
    // index 1 belongs to job index 2.
    ASSERT_EQ(service.queue().size(), 3u);
    EXPECT_EQ(service.queue()[1].kind, ImportKind::image);
    // The run is counted when the files are handed in, although the worker is still held up by the
    // clean-up.
    EXPECT_EQ(service.runs(), 1);

    // Nothing runs before the staging clean-up has ended.
    loop.runUntilIdle();
    EXPECT_TRUE(runner.started.empty());
    settle();
    ASSERT_EQ(runner.started.size(), 1u);
    EXPECT_EQ(runner.started[0].entry.id, jobs[0].id);

    // Files handed in meanwhile join the same worker.
    service.importFiles({file("d.webm")});
    EXPECT_EQ(service.runs(), 1);
    // Four entries are due: the three queued first and d.webm. Before each `done` exactly index +
    // 1 have started, so an entry that starts early or not at all fails here; the fourth `done`
    // leaves the queue empty and the worker stops.
    for (std::size_t index = 0; index < 4; ++index) {
        ASSERT_EQ(runner.started.size(), index + 1);
        runner.started[index].done();
        loop.runUntilIdle();
    }
    EXPECT_EQ(runner.started.back().entry.kind, ImportKind::videoNeedsTranscode);
    EXPECT_FALSE(service.workerRunning());
}

// A typed path that leads nowhere (a number, a name misspelt) says so, not that its "type"
// is unsupported; a broken link is the same.
TEST_F(ImportServiceTest, APathThatLeadsNowhereFailsSayingThereIsNothingThere) {
    const auto gone = folder / "100000";
    const auto dangling = folder / "link.mp4";
    // The link itself exists and its name ends in .mp4, so a check of the name, or of the link
    // without following it, would let it into the queue.
    std::filesystem::create_symlink(folder / "missing.mp4", dangling);
    service.importFiles({gone, dangling});
    const auto& jobs = service.jobs().get();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(names(), (std::vector<std::string>{"100000", "link.mp4"}));
    EXPECT_EQ(jobs[0].state, State::failed("没有这个文件或文件夹：" + gone.string()));
    EXPECT_EQ(jobs[1].state, State::failed("没有这个文件或文件夹：" + dangling.string()));
    EXPECT_TRUE(service.queue().empty());
}

TEST_F(ImportServiceTest, AnEmptyDropStartsAWorkerThatEndsAtOnce) {
    service.importFiles({});
    EXPECT_EQ(service.runs(), 1);
    settle();
    EXPECT_FALSE(service.workerRunning());
    EXPECT_TRUE(service.jobs().get().empty());
    // The first worker has stopped, so this call starts and counts a second one, unlike an import
    // made while a worker is running.
    service.importFiles({});
    EXPECT_EQ(service.runs(), 2);
}

TEST_F(ImportServiceTest, CancelRemovesQueuedJobsAndAsksRunningOnesToStop) {
    service.importFiles({file("a.mp4"), file("b.mp4"), file("c.mp4")});
    settle();
    // A copy, because cancelling shrinks the live list while the ids are still looked up by their
    // first positions. At this point a.mp4 is running and the other two are queued.
    const auto jobs = service.jobs().get();
    std::vector<std::string> closedBatches;
    service.onBatchEntryCancelled = [&](const Uuid&, const Uuid&, const std::string& reason) {
        closedBatches.push_back(reason);
    };

    service.cancel(jobs[1].id);  // queued
    EXPECT_EQ(names(), (std::vector<std::string>{"a.mp4", "c.mp4"}));
    EXPECT_EQ(service.queue().size(), 1u);
    EXPECT_TRUE(closedBatches.empty());  // not a workshop entry

    service.cancel(jobs[0].id);  // running: the job stays until its work stops
    ASSERT_EQ(runner.started.size(), 1u);
    EXPECT_TRUE(runner.started[0].task->isCancelled());
    EXPECT_EQ(service.jobs().get().size(), 2u);
    // The test plays the part of the running step here: it removes the job, then reports the end.
    // Only `done` lets the worker go on, and with b.mp4 gone from the queue the next entry is
    // c.mp4.
    service.removeJob(jobs[0].id);
    runner.started[0].done();
    loop.runUntilIdle();
    ASSERT_EQ(runner.started.size(), 2u);
    EXPECT_EQ(runner.started[1].entry.id, jobs[2].id);

    service.setState(jobs[2].id, State::transcoding(0.5));
    EXPECT_EQ(service.jobs().get().back().state, State::transcoding(0.5));

    // Once its work has ended, a failed job and unknown ids are left alone.
    service.setState(jobs[2].id, State::failed("broken"));
    runner.started[1].done();
    loop.runUntilIdle();
    const auto before = service.jobs().get();
    service.cancel(jobs[2].id);
    service.cancel(Uuid::random());
    service.setState(Uuid::random(), State::copying());
    EXPECT_EQ(service.jobs().get(), before);
    // The task of an entry that has ended must be out of reach of a later `cancel` with the same
    // job id.
    EXPECT_FALSE(runner.started[1].task->isCancelled());
}

TEST_F(ImportServiceTest, DismissRemovesOnlyEndedJobsAndFinishedJobsLeaveAfterTheirLifetime) {
    service.importFiles({file("a.mp4"), file("b.mp4"), file("x.doc")});
    settle();
    const auto jobs = service.jobs().get();
    service.dismiss(jobs[0].id);  // working
    service.dismiss(jobs[1].id);  // queued
    EXPECT_EQ(service.jobs().get().size(), 3u);
    service.dismiss(jobs[2].id);  // failed
    EXPECT_EQ(service.jobs().get().size(), 2u);

    // Only the job's state changes: `done` is not called, so the worker stays on a.mp4 and b.mp4
    // remains queued.
    service.finish(jobs[0].id);
    EXPECT_EQ(service.jobs().get()[0].state, State::finished());
    // The lifetime is 1500 ms: after 1499 both jobs are still listed, and the one millisecond that
    // follows brings the removal.
    loop.advance(std::chrono::milliseconds(1499));
    EXPECT_EQ(service.jobs().get().size(), 2u);
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(names(), (std::vector<std::string>{"b.mp4"}));

    // Dismissed early, the later removal finds nothing and touches nothing else.
    service.finish(jobs[1].id);
    service.dismiss(jobs[1].id);
    EXPECT_TRUE(service.jobs().get().empty());
    loop.advance(std::chrono::seconds(2));
    EXPECT_TRUE(service.jobs().get().empty());
}

TEST_F(ImportServiceTest, CancelAllEmptiesTheQueueAndStopsRunningWork) {
    service.importFiles({file("a.mp4"), file("b.mp4")});
    settle();
    bool stopped = false;
    // Registered before the request, so it has to run from within `cancelAll`, with no turn of the
    // loop in between.
    runner.started[0].task->onCancel([&] { stopped = true; });
    service.cancelAll();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(service.queue().empty());
    EXPECT_EQ(service.jobs().get().size(), 2u);  // jobs stay as they were
}

TEST_F(ImportServiceTest, AnnouncesEachNewJob) {
    std::vector<std::size_t> sizes;
    auto token = service.observeJobs([&](const std::vector<ImportJob>& jobs) { sizes.push_back(jobs.size()); });
    service.importFiles({file("a.mp4"), file("b.txt")});
    // One announcement per job, the refused b.txt included, and none on subscribing: a call at
    // that point would put a 0 in front.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2}));
}

TEST(ImportServiceCleanupTest, EmptiesTheStagingFolderIncludingLockedFolders) {
    testing::TemporaryFolder folder;
    AppPaths paths{folder / "data"};
    // At 0500 `locked` can be listed but gives up no entry, and at 0 `inner` cannot even be
    // listed, so an ordinary user must get owner permissions back on both before the tree can go.
    const auto locked = paths.stagingDirectory() / "ABC" / "locked";
    std::filesystem::create_directories(locked / "inner");
    std::filesystem::create_directories(folder / "outside");
    std::filesystem::create_directory_symlink(folder / "outside", paths.stagingDirectory() / "ABC" / "link");
    ::chmod((folder / "outside").c_str(), 0500);
    ::chmod((locked / "inner").c_str(), 0);
    ::chmod(locked.c_str(), 0500);
    folder.write("data/Staging/.hidden", "x");

    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    LibraryStore library{paths, loop.clock()};
    FakeEntryRunner runner;
    ImportService service{library, paths, loop, workers, runner};
    workers.runAll();
    loop.runUntilIdle();
    // The folder itself has to survive, since `is_empty` throws for a path that does not exist.
    EXPECT_TRUE(std::filesystem::is_empty(paths.stagingDirectory()));
    // The link's target was neither followed nor changed.
    struct stat info {};
    ASSERT_EQ(::stat((folder / "outside").c_str(), &info), 0);
    // Restoring owner permissions through the link would have turned 0500 into 0700.
    EXPECT_EQ(info.st_mode & 0777, 0500u);
    ::chmod((folder / "outside").c_str(), 0700);
}

TEST(ImportServiceCleanupTest, AMissingStagingFolderIsNoError) {
    testing::TemporaryFolder folder;
    AppPaths paths{folder / "nowhere"};
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    LibraryStore library{paths, loop.clock()};
    FakeEntryRunner runner;
    ImportService service{library, paths, loop, workers, runner};
    service.importFiles({folder.write("a.mp4", "x")});
    workers.runAll();
    loop.runUntilIdle();
    // The worker waits for the clean-up, so a started entry shows that the clean-up reported its
    // end here too.
    EXPECT_EQ(runner.started.size(), 1u);
}

// Files handed in in the main-loop turn in which the clean-up's completion was posted: the
// completion and the worker's own start must not each take an entry.
TEST(ImportServiceCleanupTest, FilesHandedInAsTheCleanUpEndsRunOneAtATime) {
    testing::TemporaryFolder folder;
    AppPaths paths{folder / "data"};
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    LibraryStore library{paths, loop.clock()};
    FakeEntryRunner runner;
    ImportService service{library, paths, loop, workers, runner};
    workers.runAll();  // the clean-up has ended; its completion waits in the loop
    service.importFiles({folder.write("a.mp4", "x"), folder.write("b.mp4", "x")});
    loop.runUntilIdle();
    ASSERT_EQ(runner.started.size(), 1u);
    EXPECT_TRUE(service.workerRunning());
    // One started and one queued; if both had taken an entry, two would have started and the queue
    // would be empty.
    EXPECT_EQ(service.queue().size(), 1u);

    runner.started[0].done();
    loop.runUntilIdle();
    ASSERT_EQ(runner.started.size(), 2u);
    EXPECT_TRUE(service.workerRunning());
    runner.started[1].done();
    loop.runUntilIdle();
    EXPECT_FALSE(service.workerRunning());
    EXPECT_EQ(service.runs(), 1);
}

// GIF and APNG bytes of a given frame count, built by hand.
std::string gifBytes(int frames) {
    std::string bytes = "GIF89a";
    // The explicit lengths matter: built from the bare literal, the string would end at the first
    // zero byte, here after one character. Each frame adds 8 + 10 + 5 = 23 bytes, so three frames
    // give 20 + 69 = 89 bytes.
    bytes += std::string("\x02\x00\x02\x00\x80\x00\x00", 7);
    bytes += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    for (int frame = 0; frame < frames; ++frame) {
        bytes += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);
        bytes += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
        bytes += std::string("\x02\x02\x4C\x01\x00", 5);
    }
    return bytes + "\x3B";
}

// `sideHigh` is the second-lowest byte of both width and height, above a low byte of 2: 0 gives 2
// x 2, and 0xFF gives 0xFF02 = 65282 a side.
std::string apngBytes(std::uint8_t frames, std::uint8_t sideHigh = 0) {
    std::string bytes("\x89PNG\r\n\x1A\n", 8);
    bytes += std::string("\x00\x00\x00\x0DIHDR", 8);
    bytes += std::string{'\0',
                         '\0',
                         static_cast<char>(sideHigh),
                         '\x02',
                         '\0',
                         '\0',
                         static_cast<char>(sideHigh),
                         '\x02',
                         '\x08',
                         '\x06',
                         '\0',
                         '\0',
                         '\0'};
    // Zeros stand where the chunk's checksum belongs, so the probes can accept these files only as
    // long as they do not verify it.
    bytes += std::string(4, '\0');
    // With 0 frames the acTL chunk is left out altogether, which is a plain PNG; with 1 it is
    // present and announces a single frame.
    if (frames > 0) {
        // The literal is split because a hex escape swallows every hex digit after it: unsplit,
        // the `a` and `c` of acTL would become part of `\x08`.
        bytes += std::string(
            "\x00\x00\x00\x08"
            "acTL",
            8);
        bytes += std::string{'\0', '\0', '\0', static_cast<char>(frames), '\0', '\0', '\0', '\0'};
        bytes += std::string(4, '\0');
    }
    // The IDAT chunk is empty, so a positive answer for such a file can rest on its header alone.
    bytes += std::string("\x00\x00\x00\x00IDAT\x00\x00\x00\x00", 12);
    return bytes;
}

TEST(ImportServiceContentTest, AnimatedImagesAreTwoFramesOrMoreByContent) {
    testing::TemporaryFolder folder;
    struct Case {
        const char* name;
        std::string bytes;
        bool animated;
    };
    // The name decides whether a file is looked into, and the content decides the answer. huge.png
    // announces 5 frames, so only its size, some 4.26 billion pixels, makes it false.
    const std::vector<Case> cases = {
        {"gif-named.png", gifBytes(3), true},  // its content is GIF
        {"one-frame.png", gifBytes(1), false},
        {"anim.gif", gifBytes(3), false},  // .gif is never asked about
        {"anim.PNG", apngBytes(2), true},
        {"single.png", apngBytes(1), false},
        {"still.png", apngBytes(0), false},
        {"huge.png", apngBytes(5, 0xFF), false},  // 65282 x 65282 claimed in a few bytes
        {"text.webp", "not an image", false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(ImportService::isAnimatedImage(folder.write(testCase.name, testCase.bytes)), testCase.animated)
            << testCase.name;
    }
    // These read the files the loop above has written, so the names must match the table.
    EXPECT_TRUE(ImportService::canDecodeImage(folder / "single.png"));
    EXPECT_FALSE(ImportService::canDecodeImage(folder / "huge.png"));
    EXPECT_FALSE(ImportService::canDecodeImage(folder / "text.webp"));
    EXPECT_FALSE(ImportService::isAnimatedImage(folder / "missing.png"));
}

}  // namespace
}  // namespace vorlith
