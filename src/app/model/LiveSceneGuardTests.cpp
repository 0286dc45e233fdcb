/*
 * Exercises the crash guard of live scenes against real record files in a temporary folder,
 * playing the death of a process by destroying the guard and building another over the same file.
 * A test seeds the record or starts trials, gets a launched guard from `make()`, and calls
 * `start()` where holds or notices matter. The fixture's fields stand in for the keyboard, the
 * model and the alert, and its lambdas read them when called, so a test can change them under a
 * living guard. State is checked both in memory and by loading the file again, because a failed
 * write or an untouched file makes the two differ.
 */
#include "app/model/LiveSceneGuard.h"

#include "platform/i18n/Localization.h"
#include "testing/CaptureLogSink.h"
#include "testing/TemporaryFolder.h"
#include "testing/TextFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace vorlith {
namespace {

using testing::CaptureLogSink;
using testing::readText;
using testing::writeText;
using ::testing::HasSubstr;
using Hold = LiveSceneGuard::Hold;

// The record texts written by hand below spell this build as "7". Changed here alone, the
// clean-start test would load a record of another build, and its suspicion would be dropped.
constexpr const char* kBuild = "7";

struct Notice {
    std::string title;
    std::string message;
};

// Equals the `unchanged` record that `launch()` compares with when no stored record could be
// loaded: this build and nothing else set.
LiveSceneTrials emptyRecord() {
    LiveSceneTrials trials;
    trials.build = kBuild;
    return trials;
}

// `staticScene` is what `start()` looks at when the Option key is down, while `kind` is what the
// fixture's `holdsApply` looks at. Setting them independently lets a test make a video that is
// marked as a scene. The id is random, so two items with the same name are still different scenes.
WallpaperItem scene(const std::string& name, WallpaperKind kind = WallpaperKind::image) {
    WallpaperItem item;
    item.id = Uuid::random();
    item.name = name;
    item.kind = kind;
    item.staticScene = true;
    return item;
}

struct LiveSceneGuardTests : ::testing::Test {
    testing::TemporaryFolder folder;
    std::filesystem::path recordFile = folder / "live-scenes.json";
    // Declared before `guard`, which keeps a reference to it: members are destroyed in reverse
    // order, so the guard goes first.
    Observed<std::set<Uuid>> held;
    LiveSceneGuard::ModifierFlags modifierFlags = 0;
    // What the model says about holds: none for a video, none at all while scenes cannot
    // play live.
    bool holdsApply = true;
    std::vector<Notice> notices;
    std::optional<LiveSceneGuard> guard;

    void SetUp() override { Localization::setLanguage(Language::chinese); }
    // The language is set through a static call and not held by the fixture, so it would otherwise
    // carry over into the next test.
    void TearDown() override { Localization::setLanguage(std::nullopt); }

    // A guard as construction makes it: the record read at once.
    LiveSceneGuard& make() {
        // The old guard is destroyed without `endTrialsForQuit()`, so whatever it had on trial
        // stays in the file. The hold set belongs to the fixture and would outlive that guard, so
        // it is emptied by hand: ⌥ holds last for one run. References to the earlier guard must
        // not be used after this.
        guard.reset();
        held.set({});
        guard.emplace(LiveSceneGuard::Dependencies{
            .recordFile = recordFile,
            .build = kBuild,
            .held = held,
            .readModifierFlags = [this] { return modifierFlags; },
            .holdsApply = [this](const WallpaperItem& item) { return holdsApply && item.kind != WallpaperKind::video; },
            .showAlert =
                [this](std::string_view title, std::string_view message) {
                    // The guard hands over the title as the untranslated key but the message
                    // already translated, so only the title goes through `tr`. Both are copied
                    // into strings because the message view points at a local of `start()`.
                    notices.push_back({tr(title), std::string(message)});
                },
            .log = platform::Logger("test", "LiveSceneGuard"),
        });
        // Only the record is read here. `start()` is left to the tests, which first choose the
        // items, the log sink and the language.
        guard->launch();
        return *guard;
    }
    // A process that dies: the guard goes without ending its trials.
    LiveSceneGuard& killAndRestart() { return make(); }

