#include "app/shell/Application.h"

#include "app/model/services/FakeServiceFactory.h"
#include "core/models/LibraryStore.h"
#include "core/models/SettingsStore.h"
#include "platform/calendar/FakeCalendar.h"
#include "platform/defaults/FakeUserDefaults.h"
#include "platform/system/AppNapPrevention.h"
#include "platform/system/FakeLaunchAtLogin.h"
#include "testing/CaptureLogSink.h"
#include "testing/KilledWrite.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

class ApplicationTest : public ::testing::Test {
protected:
    // One image item with its file in place, written to library.json.
    void addItemToLibrary() {
        WallpaperItem item;
        item.id = Uuid::random();
        item.name = "Still";
        item.kind = WallpaperKind::image;
        item.entryPath = "still.png";
        std::filesystem::create_directories(paths.itemDirectory(item.id));
        std::ofstream(paths.itemDirectory(item.id) / *item.entryPath) << "x";
        auto bytes = LibraryStore::encode(std::vector<WallpaperItem>{item});
        std::ofstream(paths.libraryFile(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    Application& make() {
        std::filesystem::create_directories(paths.root);
        AppModel::Environment environment{
            .scheduler = loop,
            .services = services,
            .defaults = defaults,
            .readDisplays = [] { return std::vector<DisplayInfo>(); },
            .calendar = [] { return std::make_shared<platform::FakeCalendar>(); },
            .appVersion = std::string("1.0.0"),
            .build = "1",
            .launchAtLogin = &launchAtLogin,
            .relauncher = &relauncher,
            .appNapPrevention = &appNap,
            .workers = &workers,
            .readModifierFlags = [] { return AppModel::ModifierFlags(0); },
            .observeScreenChanges = nullptr,
        };
        application = std::make_unique<Application>(paths, environment);
        application->onTerminate = [this] { ++terminations; };
        return *application;
    }

    testing::TemporaryFolder folder;
    AppPaths paths{folder / "Vorlith"};
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::FakeServiceFactory services;
    testing::FakeUserDefaults defaults;
    platform::FakeLaunchAtLogin launchAtLogin;
    platform::FakeRelauncher relauncher;
    platform::NoAppNapPrevention appNap;
    int terminations = 0;
    std::unique_ptr<Application> application;
};

TEST_F(ApplicationTest, LaunchStartsTheModelOnceAndSaysWhenTheLibraryIsEmpty) {
    testing::CaptureLogSink log;
    Application& app = make();
    EXPECT_EQ(services.systemMonitor->starts, 0) << "nothing runs before launch";
    app.launch();
    app.launch();
    EXPECT_EQ(services.systemMonitor->starts, 1);
    EXPECT_TRUE(appNap.isHeld());
    EXPECT_TRUE(log.contains("The library is empty"));
}

TEST_F(ApplicationTest, ALibraryWithItemsIsNotReportedEmpty) {
    std::filesystem::create_directories(paths.root);
    addItemToLibrary();
    testing::CaptureLogSink log;
    make().launch();
    EXPECT_EQ(application->model().items->size(), 1U);
    EXPECT_FALSE(log.contains("The library is empty"));
}

TEST_F(ApplicationTest, AStartRemovesWhatASaveCutOffByACrashLeft) {
    std::filesystem::create_directories(paths.root);
    addItemToLibrary();
    const std::string leftover = testing::killedAtomicWrite(paths.root, "library.json");
    folder.write("Vorlith/.library.json.tmp-notours", "someone's");
    make().launch();
    EXPECT_FALSE(std::filesystem::exists(paths.root / leftover));
    EXPECT_TRUE(std::filesystem::exists(paths.root / ".library.json.tmp-notours"));
    EXPECT_EQ(application->model().items->size(), 1u);
}

TEST_F(ApplicationTest, AQuitTearsTheModelDownOnceThenEndsTheLoop) {
    Application& app = make();
    app.launch();
    app.requestQuit();
    EXPECT_TRUE(app.hasTornDown());
    EXPECT_EQ(services.systemWallpaper->restores, 1);
    EXPECT_EQ(services.manager->tearDowns, 1);
    EXPECT_EQ(terminations, 1);
    app.requestQuit();
    EXPECT_EQ(services.manager->tearDowns, 1);
    EXPECT_EQ(terminations, 1);
}

TEST_F(ApplicationTest, AQuitWritesTheSettingsChangeThatWaitedForItsDelayedSave) {
    Application& app = make();
    app.launch();
    app.model().setVolume(0.25, "display-7");
    SettingsStore before(paths);
    before.load();
    EXPECT_EQ(before.settings().displays.count("display-7"), 0U) << "a volume change waits before it is saved";
    app.requestQuit();
    SettingsStore after(paths);
    after.load();
    ASSERT_EQ(after.settings().displays.count("display-7"), 1U);
    EXPECT_EQ(after.settings().displays.at("display-7").volume, 0.25);
}

TEST_F(ApplicationTest, AQuitWaitsForDeferredWorkAndGoesAheadWhenItIsDone) {
    Application& app = make();
    std::function<void()> ready;
    app.quitDeferral = [&](std::function<void()> done) { ready = std::move(done); };
    app.launch();
    app.requestQuit();
    loop.advance(5s);
    EXPECT_TRUE(app.isQuitting());
    EXPECT_FALSE(app.hasTornDown());
    EXPECT_EQ(terminations, 0);
    ASSERT_TRUE(ready);
    ready();
    EXPECT_TRUE(app.hasTornDown());
    EXPECT_EQ(terminations, 1);
    loop.advance(Application::kQuitWaitLimit);
    ready();
    EXPECT_EQ(services.manager->tearDowns, 1);
    EXPECT_EQ(terminations, 1);
}

TEST_F(ApplicationTest, AQuitGoesAheadAfterThirtySecondsWhenTheDeferredWorkNeverEnds) {
    testing::CaptureLogSink log;
    Application& app = make();
    std::function<void()> ready;
    app.quitDeferral = [&](std::function<void()> done) { ready = std::move(done); };
    app.launch();
    app.requestQuit();
    loop.advance(Application::kQuitWaitLimit - 1s);
    EXPECT_FALSE(app.hasTornDown());
    loop.advance(1s);
    EXPECT_TRUE(app.hasTornDown());
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(log.contains("without waiting further"));
    ready();
    EXPECT_EQ(services.manager->tearDowns, 1);
}

TEST_F(ApplicationTest, ADeferralThatAnswersAfterTheApplicationIsGoneDoesNothing) {
    Application& app = make();
    std::function<void()> ready;
    app.quitDeferral = [&](std::function<void()> done) { ready = std::move(done); };
    app.requestQuit();
    application.reset();
    ready();
    loop.advance(Application::kQuitWaitLimit);
    EXPECT_EQ(terminations, 0);
}

TEST_F(ApplicationTest, TheModelsRelaunchQuitsThroughTheSameRoad) {
    Application& app = make();
    app.launch();
    app.model().relaunch();
    EXPECT_EQ(relauncher.launches, 1);
    EXPECT_TRUE(app.hasTornDown());
    EXPECT_EQ(services.systemWallpaper->restores, 1);
    EXPECT_EQ(terminations, 1);
}

}  // namespace
}  // namespace vorlith
