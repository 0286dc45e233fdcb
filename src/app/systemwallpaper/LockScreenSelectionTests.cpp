/*
 * Exercises the lock-screen selection through a real sync and a property-list store in a temporary
 * folder, with a fake agent, a manual loop and manual workers. A test builds the pair with
 * makeSelection, asks for on or off, then settles the loop and the workers so that the queued
 * operations run, and reads the outcome back from disk. Callbacks feed counters in the fixture,
 * which are compared with the status, the log and the agent's restart count. The last test checks
 * the static rules for reasons and picks without the fixture.
 */
#include "app/systemwallpaper/LockScreenSelection.h"

#include "app/systemwallpaper/FakeWallpaperAgent.h"
#include "core/wallpaperstore/StoreTestSupport.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "platform/desktop/FakeDesktopImageBackend.h"
#include "platform/files/AtomicFile.h"
#include "platform/i18n/Localization.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
namespace fx = testing::store;
using Status = LockScreenSelectionService::Status;
using NeedsPick = LockScreenSelectionService::NeedsPick;

// The same value goes into the selection's setup and into the WallpaperIndex helpers, so
// showsEverywhere looks for exactly the choice that the code under test is told to write.
const WallpaperIndex::Selection kSelectionUnderTest{
    "org.vorlith.Vorlith.WallpaperExtension", {'v', 'o', 'r', 'l', 'i', 't', 'h', '.', 'f'}, {}};

// A selection over the real sync with a store on disk, a fake agent, a manual loop and
// manual workers. Operations run when the test settles the loop and the workers.
class SelectionFixture : public ::testing::Test {
protected:
    // The expected reasons are Chinese texts, so the language is fixed here and released in the
    // destructor. storeFile and userStore are member initialisers and therefore ready when this
    // body runs; the parent folder is created first because the file is written into it.
    SelectionFixture() {
        Localization::setLanguage(Language::chinese);
        std::filesystem::create_directories(storeFile.parent_path());
        platform::writeFileAtomically(storeFile, userStore);
    }
    ~SelectionFixture() override { Localization::setLanguage(std::nullopt); }

    // Takes the agent as it is at the call, so a test that replaces it must do so beforehand; the
    // object itself is shared, and a refusal or onRestart set later still counts. Another call
    // keeps the store file and the data folder, which lets a test act out a new run of the
    // application.
    void makeSelection(bool withStoreControl = true, bool watches = false) {
        // The agent's waits advance the loop's fake clock instead of sleeping, so a timeout
        // measured with them passes without real time.
        sync = std::make_unique<SystemWallpaperSync>(SystemWallpaperSync::Setup{
            .paths = AppPaths(folder / "data"),
            .backend = std::make_shared<platform::testing::FakeDesktopImageBackend>(),
            .captureFrame = [](const std::string&,
                               std::function<void(std::optional<DisplayFrame>)> done) { done(std::nullopt); },
            .scheduler = loop,
            .workers = workers,
            .connectedDisplays = [] { return std::vector<DisplayInfo>{}; },
            .storeFile = storeFile,
            .agent = withStoreControl ? agent : nullptr,
            .agentWaits = {[this](platform::Duration d) { loop.fakeClock().advance(d); },
                           [this] { return loop.fakeClock().continuousNow(); }},
        });
        // publishTimeout is not set here and keeps its default of 20 s, on which the publication
        // tests rely.
        selection = std::make_unique<LockScreenSelection>(LockScreenSelection::Setup{
            .selection = kSelectionUnderTest,
            .systemWallpaper = *sync,
            .isPublished = [this] { return published; },
            .openWallpaperSettings = [this] { ++settingsOpened; },
            .watchesStore = watches,
            .storeFile = storeFile,
            .displayIDs =
                [] {
                    // With two displays, a choice made for A alone is not yet shown everywhere.
                    return std::vector<std::string>{"A", "B"};
                },
            .scheduler = loop,
            .workers = workers,
        });
        selection->onChange = [this] { statuses.push_back(selection->status()); };
        selection->onYield = [this] { ++yields; };
        selection->onUndoFailure = [this](const std::exception_ptr& error) {
            // The text is made when the failure arrives, in the language set at that moment, so it
            // is Chinese under this fixture.
            undoFailures.push_back(LockScreenSelection::reasonFor(error));
        };
        selection->onStillShown = [this] { ++stillShown; };
    }
    void settle() { testing::settle(loop, workers); }
    // Decodes the file afresh at each call. Comparing dictionaries leaves encoding differences
    // out; tests that must prove that nothing was written compare the raw bytes with userStore
    // instead.
    PlistDictionary store() const { return PlistValue::dictionary(platform::readFile(storeFile)); }
    void putStore(const PlistDictionary& dictionary) const {
        platform::writeFileAtomically(storeFile, PlistValue::binary(Plist(dictionary)));
    }
    // Replaces a single node with a picture and writes the file directly. The agent takes no part,
    // so its restart count does not move, and a selection built without watching gets no notice of
    // the edit.
    void userPicks(const WallpaperIndex::NodePath& path) const {
        auto edited = store();
        const PlistDictionary picture = PlistValue::dictionary(fx::picture("file:///home/u/mine.jpg").binary());
        WallpaperIndex::setNode(&picture, path, edited);
        putStore(edited);
    }
    bool showsEverywhere() const { return WallpaperIndex::showsEverywhere(kSelectionUnderTest, {"A", "B"}, store()); }
    // A failed ASSERT returns from this helper only; the calling test carries on after it.
    void activate() {
        selection->turnOn();
        settle();
        ASSERT_EQ(selection->status(), Status(LockScreenSelectionService::Active{}));
    }