    // Seeds the file as an earlier run would have left it, with no ended runs. Call it before
    // `make()`, since a guard reads the file just once.
    void writeRecord(const std::string& build, const std::vector<Uuid>& trying, const std::vector<Uuid>& suspected) {
        LiveSceneTrials record;
        record.build = build;
        record.trying = {trying.begin(), trying.end()};
        record.suspected = {suspected.begin(), suspected.end()};
        auto bytes = record.encode();
        writeText(recordFile, std::string(bytes.begin(), bytes.end()));
    }
    // Loads from disk on each call, so an assertion sees what was really written. A damaged file
    // throws instead of giving an empty optional.
    std::optional<LiveSceneTrials> storedRecord() const { return LiveSceneTrials::load(recordFile); }
};

TEST_F(LiveSceneGuardTests, TheRecordIsReadOncePerGuard) {
    auto forest = scene("Forest");
    auto river = scene("River");
    writeRecord(kBuild, {forest.id}, {});
    auto& guard = make();
    EXPECT_EQ(guard.trials().suspected, std::set<Uuid>{forest.id});

    // A second launch would suspect the scene this run has on trial itself.
    guard.trialStarted(river.id);
    // `trialStarted()` has already written River to the file as on trial, so only the `launched_`
    // flag keeps this call from loading it back as a suspect.
    guard.launch();
    EXPECT_EQ(guard.trials().suspected, std::set<Uuid>{forest.id});
    EXPECT_EQ(guard.trials().trying, std::set<Uuid>{river.id});
}

TEST_F(LiveSceneGuardTests, ASceneOnTwoDisplaysIsWrittenWhenItEntersAndLeavesTrial) {
    auto forest = scene("Forest");
    auto& guard = make();
    EXPECT_FALSE(std::filesystem::exists(recordFile));  // a clean start writes nothing

    guard.trialStarted(forest.id);
    ASSERT_TRUE(storedRecord().has_value());
    EXPECT_EQ(storedRecord()->trying, std::set<Uuid>{forest.id});
    EXPECT_EQ(storedRecord()->build, kBuild);

    // The second display's renderer changes only the count, which is never written.
    std::filesystem::remove(recordFile);
    // The count of renderers goes from 1 to 2 and back to 1, so the set on trial stays the same.
    // The file was removed first so that any write would show by bringing it back.
    guard.trialStarted(forest.id);
    guard.trialEnded(forest.id);
    EXPECT_FALSE(std::filesystem::exists(recordFile));
    EXPECT_EQ(guard.trials().trying, std::set<Uuid>{forest.id});

    // The last renderer takes the count from 1 to 0: now the scene leaves the set, and that is
    // written.
    guard.trialEnded(forest.id);
    ASSERT_TRUE(storedRecord().has_value());
    EXPECT_TRUE(storedRecord()->trying.empty());
    EXPECT_TRUE(guard.trials().renderers.empty());
}

TEST_F(LiveSceneGuardTests, ASceneOnTrialWhenTheProcessDiesIsSuspectedOnceAnnounced) {
    auto forest = scene("Forest");
    auto river = scene("River");
    const std::vector<WallpaperItem> items{river, forest};
    auto& first = make();
    first.trialStarted(forest.id);
    first.trialStarted(river.id);
    first.trialEnded(river.id);  // River proved itself

    // The file still lists Forest as on trial. `launch()` turns it into a suspect and, because the
    // record changed, writes it back before `start()` runs.
    auto& guard = killAndRestart();
    EXPECT_EQ(guard.trials().suspected, std::set<Uuid>{forest.id});
    EXPECT_TRUE(guard.trials().trying.empty());
    ASSERT_TRUE(storedRecord().has_value());
    EXPECT_EQ(storedRecord()->suspected, std::set<Uuid>{forest.id});
    EXPECT_TRUE(storedRecord()->trying.empty());

    // Made after the restart, so it captures only what `start()` and the later calls log.
    CaptureLogSink log;
    guard.start(items);
    EXPECT_EQ(guard.hold(forest), Hold::suspected);
    EXPECT_EQ(guard.hold(river), std::nullopt);
    ASSERT_EQ(guard.suspects(items).size(), 1U);
    EXPECT_EQ(guard.suspects(items)[0].id, forest.id);
    EXPECT_TRUE(guard.canRetry(items));
    EXPECT_FALSE(guard.holdsForOptionKey(items));
    EXPECT_EQ(log.messages(platform::LogLevel::notice),
              std::vector<std::string>{"The last run ended while 1 scenes were on trial; they show their stills"});
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0].title, "已改为显示静止画面");
    EXPECT_EQ(notices[0].message,
              "上次动态播放“Forest”时 Vorlith 意外退出了。为免再次退出，先显示它的静止画面。想再试一次，可以在 Vorlith "
              "菜单（托盘图标的菜单，或 Vorlith 窗口）里选「再试一次动态播放」。");

    // Another start of the same build, without a retry: still suspected, no longer new.
    notices.clear();
    // This time the file lists Forest as suspected and not as on trial, so it is not among the new
    // suspects. The hold remains, but there is nothing to announce.
    auto& again = killAndRestart();
    again.start(items);
    EXPECT_EQ(again.hold(forest), Hold::suspected);
    EXPECT_TRUE(notices.empty());
}

