/*
 * Runs the wallpaper sync against a desktop kept in a file under a temporary folder, so what it
 * sets can be read back through a backend built separately. The first two tests show a user
 * picture with options, build a sync over the same folder, pass it playbacks through update() and
 * drain the loop and workers with run(). The desktop and the sync's record both live under that
 * folder, so a second instance stands for the next start of the application, even after a child
 * process died inside a set. The last test checks which backend the environment variable selects.
 */
#include "app/systemwallpaper/SystemWallpaperSync.h"

#include "app/systemwallpaper/SessionDesktopImageBackend.h"
#include "app/systemwallpaper/SystemWallpaperTestSupport.h"
#include "platform/desktop/DesktopImagePlacement.h"
#include "platform/desktop/FileDesktopImageBackend.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

// The simulated system's desktop under a folder, seen by a sync as the application sets it
// up, in this process or in a child that dies inside a set.
struct SyncOnTheSimulatedDesktop {
    SyncOnTheSimulatedDesktop(const std::filesystem::path& systemRoot, bool diesAfterSet) : root(systemRoot) {
        std::shared_ptr<platform::DesktopImageBackend> backend = desktop();
        // The wrapper passes the set on to the file backend before the process dies, so the still
        // is on the desktop while the sync never gets to record it.
        if (diesAfterSet) backend = std::make_shared<testing::DyingAfterSet>(backend);
        sync = std::make_unique<SystemWallpaperSync>(SystemWallpaperSync::Setup{
            .paths = AppPaths(systemRoot / "data"),
            .backend = backend,
            .captureFrame =
                [](const std::string&, std::function<void(std::optional<DisplayFrame>)> done) {
                    done(DisplayFrame{testing::syncFrame(16, 9), false});
                },
            .captureRetryDelays = {30s, 90s},
            .powerOffWindow = 60s,
            .scheduler = loop,
            .workers = workers,
        });
    }
    // Each call builds a new backend over the same file, so a read through it does not depend on
    // what the sync's own backend remembers.
    std::shared_ptr<platform::FileDesktopImageBackend> desktop() const {
        return std::make_shared<platform::FileDesktopImageBackend>(platform::FileDesktopImageBackend::Setup{
            .file = platform::FileDesktopImageBackend::standardFile(root),
            .hasScreen = [](std::uint32_t number) { return number == 1; },
            .currentSpace = [] { return std::string("Space-1"); },
        });
    }
    void run() { testing::settle(loop, workers); }

    std::filesystem::path root;
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    // Declared last and so destroyed first, before the loop and the workers it was set up with.
    std::unique_ptr<SystemWallpaperSync> sync;
};

class SimulatedDesktopFixture : public ::testing::Test {
protected:
    SimulatedDesktopFixture() {
        folder.write("pictures/user.jpg", "u");
        userOptions = platform::options(platform::DesktopImagePlacement::centered);
        userOptions[platform::desktopImageFillColorKey] = platform::DesktopColor{0.2, 0.4, 0.6, 1};
        // A string under a key unrelated to placement or colour: the whole map is compared after
        // the restore, so this entry has to come back too.
        userOptions["gnome.picture-options"] = std::string("wallpaper");
    }
    void showUserPicture() {
        // The temporary lives until the end of the statement and its sync is never started; the
        // picture outlives it in the file.
        SyncOnTheSimulatedDesktop(folder.path(), false)
            .desktop()
            ->setDesktopImageURL(user(), desktopDisplay, userOptions);
    }
    std::filesystem::path user() const { return folder / "pictures/user.jpg"; }

    testing::TemporaryFolder folder;
    platform::DesktopImageOptions userOptions;
    const DisplayInfo display = testing::syncDisplay("A", 1);
    const platform::DesktopDisplay desktopDisplay{"A", 1, ""};
    const std::vector<DisplayPlayback> playbacks{testing::syncPlayback(display, 1)};
};

TEST_F(SimulatedDesktopFixture, SetsAStillThenGivesTheUsersPictureBackExactly) {
    showUserPicture();
    SyncOnTheSimulatedDesktop simulated(folder.path(), false);
    simulated.sync->start();
    simulated.sync->update(playbacks, true, false);
    simulated.run();

    // What the file says is what a second reader of the desktop sees.
    auto desktop = simulated.desktop();
    const auto still = desktop->desktopImageURL(desktopDisplay);
    ASSERT_TRUE(still);
    EXPECT_TRUE(simulated.sync->isStill(*still));
    EXPECT_EQ(desktop->desktopImageOptions(desktopDisplay), SystemWallpaperSync::stillOptions());
    EXPECT_EQ(simulated.sync->state().displays.at("A").original->url, user());

    // No run() follows, because the picture is given back within update() itself.
    simulated.sync->update(playbacks, false, false);
    EXPECT_EQ(desktop->desktopImageURL(desktopDisplay), user());
    EXPECT_EQ(desktop->desktopImageOptions(desktopDisplay), userOptions);
    EXPECT_TRUE(simulated.sync->state().displays.empty());
}

TEST_F(SimulatedDesktopFixture, AKillBetweenSettingAndRecordingIsRestoredAtTheNextStart) {
    showUserPicture();
    ASSERT_TRUE(testing::diesInsideASet([&] {
        SyncOnTheSimulatedDesktop dying(folder.path(), true);
        dying.sync->update(playbacks, true, false);
        dying.run();
    }));

    // Nothing has been started yet, so the checks before start() show what the constructor loaded
    // from the files the child left.
    SyncOnTheSimulatedDesktop next(folder.path(), false);
    const auto shown = next.desktop()->desktopImageURL(desktopDisplay);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(next.sync->isStill(*shown)) << "the still shows after the kill";
    ASSERT_TRUE(next.sync->state().displays.contains("A"));
    // The original was recorded before the set and the still's name would have followed it, so the
    // record has the first without the second.
    EXPECT_FALSE(next.sync->state().displays.at("A").still);

    next.sync->start();
    next.sync->update(playbacks, false, false);
    EXPECT_EQ(next.desktop()->desktopImageURL(desktopDisplay), user());
    EXPECT_EQ(next.desktop()->desktopImageOptions(desktopDisplay), userOptions);
    EXPECT_TRUE(next.sync->state().displays.empty());
}

TEST_F(SimulatedDesktopFixture, TheSimulatedSystemGetsTheFileDesktopWhateverTheSession) {
    const char* before = std::getenv("VORLITH_SIMULATED_SYSTEM");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("VORLITH_SIMULATED_SYSTEM", folder.path().c_str(), 1);
    auto backend = makeSessionDesktopImageBackend(AppPaths(folder / "data"));
    // A variable that was unset before must be unset again, or later tests in this process would
    // see the temporary folder.
    if (saved) {
        ::setenv("VORLITH_SIMULATED_SYSTEM", saved->c_str(), 1);
    } else {
        ::unsetenv("VORLITH_SIMULATED_SYSTEM");
    }
    EXPECT_NE(dynamic_cast<platform::FileDesktopImageBackend*>(backend.get()), nullptr);
}

}  // namespace
}  // namespace vorlith