    // The order of these members matters. storeFile is derived from folder, and selection comes
    // after loop, workers and sync because it holds references to them and must be destroyed
    // first.
    testing::TemporaryFolder folder;
    testing::CaptureLogSink logs;
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    std::filesystem::path storeFile = WallpaperIndex::standardURL(folder / "system");
    Bytes userStore = fx::typicalStore().binary();
    std::shared_ptr<testing::FakeWallpaperAgent> agent = std::make_shared<testing::FakeWallpaperAgent>();
    std::unique_ptr<SystemWallpaperSync> sync;
    std::unique_ptr<LockScreenSelection> selection;
    // True from the start, so that only the tests about the wait have to deal with it.
    bool published = true;
    int settingsOpened = 0;
    int yields = 0;
    int stillShown = 0;
    std::vector<Status> statuses;
    std::vector<std::string> undoFailures;
};

TEST_F(SelectionFixture, WaitsForThePublicationAtMostTwentySecondsThenSelectsEverywhere) {
    published = false;
    makeSelection();
    EXPECT_TRUE(selection->selectsAutomatically());
    selection->turnOn();
    EXPECT_EQ(selection->pending(), 1);
    settle();
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Selecting{}));
    // The flag is polled every 200 ms until 20 s have passed. At 19.8 s no store job is queued;
    // the next 200 ms reach the limit, and the selection goes ahead although published is still
    // false.
    loop.advance(19800ms);
    EXPECT_EQ(workers.queued(), 0U) << "still waiting for the manifest";
    loop.advance(200ms);
    ASSERT_EQ(workers.queued(), 1U);
    settle();

    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Active{}));
    EXPECT_EQ(selection->pending(), 0);
    EXPECT_TRUE(showsEverywhere());
    EXPECT_EQ(agent->restarts, 1);
    EXPECT_EQ(selection->baseline(), store());
    EXPECT_TRUE(logs.contains("Vorlith's wallpaper extension is the system wallpaper"));
    EXPECT_FALSE(selection->showsGuide());
    EXPECT_EQ(settingsOpened, 0);

    // Again: nothing to change, no write and no restart.
    published = true;
    selection->turnOn();
    settle();
    // The text without "already" is a prefix of this one and has been in the log since the first
    // selection, so only the longer text proves that the second request found nothing to do.
    EXPECT_TRUE(logs.contains("Vorlith's wallpaper extension is the system wallpaper already"));
    EXPECT_EQ(agent->restarts, 1);
}