TEST_F(LiveSceneGuardTests, ANewBuildForgetsAllSuspicion) {
    auto forest = scene("Forest");
    auto river = scene("River");
    // Fills both sets, so the test shows that another build drops old suspicion as well as scenes
    // left on trial.
    writeRecord("6", {forest.id}, {river.id});
    auto& guard = make();
    guard.start({forest, river});

    EXPECT_EQ(guard.trials(), emptyRecord());
    EXPECT_EQ(guard.hold(forest), std::nullopt);
    EXPECT_EQ(guard.hold(river), std::nullopt);
    EXPECT_FALSE(guard.canRetry({forest, river}));
    EXPECT_TRUE(notices.empty());
    // The record of the old build is replaced.
    EXPECT_EQ(storedRecord(), emptyRecord());
}

TEST_F(LiveSceneGuardTests, ACleanStartOfTheSameBuildLeavesTheFileAlone) {
    auto forest = scene("Forest");
    // The spacing and the extra "note" key would not survive a fresh encoding, so finding the same
    // text afterwards proves that nothing was written. The text also has no "ended" key, and it
    // still loads.
    const std::string text =
        "{ \"build\": \"7\", \"trying\": [], \"suspected\": [\"" + forest.id.toString() + "\"], \"note\": 1 }";
    writeText(recordFile, text);
    auto& guard = make();
    EXPECT_EQ(guard.trials().suspected, std::set<Uuid>{forest.id});
    EXPECT_EQ(readText(recordFile), text);
}

TEST_F(LiveSceneGuardTests, SeveralSuspectsAreAnnouncedTogetherByTheFirstInTheirOrder) {
    Localization::setLanguage(Language::english);
    auto forest = scene("Forest");
    auto river = scene("River");
    auto lake = scene("Lake");
    auto& first = make();
    for (const auto& item : {forest, river, lake}) first.trialStarted(item.id);

    auto& guard = killAndRestart();
    CaptureLogSink log;
    // Lake comes first here although Forest's trial began first. The notice must take its name
    // from the order of these items, not from the record.
    guard.start({lake, river, forest});
    EXPECT_TRUE(log.contains("The last run ended while 3 scenes were on trial; they show their stills"));
    EXPECT_EQ(guard.suspects({lake, river, forest}).size(), 3U);
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0].title, "Showing the still instead");
    EXPECT_THAT(notices[0].message, HasSubstr("played 3 scenes live, among them “Lake”."));

    Localization::setLanguage(Language::chinese);
    // The notice above was made in English, so the Chinese plural text is checked directly, with
    // the name and the count filled in that order.
    EXPECT_EQ(tr("上次动态播放“%@”等 %lld 个场景时 Vorlith 意外退出了。为免再次退出，先显示它们的静止画面。想再试一次，"
                 "可以在 Vorlith 菜单（托盘图标的菜单，或 Vorlith 窗口）里选「再试一次动态播放」。",
                 "Lake", 3),
              "上次动态播放“Lake”等 3 个场景时 Vorlith 意外退出了。为免再次退出，先显示它们的静止画面。想再试一次，"
              "可以在 Vorlith 菜单（托盘图标的菜单，或 Vorlith 窗口）里选「再试一次动态播放」。");
}

