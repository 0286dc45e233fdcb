/*
 * Checks the mode against a real settings file in a temporary folder, with a loop and workers that
 * the tests run by hand through settle. A test can therefore look at the state between asking for
 * an operation and its work. The watcher is off, so tests call settingsDidChange themselves after
 * writing the file as the person would.
 */
#include "app/lockers/XScreenSaverSelection.h"

#include "core/lockers/XScreenSaverSettings.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "platform/i18n/Localization.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Status = LockScreenSelectionService::Status;
using NeedsPick = LockScreenSelectionService::NeedsPick;

constexpr const char* kProgram = "/opt/vorlith/VorlithWallpaperExtension";
// The one program, maze, has index 0, and -1 selects none. The extension is added after it and so
// becomes selected 1, which a later test sets to 0 to pick maze.
constexpr std::string_view kPersons = "timeout:\t0:10:00\nmode:\t\trandom\nselected:\t-1\nprograms: maze -root\n";

class XScreenSaverSelectionTest : public ::testing::Test {
protected:
    XScreenSaverSelectionTest() {
        // The expected reasons are English texts. The language is global, so the destructor clears
        // it again for the next test.
        Localization::setLanguage(Language::english);
        folder.write(".xscreensaver", kPersons);
    }
    ~XScreenSaverSelectionTest() override { Localization::setLanguage(std::nullopt); }

    // A second call stands for a relaunch: a new selection meets the folder as the last one left
    // it, while the counters and statuses run on.
    void make(std::optional<std::string> program = std::string(kProgram)) {
        selection = std::make_unique<XScreenSaverSelection>(XScreenSaverSelection::Setup{
            .program = std::move(program),
            .settingsFile = folder / ".xscreensaver",
            .directory = folder / "data/LockScreen/XScreenSaver",
            .confirm =
                [this](auto, auto) {
                    ++confirmations;
                    if (refuse) throw WallpaperStoreError::verification("XScreenSaver's settings don't hold it");
                },
            .openSettings = [this] { ++settingsOpened; },
            .watchesSettings = false,
            .scheduler = loop,
            .workers = workers,
        });
        selection->onChange = [this] { statuses.push_back(selection->status()); };
        selection->onYield = [this] { ++yields; };
        selection->onUndoFailure = [this](const std::exception_ptr&) { ++undoFailures; };
    }
    void settle() {
        // A worker's result comes back through the loop, and handling it may start the next
        // operation, so passes repeat until one in which neither ran anything.
        while (loop.runUntilIdle() + workers.runAll() > 0) {
        }
    }
    std::string file() const { return folder.read(".xscreensaver"); }

    testing::TemporaryFolder folder;
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    std::unique_ptr<XScreenSaverSelection> selection;
    std::vector<Status> statuses;
    int confirmations = 0;
    bool refuse = false;
    int settingsOpened = 0;
    int yields = 0;
    int undoFailures = 0;
};

TEST_F(XScreenSaverSelectionTest, TurningOnChoosesTheExtensionAndTurningOffGivesThePersonsFileBack) {
    make();
    selection->start(true);
    EXPECT_EQ(selection->status(), Status(NeedsPick{})) << "not chosen yet, and not chosen at launch by itself";
    EXPECT_TRUE(selection->selectsAutomatically());
    EXPECT_FALSE(selection->takesOverSystemWallpaper());
    // Drops the status that start reported, leaving only those of the operation.
    statuses.clear();

    selection->turnOn();
    EXPECT_EQ(selection->pending(), 1);
    settle();
    EXPECT_EQ(statuses,
              (std::vector<Status>{LockScreenSelectionService::Selecting{}, LockScreenSelectionService::Active{}}));
    EXPECT_TRUE(XScreenSaverSettings::selects(file(), kProgram));
    EXPECT_EQ(confirmations, 1);
    EXPECT_EQ(selection->pending(), 0);

    statuses.clear();
    selection->turnOff();
    settle();
    EXPECT_EQ(statuses,
              (std::vector<Status>{LockScreenSelectionService::Restoring{}, LockScreenSelectionService::Off{}}));
    EXPECT_EQ(file(), kPersons);
    // One confirmation for the selection and one for the undo: the edit that gives the file back
    // is confirmed too.
    EXPECT_EQ(confirmations, 2);
}