TEST_F(SelectionFixture, APublicationReadySoonerSelectsAtTheNextCheck) {
    published = false;
    makeSelection();
    selection->turnOn();
    settle();
    loop.advance(1s);
    // Setting the flag notifies nobody; the next poll finds it. The job is thus queued 1.2 s after
    // the wait began, not at the 20 s limit.
    published = true;
    loop.advance(200ms);
    EXPECT_EQ(workers.queued(), 1U);
}

TEST_F(SelectionFixture, AnAgentThatRefusesDiesOrRevertsLeavesTheUsersStoreAndAsksThePick) {
    struct Case {
        const char* name;
        std::function<void(testing::FakeWallpaperAgent&)> arrange;
    };
    // The first two agents fail the restart itself. The third restarts but writes the user's bytes
    // back, so the failure shows only when the store is checked afterwards.
    const std::vector<Case> cases{
        {"refuses to start", [](auto& fake) { fake.refusal = "WallpaperAgent isn't running"; }},
        {"dies and stays away", [](auto& fake) { fake.refusal = "WallpaperAgent didn't come back within 5 s"; }},
        {"puts the user's pictures back",
         [this](auto& fake) { fake.onRestart = [this] { platform::writeFileAtomically(storeFile, userStore); }; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the store, the agent and the settings counter are reset
        // before each; otherwise settingsOpened would be 2 in the second case.
        platform::writeFileAtomically(storeFile, userStore);
        agent = std::make_shared<testing::FakeWallpaperAgent>();
        settingsOpened = 0;
        makeSelection();
        c.arrange(*agent);
        selection->turnOn();
        settle();
        EXPECT_EQ(selection->status(), Status(NeedsPick{"系统壁纸服务没有接受"}));
        EXPECT_TRUE(selection->showsGuide());
        EXPECT_EQ(settingsOpened, 1);
        EXPECT_EQ(store(), PlistValue::dictionary(userStore));
        EXPECT_TRUE(logs.contains("Could not select Vorlith's wallpaper extension: "));
    }
}

TEST_F(SelectionFixture, QuickOnAndOffRunInOrderAndTouchNothing) {
    makeSelection();
    int idle = 0;
    // Both requests are made before the loop runs, so the off is already queued when the on gets
    // its turn. Unchanged bytes and zero restarts then show that no store transaction took place.
    selection->turnOn();
    EXPECT_EQ(selection->pending(), 1);
    selection->turnOff();
    EXPECT_EQ(selection->pending(), 2);
    selection->whenOperationsFinish([&] { ++idle; });
    EXPECT_EQ(idle, 0);
    settle();
    EXPECT_EQ(selection->pending(), 0);
    EXPECT_EQ(idle, 1);
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Off{}));
    EXPECT_EQ(platform::readFile(storeFile), userStore);
    EXPECT_EQ(agent->restarts, 0);
}

TEST_F(SelectionFixture, TurningOffDuringThePublicationWaitEndsWithoutAWrite) {
    published = false;
    makeSelection();
    selection->turnOn();
    settle();
    selection->turnOff();
    // Long enough to pass the whole publication limit, so a wait that had survived the off would
    // have gone on to write by now.
    loop.advance(20s);
    settle();
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Off{}));
    EXPECT_EQ(platform::readFile(storeFile), userStore);
    EXPECT_EQ(selection->pending(), 0);
}