TEST_F(LiveSceneGuardTests, NamesInTheNoticeAreNotFormats) {
    // The name is itself an argument of the message. If the filled-in text were scanned again, its
    // `%lld` would be taken for a placeholder and its `%%` could shrink to one sign.
    auto odd = scene("%@ %lld %%");
    writeRecord(kBuild, {odd.id}, {});
    make().start({odd});
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_THAT(notices[0].message, HasSubstr("“%@ %lld %%”"));
}

TEST_F(LiveSceneGuardTests, OptionKeyHoldsEveryScene) {
    auto forest = scene("Forest");
    auto river = scene("River");
    auto lake = scene("Lake");
    WallpaperItem video;
    video.id = Uuid::random();
    video.name = "clip";
    video.kind = WallpaperKind::video;
    const std::vector<WallpaperItem> items{video, lake, river, forest};
    writeRecord(kBuild, {}, {lake.id});
    // The second bit shows that the mask is tested bitwise: comparing the flags for equality with
    // `kOptionKeyMask` would fail here.
    modifierFlags = LiveSceneGuard::kOptionKeyMask | 0x20000;  // with ⇧ as well
    auto& guard = make();
    CaptureLogSink log;
    guard.start(items);

    // The video was built without `staticScene`, so `start()` passes over it.
    EXPECT_EQ(held.get(), (std::set<Uuid>{forest.id, river.id, lake.id}));
    EXPECT_FALSE(held->contains(video.id));
    EXPECT_TRUE(log.contains("Opened with Alt held: 3 scenes show their stills"));
    EXPECT_EQ(guard.hold(forest), Hold::optionKey);
    EXPECT_EQ(guard.hold(river), Hold::optionKey);
    // Lake is both suspected and held by ⌥; `hold()` checks suspicion first, so that is the reason
    // it reports.
    EXPECT_EQ(guard.hold(lake), Hold::suspected);
    EXPECT_TRUE(guard.holdsForOptionKey(items));
    EXPECT_TRUE(notices.empty());  // Lake was suspected before this launch

    // One item: only that one is released.
    guard.retry(forest.id);
    EXPECT_EQ(guard.hold(forest), std::nullopt);
    EXPECT_EQ(guard.hold(river), Hold::optionKey);
    EXPECT_EQ(guard.hold(lake), Hold::suspected);

    // None: every hold goes, and all suspicion with it, on disk too.
    guard.retry(std::nullopt);
    EXPECT_EQ(guard.hold(river), std::nullopt);
    EXPECT_EQ(guard.hold(lake), std::nullopt);
    EXPECT_TRUE(held->empty());
    EXPECT_FALSE(guard.canRetry(items));
    EXPECT_FALSE(guard.holdsForOptionKey(items));
    ASSERT_TRUE(storedRecord().has_value());
    EXPECT_TRUE(storedRecord()->suspected.empty());
}

TEST_F(LiveSceneGuardTests, RetryingOneSuspectWritesTheRecord) {
    auto forest = scene("Forest");
    auto river = scene("River");
    writeRecord(kBuild, {}, {forest.id, river.id});
    auto& guard = make();

    guard.retry(forest.id);
    ASSERT_TRUE(storedRecord().has_value());
    EXPECT_EQ(storedRecord()->suspected, std::set<Uuid>{river.id});
    EXPECT_EQ(guard.hold(forest), std::nullopt);
    EXPECT_EQ(guard.hold(river), Hold::suspected);

    // Nothing left to clear for Forest: the file is not touched.
    std::filesystem::remove(recordFile);
    // Forest is neither suspected nor held any more. `retry()` still sets the hold set again, but
    // it saves only when suspicion was cleared.
    guard.retry(forest.id);
    EXPECT_FALSE(std::filesystem::exists(recordFile));
}