TEST_F(XScreenSaverSelectionTest, APickOfThePersonsWinsWhileOnAndWhileVorlithWasNotRunning) {
    make();
    selection->start(true);
    selection->turnOn();
    settle();
    ASSERT_EQ(selection->status(), Status(LockScreenSelectionService::Active{}));
    // Our own write reported back changes nothing.
    selection->settingsDidChange();
    EXPECT_EQ(yields, 0);
    // The person picks maze in XScreenSaver's settings.
    std::string picked = file();
    // The 11 characters are the whole match: nine for the key with its colon, then a tab and the
    // digit. Only the index changes, so the extension stays listed but is no longer selected.
    picked.replace(picked.find("selected:\t1"), 11, "selected:\t0");
    folder.write(".xscreensaver", picked);
    selection->settingsDidChange();
    EXPECT_EQ(yields, 1);
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Off{}));
    // Turning off afterwards leaves their pick alone.
    selection->turnOff();
    settle();
    EXPECT_EQ(file(), picked);

    // Chosen again, then picked over while Vorlith was not running: it yields at launch.
    make();
    selection->turnOn();
    settle();
    // Written without a call to settingsDidChange, as if no selection were there to hear of it;
    // the next start learns of the pick from the transaction.
    folder.write(".xscreensaver", picked);
    make();
    selection->start(true);
    EXPECT_EQ(yields, 2);
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Off{}));
}

TEST_F(XScreenSaverSelectionTest, ARefusedConfirmationLeavesTheFileAsItWasAndAsksThePersonToPick) {
    make();
    refuse = true;
    selection->turnOn();
    settle();
    // The verification error that the refused confirmation throws becomes this reason through
    // reasonFor.
    EXPECT_EQ(selection->status(), Status(NeedsPick{"XScreenSaver did not take the new settings"}));
    EXPECT_TRUE(selection->showsGuide());
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(file(), kPersons);

    // Picked by the person in XScreenSaver's settings instead: active.
    folder.write(".xscreensaver", XScreenSaverSettings::selecting(kPersons, kProgram));
    // No transaction runs here, so refuse, which is still true, has no effect: reading the file is
    // enough.
    selection->settingsDidChange();
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Active{}));
    EXPECT_FALSE(selection->showsGuide());
}

TEST_F(XScreenSaverSelectionTest, WithoutTheInstalledExtensionItSaysSoAndWritesNothing) {
    make(std::nullopt);
    EXPECT_FALSE(selection->selectsAutomatically());
    selection->turnOn();
    settle();
    EXPECT_EQ(selection->status(),
              Status(NeedsPick{"Vorlith's wallpaper extension is not installed beside the program"}));
    EXPECT_EQ(file(), kPersons);
    // The missing program is noticed before the transaction starts, so the confirmation is never
    // reached.
    EXPECT_EQ(confirmations, 0);
}

TEST_F(XScreenSaverSelectionTest, OperationsRunInTurnAndAQuitWaitsForThem) {
    make();
    selection->turnOn();
    // When this undo has its turn, the third call has already made the mode wanted again, so it
    // finishes without restoring anything.
    selection->turnOff();
    selection->turnOn();
    EXPECT_EQ(selection->pending(), 3);
    bool finished = false;
    selection->whenOperationsFinish([&] { finished = true; });
    settle();
    EXPECT_TRUE(finished);
    // The last one asked for wins: each operation checks at its start whether it is wanted.
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Active{}));
    EXPECT_TRUE(XScreenSaverSettings::selects(file(), kProgram));
}

}  // namespace
}  // namespace vorlith