TEST_F(SelectionFixture, UndoGivesTheUsersStoreBackAndAFailedUndoSaysSo) {
    makeSelection();
    activate();
    selection->turnOff();
    settle();
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Off{}));
    EXPECT_EQ(store(), PlistValue::dictionary(userStore));
    // One restart for the selection and one for its undo.
    EXPECT_EQ(agent->restarts, 2);
    EXPECT_TRUE(logs.contains("Undid the selection of Vorlith's wallpaper extension: exact"));
    EXPECT_EQ(stillShown, 0);

    activate();
    // Set only after activate, because a refusal in force earlier would make the selection fail
    // instead of the undo.
    agent->refusal = "WallpaperAgent isn't running";
    selection->turnOff();
    settle();
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Off{}));
    // Exactly one entry also proves that the successful undo above reported no failure.
    EXPECT_EQ(undoFailures, std::vector<std::string>{"系统壁纸服务没有接受"});
    EXPECT_TRUE(showsEverywhere()) << "the rollback keeps the selection in place";
    EXPECT_EQ(stillShown, 0) << "a failed undo is reported once, as the failure";
}

TEST_F(SelectionFixture, WatchedStoreOwnWritesDoNotLoopAndTheUsersPickYields) {
    makeSelection(true, true);
    // Starting is what creates the watcher; the mode stays off until activate turns it on.
    selection->start(false);
    ASSERT_TRUE(selection->isWatchingStore());
    activate();
    // File notices arrive in real time, unlike the manual timers. A pending timer is the sign that
    // the change was noticed, and advancing by 2 s, the value of watchLatency, lets it fire.
    const auto waitForWatch = [this] {
        return loop.runUntil([this] { return !loop.pendingTimers().empty(); }, std::chrono::seconds(10));
    };
    // Our own write, seen by the watcher: the baseline moves on, nothing else happens.
    ASSERT_TRUE(waitForWatch());
    loop.advance(2s);
    settle();
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Active{}));
    EXPECT_EQ(selection->pending(), 0);
    EXPECT_EQ(agent->restarts, 1);

    // The system edits a Space's entry: no yield.
    userPicks({"Spaces", "S2", "Displays", "B"});
    ASSERT_TRUE(waitForWatch());
    loop.advance(2s);
    EXPECT_EQ(yields, 0);
    // The baseline has to follow this edit too, so that the next comparison sees only what changes
    // after it.
    EXPECT_EQ(selection->baseline(), store());

    // The user picks a picture for display A.
    userPicks({"Displays", "A"});
    ASSERT_TRUE(waitForWatch());
    loop.advance(2s);
    EXPECT_EQ(yields, 1);
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Off{}));
    EXPECT_FALSE(selection->wanted());
    EXPECT_TRUE(logs.contains("Another wallpaper was picked; lock-screen mode yields"));
    // Still the single restart from activate: yielding does not run an undo, which would overwrite
    // the picture just chosen.
    EXPECT_EQ(agent->restarts, 1) << "the store keeps the user's pick";
}

TEST_F(SelectionFixture, WithoutAStoreControlTheUserPicksOnEveryDisplay) {
    makeSelection(false);
    EXPECT_FALSE(selection->selectsAutomatically());
    selection->turnOn();
    settle();
    // No reason is attached, since without a store control no automatic attempt was made that
    // could have failed.
    EXPECT_EQ(selection->status(), Status(NeedsPick{}));
    EXPECT_TRUE(selection->showsGuide());
    EXPECT_EQ(settingsOpened, 1);

    // Picked on one display: not yet.
    auto picked = store();
    const PlistDictionary node = WallpaperIndex::nodeShowing(kSelectionUnderTest, nullptr, {1});
    // Only A gets the extension. B still shows the user's wallpaper, so the status must stay
    // NeedsPick.
    WallpaperIndex::setNode(&node, {"Displays", "A"}, picked);
    putStore(picked);
    // This selection does not watch the store, so the test delivers the notice itself.
    selection->storeDidChange();
    EXPECT_EQ(selection->status(), Status(NeedsPick{}));

    putStore(*WallpaperIndex::selecting(kSelectionUnderTest, store(), {1}));
    selection->storeDidChange();
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Active{}));
    EXPECT_FALSE(selection->showsGuide());
}

TEST_F(SelectionFixture, LaunchFindsTheUsersReplacementAndYields) {
    makeSelection();
    activate();
    // The running selection is not watching and does not see this edit. The replacement is left
    // for the next run to discover.
    userPicks({"SystemDefault"});
    // A new run of the application.
    makeSelection();
    selection->start(true);
    // Checked without settling: start has to recognise the replacement and yield before it
    // returns.
    EXPECT_EQ(yields, 1);
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Off{}));
}