TEST_F(LiveSceneGuardTests, HoldsCountOnlyWhereTheyApply) {
    auto forest = scene("Forest");
    auto river = scene("River");
    auto clip = scene("clip", WallpaperKind::video);
    const std::vector<WallpaperItem> items{clip, river, forest};
    writeRecord(kBuild, {}, {forest.id, clip.id});
    modifierFlags = LiveSceneGuard::kOptionKeyMask;
    auto& guard = make();
    guard.start(items);
    // A video marked as a scene is held by ⌥ like any scene, but nothing holds it.
    EXPECT_EQ(held.get(), (std::set<Uuid>{forest.id, river.id, clip.id}));
    // The clip is in both the suspected set and the hold set, yet `hold()` asks `holdsApply`
    // before looking at either.
    EXPECT_EQ(guard.hold(clip), std::nullopt);
    EXPECT_EQ(guard.hold(river), Hold::optionKey);
    EXPECT_EQ(guard.hold(forest), Hold::suspected);

    // Takes effect on the living guard: holds are worked out at each call, and the sets behind
    // them stay as they were.
    holdsApply = false;
    EXPECT_EQ(guard.hold(forest), std::nullopt);
    EXPECT_EQ(guard.hold(river), std::nullopt);
    EXPECT_TRUE(guard.suspects(items).empty());
    EXPECT_FALSE(guard.canRetry(items));
    EXPECT_FALSE(guard.holdsForOptionKey(items));

    // Suspects that nothing holds now are not announced.
    writeRecord(kBuild, {river.id}, {});
    modifierFlags = 0;
    auto& next = killAndRestart();
    next.start(items);
    EXPECT_TRUE(notices.empty());
    // Suspicion is recorded at launch whether or not holds apply, so River would show its still
    // once they apply again.
    EXPECT_EQ(next.trials().suspected, std::set<Uuid>{river.id});
}

TEST_F(LiveSceneGuardTests, ACorruptRecordIsLoggedOnceAndReplacedAtTheFirstTrial) {
    auto forest = scene("Forest");
    // Well-formed JSON without the "suspected" key. The load fails as a whole, so the scene it
    // lists as on trial is not suspected either.
    const std::string corrupt = R"({"build":"7","trying":[")" + forest.id.toString() + R"("]})";
    writeText(recordFile, corrupt);
    CaptureLogSink log;
    auto& guard = make();
    guard.start({forest});

    EXPECT_EQ(log.messages(platform::LogLevel::error),
              std::vector<std::string>{"Could not read live-scenes.json: $: missing \"suspected\""});
    EXPECT_EQ(guard.trials(), emptyRecord());
    EXPECT_EQ(guard.hold(forest), std::nullopt);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(readText(recordFile), corrupt);  // kept until something changes

    guard.trialStarted(forest.id);
    ASSERT_TRUE(storedRecord().has_value());
    EXPECT_EQ(storedRecord()->trying, std::set<Uuid>{forest.id});
    EXPECT_EQ(log.messages(platform::LogLevel::error).size(), 1U);
}

TEST_F(LiveSceneGuardTests, AFailedWriteIsLoggedAndTheRecordKeepsTheChange) {
    auto forest = scene("Forest");
    // A folder in the record's place makes the write fail while the load just finds no record, so
    // the error log starts out empty.
    std::filesystem::create_directories(recordFile);  // nothing can replace a folder
    CaptureLogSink log;
    auto& guard = make();
    EXPECT_TRUE(log.messages(platform::LogLevel::error).empty());  // unreadable counts as none, silently

    guard.trialStarted(forest.id);
    const auto errors = log.messages(platform::LogLevel::error);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_THAT(errors[0], HasSubstr("Could not save live-scenes.json: "));
    EXPECT_EQ(guard.trials().trying, std::set<Uuid>{forest.id});

    // Once the folder is gone, the next change brings the file up to date.
    std::filesystem::remove(recordFile);
    // Each save writes the whole record from memory, not a difference, so one successful write
    // makes up for the failed one.
    guard.trialEnded(forest.id);
    ASSERT_TRUE(storedRecord().has_value());
    EXPECT_TRUE(storedRecord()->trying.empty());
}

