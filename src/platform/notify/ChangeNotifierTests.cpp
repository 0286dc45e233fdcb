#include "platform/notify/ChangeNotifier.h"

#include "platform/files/AtomicFile.h"
#include "platform/notify/FakeChangeNotifier.h"
#include "platform/notify/FileChangeNotifier.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vorlith::platform {
namespace {

using testing::ManualLoop;
using testing::TemporaryFolder;

constexpr std::string_view kName = "com.vorlith.Vorlith.wallpaperExtension.changed";

TEST(NotificationName, AcceptsOnlyPlainFileNames) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {std::string(kName), true},
        {"a", true},
        {"with-dash_and.dots", true},
        {std::string(200, 'x'), true},
        {"", false},
        {".", false},
        {"..", false},
        {"../escape", false},
        {"a/b", false},
        {"space here", false},
        {std::string("nul\0byte", 8), false},
        {"\xC3\xA9", false},
        {std::string(201, 'x'), false},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(isValidNotificationName(entry.name), entry.valid) << entry.name;
        if (!entry.valid) {
            EXPECT_THROW(checkNotificationName(entry.name), ChangeNotifierError) << entry.name;
        }
    }
}

// The two implementations are driven the same way: deliveries arrive through the loop,
// from the reader thread for the file notifier, so the suite waits with `runUntil`.
struct FileNotifierFactory {
    static std::unique_ptr<ChangeNotifier> make(const TemporaryFolder& folder, ManualLoop& loop) {
        return std::make_unique<FileChangeNotifier>(folder / "WallpaperExtension", loop);
    }
};

struct FakeNotifierFactory {
    static std::unique_ptr<ChangeNotifier> make(const TemporaryFolder&, ManualLoop& loop) {
        return std::make_unique<FakeChangeNotifier>(loop);
    }
};

template <typename Factory>
class ChangeNotifierContract : public ::testing::Test {
protected:
    TemporaryFolder folder;
    ManualLoop loop;
    std::unique_ptr<ChangeNotifier> notifier = Factory::make(folder, loop);

    bool waitFor(const int& count, int expected) {
        return loop.runUntil([&] { return count >= expected; });
    }
};

using Implementations = ::testing::Types<FileNotifierFactory, FakeNotifierFactory>;
TYPED_TEST_SUITE(ChangeNotifierContract, Implementations);

TYPED_TEST(ChangeNotifierContract, DeliversLaterPostsOnTheLoopOnly) {
    int calls = 0;
    auto observation = this->notifier->observe(kName, [&] { ++calls; });
    this->notifier->post(kName);
    EXPECT_EQ(calls, 0) << "never delivered inside post";
    ASSERT_TRUE(this->waitFor(calls, 1));
    EXPECT_EQ(calls, 1);

    this->notifier->post(kName);
    ASSERT_TRUE(this->waitFor(calls, 2));
    this->loop.runUntilIdle();
    EXPECT_EQ(calls, 2);
}

TYPED_TEST(ChangeNotifierContract, IgnoresOtherNames) {
    int calls = 0;
    int otherCalls = 0;
    auto observation = this->notifier->observe(kName, [&] { ++calls; });
    auto otherObservation = this->notifier->observe("other.name", [&] { ++otherCalls; });
    this->notifier->post("other.name");
    ASSERT_TRUE(this->waitFor(otherCalls, 1));
    this->notifier->post(kName);
    ASSERT_TRUE(this->waitFor(calls, 1));
    this->loop.runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(otherCalls, 1);
}

TYPED_TEST(ChangeNotifierContract, CancelledObservationHearsNothingMore) {
    int calls = 0;
    auto observation = this->notifier->observe(kName, [&] { ++calls; });
    this->notifier->post(kName);
    observation.cancel();
    EXPECT_FALSE(observation.isActive());
    this->loop.runUntilIdle();
    EXPECT_EQ(calls, 0);

    // A second observer is not disturbed by the first one's end.
    int laterCalls = 0;
    {
        auto later = this->notifier->observe(kName, [&] { ++laterCalls; });
        this->notifier->post(kName);
        ASSERT_TRUE(this->waitFor(laterCalls, 1));
    }
    this->notifier->post(kName);
    this->loop.runUntilIdle();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(laterCalls, 1);
}

TYPED_TEST(ChangeNotifierContract, ObservationMayEndFromItsOwnCallback) {
    int calls = 0;
    ChangeObservation observation;
    observation = this->notifier->observe(kName, [&] {
        ++calls;
        observation.cancel();
    });
    this->notifier->post(kName);
    ASSERT_TRUE(this->waitFor(calls, 1));
    this->notifier->post(kName);
    this->loop.runUntilIdle();
    EXPECT_EQ(calls, 1);
}

TYPED_TEST(ChangeNotifierContract, RefusesInvalidNames) {
    EXPECT_THROW(this->notifier->post("../manifest.json"), ChangeNotifierError);
    EXPECT_THROW((void)this->notifier->observe("", [] {}), ChangeNotifierError);
}

TEST(FileChangeNotifier, ReachesAnotherInstanceOnTheSameFolder) {
    // Two notifiers on one folder stand for the application and the extension.
    TemporaryFolder folder;
    ManualLoop loop;
    FileChangeNotifier application(folder / "shared" / "WallpaperExtension", loop);
    FileChangeNotifier extension(folder / "shared" / "WallpaperExtension", loop);

    application.post(kName);  // before anyone listens: never delivered
    int calls = 0;
    auto observation = extension.observe(kName, [&] { ++calls; });
    application.post(kName);
    ASSERT_TRUE(loop.runUntil([&] { return calls >= 1; }));
    loop.runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "shared" / "WallpaperExtension" / std::string(kName)));
}

TEST(FileChangeNotifier, ReportsAFolderThatCannotExist) {
    TemporaryFolder folder;
    ManualLoop loop;
    folder.write("blocker", "a file where the folder should be");
    FileChangeNotifier notifier(folder / "blocker" / "WallpaperExtension", loop);
    EXPECT_THROW(notifier.post(kName), FileError);
    EXPECT_THROW((void)notifier.observe(kName, [] {}), FileError);
}

TEST(FileChangeNotifier, ReportsAStampThatCannotBeWritten) {
    TemporaryFolder folder;
    ManualLoop loop;
    std::filesystem::create_directories(folder / "WallpaperExtension" / std::string(kName));
    FileChangeNotifier notifier(folder / "WallpaperExtension", loop);
    EXPECT_THROW(notifier.post(kName), FileError);
}

TEST(FakeChangeNotifier, RecordsPostsAndFailsOnRequest) {
    ManualLoop loop;
    FakeChangeNotifier notifier(loop);
    int calls = 0;
    {
        auto observation = notifier.observe(kName, [&] { ++calls; });
        EXPECT_EQ(notifier.observerCount(kName), 1u);
        notifier.post(kName);
        notifier.setPostFailure("no bus");
        EXPECT_THROW(notifier.post(kName), ChangeNotifierError);
        loop.runUntilIdle();
    }
    EXPECT_EQ(notifier.observerCount(kName), 0u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(notifier.postCount(kName), 1u);
}

}  // namespace
}  // namespace vorlith::platform