TEST_F(SelectionFixture, LaunchAfterARolledBackSelectionDoesNotSelectAgain) {
    makeSelection();
    activate();
    // A Space without the extension, and a newer selection the agent did not keep.
    agent->onRestart = [this] { userPicks({"Spaces", "S2", "Displays", "B"}); };
    // Takes the extension off one Space entry, so that the store no longer shows it everywhere and
    // a new selection has something to change.
    userPicks({"Spaces", "S2", "Displays", "B"});
    // Runs the transaction directly, past the selection object. The onRestart hook puts a picture
    // into S2 again after the agent restarts, so the confirmation fails and the call throws.
    EXPECT_THROW((void)sync->storeControl()->transaction().select(kSelectionUnderTest, {5}, {},
                                                                  sync->storeControl()->confirm(kSelectionUnderTest)),
                 WallpaperStoreError);
    agent->onRestart = nullptr;
    makeSelection();
    selection->start(true);
    settle();
    EXPECT_TRUE(logs.contains("wasn't kept; not selecting it again at launch"));
    // Active although S2 still has a picture on B: the earlier selection remains in the other
    // entries, and start leaves the gap alone.
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Active{}));
    EXPECT_EQ(workers.queued(), 0U);
}

TEST(LockScreenSelectionRules, ReasonTextsAndPicks) {
    Localization::setLanguage(Language::chinese);
    // Three texts cover all these errors. A failed verification and an agent that did not restart
    // read the same to the user, a concurrent change asks for another try, and anything else, even
    // a plain runtime_error, falls back to the read or write failure.
    const std::pair<std::exception_ptr, std::string> reasons[] = {
        {std::make_exception_ptr(WallpaperStoreError::verification("x")), "系统壁纸服务没有接受"},
        {std::make_exception_ptr(WallpaperStoreError::changed()), "系统壁纸设置刚好被改动，请再试一次"},
        {std::make_exception_ptr(WallpaperAgent::NotRestarted("y")), "系统壁纸服务没有接受"},
        {std::make_exception_ptr(WallpaperStoreError::originalUnreadable()), "读写系统壁纸设置失败"},
        {std::make_exception_ptr(WallpaperStoreError::malformed("z")), "读写系统壁纸设置失败"},
        {std::make_exception_ptr(std::runtime_error("disk")), "读写系统壁纸设置失败"},
    };
    for (const auto& [error, text] : reasons) EXPECT_EQ(LockScreenSelection::reasonFor(error), text);
    Localization::setLanguage(Language::english);
    EXPECT_EQ(LockScreenSelection::reasonFor(reasons[0].first), "The system wallpaper service did not accept it");
    Localization::setLanguage(std::nullopt);

    const PlistDictionary selected =
        *WallpaperIndex::selecting(kSelectionUnderTest, PlistValue::dictionary(fx::typicalStore().binary()), {1});
    const PlistDictionary mine = PlistValue::dictionary(fx::picture("file:///home/u/mine.jpg").binary());
    // Edits under Displays or SystemDefault count as the user's pick. Entries under Spaces do not,
    // because the system changes those by itself.
    const std::pair<WallpaperIndex::NodePath, bool> picks[] = {
        {{"Displays", "A"}, true},
        {{"SystemDefault"}, true},
        {{"Spaces", "S2", "Displays", "B"}, false},
        {{"Spaces", "", "Default"}, false},
    };
    for (const auto& [path, picked] : picks) {
        // Each case starts from a fresh copy, so exactly one node differs from the selected store.
        PlistDictionary after = selected;
        WallpaperIndex::setNode(&mine, path, after);
        EXPECT_EQ(LockScreenSelection::wasPicked(kSelectionUnderTest, selected, after), picked) << path.description();
    }
}

}  // namespace
}  // namespace vorlith