TEST_F(LiveSceneGuardTests, AnOrderlyQuitLeavesNothingOnTrial) {
    auto forest = scene("Forest");
    auto river = scene("River");
    writeRecord(kBuild, {}, {river.id});
    auto& guard = make();
    guard.trialStarted(forest.id);
    // Two renderers are counted, and the quit must clear both without waiting for their matching
    // ends.
    guard.trialStarted(forest.id);
    guard.endTrialsForQuit();
    EXPECT_TRUE(guard.trials().trying.empty());
    EXPECT_TRUE(guard.trials().renderers.empty());
    ASSERT_TRUE(storedRecord().has_value());
    EXPECT_TRUE(storedRecord()->trying.empty());
    EXPECT_EQ(storedRecord()->suspected, std::set<Uuid>{river.id});

    // A renderer stopped after the quit cannot bring the scene back.
    guard.trialEnded(forest.id);
    // The quit removed the renderer count as well, so this late end finds nothing to count down.
    EXPECT_TRUE(guard.trials().trying.empty());

    // With nothing on trial the quit writes nothing.
    std::filesystem::remove(recordFile);
    guard.endTrialsForQuit();
    EXPECT_FALSE(std::filesystem::exists(recordFile));

    auto& next = killAndRestart();
    EXPECT_TRUE(next.trials().suspected.empty());  // the file was removed above
}

TEST_F(LiveSceneGuardTests, ASceneWhoseRunWasEndedIsHeldAtTheNextLaunchThoughTheQuitWasOrderly) {
    auto forest = scene("Forest");
    auto river = scene("River");
    auto& guard = make();
    guard.trialStarted(forest.id);
    guard.trialStarted(river.id);
    // Its process is ended: its trial ends with the failure, and the run is on disk at once.
    guard.trialEnded(forest.id);
    guard.runEnded(forest.id);
    ASSERT_TRUE(storedRecord().has_value());
    EXPECT_EQ(storedRecord()->ended, std::set<Uuid>{forest.id});
    // `runEnded()` marks the scene for the next launch only; `hold()` does not look at the ended
    // set.
    EXPECT_FALSE(guard.hold(forest).has_value()) << "this run goes on as it was";
    guard.endTrialsForQuit();
    EXPECT_EQ(storedRecord()->ended, std::set<Uuid>{forest.id});

    auto& next = killAndRestart();
    next.start({forest, river});
    EXPECT_EQ(next.hold(forest), Hold::suspected);
    EXPECT_FALSE(next.hold(river).has_value());
    // The application itself did not end: no alert says it did.
    EXPECT_TRUE(notices.empty());
    // The launch moved Forest from the ended set to the suspected set and wrote that, so a further
    // launch would not count it as new.
    EXPECT_TRUE(storedRecord()->ended.empty());
    EXPECT_EQ(storedRecord()->suspected, std::set<Uuid>{forest.id});

    // A later run of the scene is what counts.
    next.runEnded(river.id);
    // `trialStarted()` erases the ended mark before it starts the trial, so if the process died
    // now, River would be suspected for this run and not the earlier one.
    next.trialStarted(river.id);
    EXPECT_TRUE(storedRecord()->ended.empty());
    EXPECT_EQ(storedRecord()->trying, std::set<Uuid>{river.id});
    // Forgetting an item forgets its ended run too.
    next.runEnded(river.id);
    next.forget(river.id);
    EXPECT_TRUE(storedRecord()->ended.empty());
}

TEST_F(LiveSceneGuardTests, ForgettingAnItemClearsItsSuspicionAndHoldAndWritesOnlyWhenSuspected) {
    auto suspect = scene("suspect");
    auto other = scene("other");
    auto plain = scene("plain");
    // Both are listed as on trial, so the launch makes them suspects and rewrites the file.
    // `before` is therefore read only after `start()`.
    writeRecord(kBuild, {suspect.id, other.id}, {});
    modifierFlags = LiveSceneGuard::kOptionKeyMask;
    auto& guard = make();
    guard.start({plain, other, suspect});
    const auto before = readText(recordFile);

    // This item is held by ⌥ but neither suspected nor ended. The hold lives only in memory, so
    // dropping it leaves the file as it was.
    guard.forget(plain.id);
    EXPECT_EQ(readText(recordFile), before);
    EXPECT_FALSE(held->contains(plain.id));

    guard.forget(suspect.id);
    ASSERT_TRUE(storedRecord().has_value());
    EXPECT_EQ(storedRecord()->suspected, std::set<Uuid>{other.id});
    EXPECT_EQ(guard.trials().suspected, std::set<Uuid>{other.id});
    EXPECT_EQ(held.get(), std::set<Uuid>{other.id});
}

}  // namespace
}  // namespace vorlith
