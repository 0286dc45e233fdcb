/*
 * Runs the assets installer against real temporary folders, with workers, an event loop and user
 * defaults that the tests control. Calling the installer only queues its background work; a test
 * then runs the workers and the loop, together or one step at a time, to choose which of two jobs
 * ends first. Each test looks at the observed state, the folders on disk, the alerts and the
 * counted callbacks. The cases cover the launch check, measuring, copying, removing and the
 * banner's dismissal.
 */
#include "app/model/WEAssetsInstaller.h"

#include "app/model/WEAssetsTestSupport.h"
#include "core/we/WEAssetsFolder.h"
#include "platform/defaults/FakeUserDefaults.h"
#include "platform/i18n/Localization.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace vorlith {
namespace {

using testing::CaptureLogSink;
using testing::readText;
using testing::sizeOfAssets;
using testing::writeAssets;
using testing::writeText;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The two states a launch can find without naming missing entries. A ready folder has no size
// until it is measured, so this second value differs from a ready state that carries one.
const WEAssetsState kMissing{WEAssetsState::Missing{}};
const WEAssetsState kUnmeasured{WEAssetsState::Ready{}};
// Worked out from the same two lists the installer uses, so the tests follow when a required entry
// is added.
constexpr std::size_t kRequired = WEAssetsFolder::requiredFiles.size() + WEAssetsFolder::requiredFolders.size();

// An alert as the user would read it, after translation. The default comparison lets whole vectors
// of alerts be compared, which also checks how many were shown.
struct Shown {
    std::string title;
    std::string message;
    friend bool operator==(const Shown&, const Shown&) = default;
};

// An installer over a data folder of its own; what it tells the model is counted.
struct Installation {
    // Declared first and so destroyed last: the folder outlives the members that work inside it.
    testing::TemporaryFolder folder;
    AppPaths paths{folder / "Vorlith"};
    // Where the user keeps the folder copied from Windows.
    fs::path chosen = folder / "chosen";
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::FakeUserDefaults defaults;
    Observed<WEAssetsState> state;
    Observed<bool> isCopying{false};
    Observed<std::optional<std::string>> bannerDismissed;
    std::int64_t importRuns = 0;
    int installs = 0;
    int removals = 0;
    std::vector<Shown> alerts;
    // Declared last and so destroyed first, because the installer holds references to the loop,
    // workers, defaults and observed values above.
    std::unique_ptr<WEAssetsInstaller> installer;

    // Creates only the data folder. The assets folder stays absent, so a plain installation starts
    // in the missing state.
    Installation() { fs::create_directories(paths.root); }

    // The installer as launching makes it: the folder is checked at once.
    WEAssetsInstaller& make() {
        // Calling this again stands for a restart: the new installer reads the same defaults and
        // folder, while what the old one kept only in memory is lost. Files and defaults must be
        // prepared before the call, since the constructor reads the dismissal and the check reads
        // the folder.
        installer = std::make_unique<WEAssetsInstaller>(WEAssetsInstaller::Dependencies{
            .scheduler = loop,
            .workers = &workers,
            .paths = paths,
            .defaults = defaults,
            .state = state,
            .isCopying = isCopying,
            .bannerDismissed = bannerDismissed,
            .importRuns = [this] { return importRuns; },
            .onInstalled = [this] { ++installs; },
            .onRemoved = [this] { ++removals; },
            .showAlert =
                [this](std::string_view title, std::string_view message) {
                    // The installer hands over titles as untranslated Chinese keys, so the
                    // translation that belongs to whoever shows the alert is done here.
                    alerts.push_back({tr(title), tr(message)});
                },
            .showError =
                [this](std::string_view title, const std::exception& error) {
                    alerts.push_back({tr(title), error.what()});
                },
            .log = platform::Logger("test", "WEAssetsInstaller"),
        });
        installer->checkFolder();
        return *installer;
    }
    // A complete installed folder; each file holds `fill`.
    void installAssets(const std::string& fill = "x") { writeAssets(installed(), fill); }
    // Runs background work and what it hands back until nothing is left.
    void finish() {
        // A finished job hands its report to the loop, and a report may queue more work, so both
        // are tried until neither has anything. While the workers had jobs the loop is not reached
        // in that round; the next round delivers the reports.
        while (workers.runAll() > 0 || loop.runUntilIdle() > 0) {
        }
    }
    fs::path installed() const { return paths.weAssetsDirectory(); }
    std::vector<fs::path> staged() const {
        std::vector<fs::path> entries;
        // With an error code, a staging folder that does not exist reads as empty instead of
        // throwing.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(paths.stagingDirectory(), error))
            entries.push_back(entry.path());
        return entries;
    }
};

// Expected texts are written in Chinese, so the language is fixed before each test and cleared
// after it, even when the test switched to English.
struct WEAssetsInstallerTests : ::testing::Test {
    Installation local;

    void SetUp() override { Localization::setLanguage(Language::chinese); }
    void TearDown() override { Localization::setLanguage(std::nullopt); }
};

// ── The state and its banner key ──

TEST_F(WEAssetsInstallerTests, TheFolderFoundAtLaunchGivesTheStateAndItsBannerKey) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;  // of the installed folder
        WEAssetsState state;
        std::optional<std::string> key;
    };
    // Asking writeAssets to leave out two entries drops the first two required files, in the order
    // the missing list reports them.
    std::vector<std::string> lackingTwo(WEAssetsFolder::requiredFiles.begin(),
                                        WEAssetsFolder::requiredFiles.begin() + 2);
    // A path that does not exist lacks every required entry, which gives the full list without
    // spelling it out. The count is asserted first because the case before the boundary below is
    // built from it.
    std::vector<std::string> lackingAll = WEAssetsFolder::missing(local.folder / "nothing here");
    ASSERT_EQ(lackingAll.size(), kRequired);
    const std::vector<Case> cases = {
        {"no folder", [](const fs::path&) {}, kMissing, "missing"},
        {"an empty folder", [](const fs::path& folder) { fs::create_directories(folder); },
         WEAssetsState{WEAssetsState::Invalid{lackingAll}}, "invalid"},
        {"a stray file in its place",
         [](const fs::path& folder) {
             fs::create_directories(folder.parent_path());
             std::ofstream(folder) << "x";
         },
         WEAssetsState{WEAssetsState::Invalid{lackingAll}}, "invalid"},
        {"a partial copy", [](const fs::path& folder) { writeAssets(folder, "x", 2); },
         WEAssetsState{WEAssetsState::Invalid{lackingTwo}}, "partial"},
        {"a complete copy", [](const fs::path& folder) { writeAssets(folder); }, kUnmeasured, std::nullopt},
    };
    for (const auto& test : cases) {
        // A new installation for each case keeps folders, alerts and counters from one case out of
        // the next.
        Installation each;
        test.prepare(each.installed());
        each.make();
        EXPECT_EQ(each.state.get(), test.state) << test.name;
        EXPECT_EQ(WEAssetsInstaller::bannerKey(each.state.get()), test.key) << test.name;
    }
    // A copy missing one entry short of everything is still partial.
    std::vector<std::string> allButOne(lackingAll.begin(), lackingAll.end() - 1);
    // The boundary between the keys: one entry fewer than all required is "partial", and only the
    // full number is "invalid".
    EXPECT_EQ(WEAssetsInstaller::bannerKey(WEAssetsState{WEAssetsState::Invalid{allButOne}}), "partial");
    EXPECT_EQ(WEAssetsInstaller::bannerKey(WEAssetsState{WEAssetsState::Ready{12}}), std::nullopt);
}

TEST_F(WEAssetsInstallerTests, AListShowsThreeNamesAndMarksTheRest) {
    struct Case {
        std::vector<std::string> names;
        std::string chinese;
        std::string english;
    };
    // Three names still fit without a mark; the ellipsis appears from the fourth on and does not
    // grow with the number left out.
    const std::vector<Case> cases = {
        {{}, "", ""},
        {{"a"}, "a", "a"},
        {{"a", "b", "c"}, "a、b、c", "a, b, c"},
        {{"a", "b", "c", "d"}, "a、b、c…", "a, b, c…"},
        {{"a", "b", "c", "d", "e", "f"}, "a、b、c…", "a, b, c…"},
    };
    for (const auto& test : cases) {
        // The separator is looked up on each call, so switching the language between two calls
        // changes the result at once.
        Localization::setLanguage(Language::chinese);
        EXPECT_EQ(WEAssetsInstaller::assetsList(test.names), test.chinese);
        Localization::setLanguage(Language::english);
        EXPECT_EQ(WEAssetsInstaller::assetsList(test.names), test.english);
    }
}

TEST_F(WEAssetsInstallerTests, AReadyFolderIsMeasuredInTheBackgroundOnce) {
    local.installAssets("abc");
    auto& installer = local.make();
    installer.measure();
    // Measuring has only been queued; the size appears after the job ran and the loop delivered
    // its report.
    EXPECT_EQ(local.state.get(), kUnmeasured);
    local.finish();
    EXPECT_EQ(local.state.get(), (WEAssetsState{WEAssetsState::Ready{sizeOfAssets("abc")}}));
    installer.measure();  // the size is known
    EXPECT_EQ(local.workers.queued(), 0u);

    Installation missing;
    missing.make().measure();
    // Only a ready state is measured, so a missing folder queues nothing.
    EXPECT_EQ(missing.workers.queued(), 0u);
}

// ── Installing ──

TEST_F(WEAssetsInstallerTests, TheCompleteFolderIsFoundAtOrUnderTheChoiceAndCopiedInTheBackground) {
    struct Case {
        const char* name;
        fs::path assets;  // relative to the chosen folder
    };
    const std::vector<Case> cases = {
        {"the assets folder itself", "."},
        {"the wallpaper_engine folder", "assets"},
        {"a folder holding wallpaper_engine", "wallpaper_engine/assets"},
    };
    for (const auto& test : cases) {
        Installation each;
        const auto choice = each.chosen;
        // Normalizing removes the "." of the first case, where the choice is itself the assets
        // folder.
        writeAssets((choice / test.assets).lexically_normal(), "yy");
        // What the installation holds beside its assets is not copied.
        const bool hasOuterFile = test.assets != ".";
        if (hasOuterFile) writeText(choice / "wallpaper64.exe", "MZ");
        auto& installer = each.make();

        installer.install(choice);
        EXPECT_TRUE(each.isCopying.get()) << test.name;
        // The path being copied is the resolved assets folder, not the folder the user picked,
        // hence the canonical form.
        EXPECT_EQ(installer.copying(), fs::canonical(choice / test.assets)) << test.name;
        EXPECT_EQ(each.state.get(), kMissing) << test.name;  // nothing changes before the copy ends
        EXPECT_FALSE(fs::exists(each.installed())) << test.name;

        each.finish();
        EXPECT_FALSE(each.isCopying.get()) << test.name;
        EXPECT_EQ(installer.copying(), std::nullopt) << test.name;
        EXPECT_EQ(each.state.get(), (WEAssetsState{WEAssetsState::Ready{sizeOfAssets("yy")}})) << test.name;
        EXPECT_TRUE(WEAssetsFolder::missing(each.installed()).empty()) << test.name;
        EXPECT_EQ(readText(each.installed() / "shaders/common.h"), "yy") << test.name;
        if (hasOuterFile) {
            EXPECT_FALSE(fs::exists(each.installed() / "wallpaper64.exe")) << test.name;
        }
        // One install must raise the generation once and call back once, whichever folder was
        // chosen.
        EXPECT_EQ(installer.generation(), 1) << test.name;
        EXPECT_EQ(each.installs, 1) << test.name;
        EXPECT_TRUE(each.alerts.empty()) << test.name;
    }
}

TEST_F(WEAssetsInstallerTests, AChoiceWithoutACompleteFolderIsExplainedAndCopiesNothing) {
    const std::string partialTitle = "这个素材文件夹只复制了一部分";
    const std::string notAssetsTitle = "这不是 Wallpaper Engine 的素材文件夹";
    // Each names the folder it judged and what that folder lacks.
    const auto notAssetsMessage = [](const fs::path& folder, const std::string& list) {
        // The whole message is built by hand, so that a swapped placeholder or a wrong folder
        // shows up as a difference.
        return "「" + folder.string() + "」里没有 Wallpaper Engine 的素材（缺少 " + list +
               "）。请选择 Wallpaper Engine 安装目录里的 assets 文件夹（Windows 上在 "
               "steamapps\\common\\wallpaper_engine\\assets），或包含它的 wallpaper_engine 文件夹。";
    };
    const auto partialMessage = [](const fs::path& folder, const std::string& list) {
        return "「" + folder.string() + "」缺少 " + list +
               "。请把 Windows 上的整个 steamapps\\common\\wallpaper_engine\\assets 文件夹重新复制一次，再选择它。";
    };
    const std::string first = std::string(WEAssetsFolder::requiredFiles[0]);
    const std::string second = std::string(WEAssetsFolder::requiredFiles[1]);
    const std::string third = std::string(WEAssetsFolder::requiredFiles[2]);
    // Missing entries are listed with the required files first, so these three names open each
    // list in the cases below.
    const std::string firstThree = first + "、" + second + "、" + third;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;  // of the chosen folder
        std::function<Shown(const fs::path& chosen)> alert;
    };
    const std::vector<Case> cases = {
        {"four entries missing", [](const fs::path& folder) { writeAssets(folder, "x", 4); },
         [&](const fs::path& chosen) {
             // Four are missing: three are named and the ellipsis stands for the fourth.
             return Shown{partialTitle, partialMessage(chosen, firstThree + "…")};
         }},
        {"exactly three missing", [](const fs::path& folder) { writeAssets(folder / "assets", "x", 3); },
         [&](const fs::path& chosen) {
             // The incomplete copy lies in the "assets" folder under the choice, and the message
             // must name that folder, not the one picked. Three names fill the line exactly, so no
             // ellipsis follows.
             return Shown{partialTitle, partialMessage(chosen / "assets", firstThree)};
         }},
        {"only the folders",
         [](const fs::path& folder) { writeAssets(folder, "x", WEAssetsFolder::requiredFiles.size()); },
         [&](const fs::path& chosen) {
             // Folders without a single required file do not count as a partial copy, so the user
             // is told that the choice is not an assets folder.
             return Shown{notAssetsTitle, notAssetsMessage(chosen, firstThree + "…")};
         }},
        {"an empty folder", [](const fs::path& folder) { fs::create_directories(folder); },
         [&](const fs::path& chosen) {
             return Shown{notAssetsTitle, notAssetsMessage(chosen, firstThree + "…")};
         }},
        {"no folder at all", [](const fs::path&) {},
         [&](const fs::path& chosen) {
             // A choice that does not exist gets the same explanation as an empty folder.
             return Shown{notAssetsTitle, notAssetsMessage(chosen, firstThree + "…")};
         }},
    };
    for (const auto& test : cases) {
        Installation each;
        test.prepare(each.chosen);
        each.make().install(each.chosen);
        EXPECT_EQ(each.alerts, std::vector<Shown>{test.alert(each.chosen)}) << test.name;
        EXPECT_FALSE(each.isCopying.get()) << test.name;
        // The choice is judged before anything is queued, so a refusal leaves no background job
        // and no copying flag behind.
        EXPECT_EQ(each.workers.queued(), 0u) << test.name;
        EXPECT_EQ(each.state.get(), kMissing) << test.name;
        EXPECT_FALSE(fs::exists(each.installed())) << test.name;
    }
}

TEST_F(WEAssetsInstallerTests, TheAlertsSpeakTheInterfaceLanguage) {
    writeAssets(local.chosen, "x", 4);
    auto& installer = local.make();
    // Switched after the installer was made: texts are formed when the alert is raised and follow
    // the language of that moment.
    Localization::setLanguage(Language::english);
    installer.install(local.chosen);
    installer.install(local.folder / "elsewhere");
    ASSERT_EQ(local.alerts.size(), 2u);
    EXPECT_EQ(local.alerts[0].title, "This assets folder was copied only in part");
    EXPECT_EQ(local.alerts[0].message,
              "“" + local.chosen.string() +
                  "” lacks shaders/common.h, shaders/common_vertex.h, shaders/common_fragment.h…. Copy the whole "
                  "steamapps\\common\\wallpaper_engine\\assets folder from Windows once more, then choose it.");
    EXPECT_EQ(local.alerts[1].title, "This is not a Wallpaper Engine assets folder");
    // Only the parts that vary are checked: the folder judged, the names it lacks and the Windows
    // path.
    EXPECT_THAT(local.alerts[1].message,
                HasSubstr("“" + (local.folder / "elsewhere").string() +
                          "” holds no Wallpaper Engine assets (it lacks "
                          "shaders/common.h, shaders/common_vertex.h, shaders/common_fragment.h…)"));
    EXPECT_THAT(local.alerts[1].message, HasSubstr("steamapps\\common\\wallpaper_engine\\assets"));
}

TEST_F(WEAssetsInstallerTests, AFailedCopyIsToldAndChangesNothing) {
    struct Case {
        // The source is checked when the install is called, so damage done earlier would end in an
        // alert about the choice and never reach the copy.
        const char* name;
        // Breaks the copy after it was queued.
        std::function<void(Installation&)> breakCopy;
        // A piece of the path that the error has to mention, looked for in both the alert and the
        // log.
        const char* fragment;  // of the error
    };
    const std::vector<Case> cases = {
        {"the staging folder cannot be made",
         [](Installation& each) {
             // A plain file where the staging folder belongs makes creating that folder fail.
             fs::remove_all(each.paths.stagingDirectory());
             writeText(each.paths.stagingDirectory(), "not a folder");
         },
         "Staging"},
        {"the source lost a file meanwhile",
         [](Installation& each) { fs::remove(each.chosen / WEAssetsFolder::requiredFiles[5]); }, "chosen"},
    };
    for (const auto& test : cases) {
        // Must exist before the copy fails in order to catch the logged error.
        CaptureLogSink log;
        Installation each;
        writeAssets(each.chosen, "new");
        each.installAssets("old");
        // A successful install would clear this dismissal, so finding it unchanged later shows
        // that the failure returned before that step.
        each.defaults.set(WEAssetsInstaller::kBannerDismissedKey, std::string("missing"));
        auto& installer = each.make();
        const auto before = each.state.get();

        installer.install(each.chosen);
        test.breakCopy(each);
        each.finish();

        ASSERT_EQ(each.alerts.size(), 1u) << test.name;
        EXPECT_EQ(each.alerts[0].title, "无法复制 Wallpaper Engine 素材") << test.name;
        EXPECT_THAT(each.alerts[0].message, HasSubstr(test.fragment)) << test.name;
        const auto errors = log.messages(platform::LogLevel::error);
        // The failure is logged once and shown once, with the same cause in both.
        ASSERT_EQ(errors.size(), 1u) << test.name;
        EXPECT_THAT(errors[0], HasSubstr("Could not copy the Wallpaper Engine assets: ")) << test.name;
        EXPECT_THAT(errors[0], HasSubstr(test.fragment)) << test.name;

        EXPECT_FALSE(each.isCopying.get()) << test.name;
        EXPECT_EQ(each.state.get(), before) << test.name;
        // The old content proves that the installed folder was not touched, not merely that some
        // folder is there.
        EXPECT_EQ(readText(each.installed() / "shaders/common.h"), "old") << test.name;
        EXPECT_EQ(installer.generation(), 0) << test.name;
        EXPECT_EQ(each.installs, 0) << test.name;  // failed scenes stay failed
        EXPECT_EQ(each.bannerDismissed.get(), "missing") << test.name;
        // A failure leaves the way open for the next try.
        writeAssets(each.chosen, "new");
        // Starting is all that is checked here: the flag was cleared and the restored source is
        // accepted. The staging folder of the first case is still blocked, so this second copy is
        // not run.
        installer.install(each.chosen);
        EXPECT_TRUE(each.isCopying.get()) << test.name;
    }
}

TEST_F(WEAssetsInstallerTests, OneCopyRunsAtATimeAndKeepsRemovalOut) {
    writeAssets(local.chosen, "new");
    local.installAssets("old");
    auto& installer = local.make();

    installer.install(local.chosen);
    installer.install(local.chosen);
    // The copying flag is set during the first call, before its job runs, so the second call
    // returns without queueing.
    EXPECT_EQ(local.workers.queued(), 1u);

    // Ignored while the copy waits: moving the folder away now would interfere with the swap at
    // the end of the copy.
    installer.remove();
    EXPECT_EQ(readText(local.installed() / "shaders/common.h"), "old");
    EXPECT_EQ(local.state.get(), kUnmeasured);
    EXPECT_EQ(local.removals, 0);

    local.finish();
    EXPECT_EQ(installer.generation(), 1);
    EXPECT_EQ(readText(local.installed() / "shaders/common.h"), "new");
    EXPECT_TRUE(local.alerts.empty());

    // Both are open again once the copy ended.
    installer.remove();
    // Removal changes the state during the call, with no need to run the workers first.
    EXPECT_EQ(local.state.get(), kMissing);
    installer.install(local.chosen);
    EXPECT_TRUE(local.isCopying.get());
}

TEST_F(WEAssetsInstallerTests, AnInstallThatEndsFirstWinsOverTheLaunchMeasurement) {
    local.installAssets("x");
    writeAssets(local.chosen, "yy");
    auto& installer = local.make();

    installer.measure();
    // Queued second but with a higher priority, since the user waits for a copy while measuring is
    // upkeep.
    installer.install(local.chosen);
    // The copy the user waits for runs before the measurement queued earlier.
    ASSERT_TRUE(local.workers.runNext());
    // Delivers the report of the copy alone; the measurement is still in the queue.
    local.loop.runUntilIdle();
    const WEAssetsState installedState{WEAssetsState::Ready{sizeOfAssets("yy")}};
    EXPECT_EQ(local.state.get(), installedState);

    // What the measurement finds now is not what the install reported; it is dropped.
    writeText(local.installed() / "extra.bin", "12345");
    // The measurement counts five bytes more than the install reported. Its report finds a ready
    // state that already has a size and leaves it alone, so the late number never appears.
    local.finish();
    EXPECT_EQ(local.state.get(), installedState);
}

TEST_F(WEAssetsInstallerTests, AMeasurementThatEndsDuringTheCopyIsReplacedByIt) {
    local.installAssets("x");
    writeAssets(local.chosen, "yy");
    auto& installer = local.make();

    installer.measure();
    // Runs the measuring job but leaves its report in the loop, so that the copy is started
    // between the two.
    ASSERT_TRUE(local.workers.runNext());
    installer.install(local.chosen);
    local.loop.runUntilIdle();
    // The state is still ready without a size when the report arrives, so the old folder's size is
    // accepted although a copy is under way.
    EXPECT_EQ(local.state.get(), (WEAssetsState{WEAssetsState::Ready{sizeOfAssets("x")}}));
    EXPECT_TRUE(local.isCopying.get());

    local.finish();
    // The end of a copy sets the state without looking at the old one, so the new size replaces
    // the measured one.
    EXPECT_EQ(local.state.get(), (WEAssetsState{WEAssetsState::Ready{sizeOfAssets("yy")}}));
    EXPECT_FALSE(local.isCopying.get());
}

TEST_F(WEAssetsInstallerTests, EachInstallIsANewGenerationAndEndsTheDismissal) {
    writeAssets(local.chosen);
    // Stored before the installer is made, because its constructor copies the remembered dismissal
    // into the observed value.
    local.defaults.set(WEAssetsInstaller::kBannerDismissedKey, std::string("missing"));
    auto& installer = local.make();
    EXPECT_EQ(local.bannerDismissed.get(), "missing");

    installer.install(local.chosen);
    local.finish();
    // The dismissal goes from the observed value and from the defaults; left in the defaults, it
    // would return at the next launch.
    EXPECT_EQ(local.bannerDismissed.get(), std::nullopt);
    EXPECT_FALSE(local.defaults.value(WEAssetsInstaller::kBannerDismissedKey).has_value());
    EXPECT_EQ(installer.generation(), 1);
    // Installing over a complete folder is a full install too and raises the generation again, so
    // scenes load the replaced files.
    installer.install(local.chosen);
    local.finish();
    EXPECT_EQ(installer.generation(), 2);
    EXPECT_EQ(local.installs, 2);
}

TEST_F(WEAssetsInstallerTests, TheInstallerGoingAwayDuringACopyIsNoFault) {
    writeAssets(local.chosen);
    local.make().install(local.chosen);
    // Destroyed between queueing and running. The job holds its own copies of the paths and needs
    // no installer, while the report is tied to the installer's lifetime and is dropped.
    local.installer.reset();
    local.finish();
    // The copy itself ran to its end; only its report found nobody.
    EXPECT_TRUE(WEAssetsFolder::missing(local.installed()).empty());
    EXPECT_EQ(local.installs, 0);
}

// ── Removing ──

TEST_F(WEAssetsInstallerTests, RemovingMovesTheFolderAsideAndDeletesItInTheBackground) {
    struct Case {
        const char* name;
        std::function<void(Installation&)> prepare;
        // Whether there is anything to move aside, and with it a deletion to queue.
        bool moves;
    };
    const std::vector<Case> cases = {
        {"a complete folder", [](Installation& each) { each.installAssets(); }, true},
        {"a partial folder", [](Installation& each) { writeAssets(each.installed(), "x", 5); }, true},
        {"a stray file", [](Installation& each) { writeText(each.installed(), "x"); }, true},
        {"nothing", [](Installation&) {}, false},
    };
    for (const auto& test : cases) {
        Installation each;
        // Comes before the launch check, so the removal starts from a ready, invalid or missing
        // state depending on the case.
        test.prepare(each);
        auto& installer = each.make();

        installer.remove();
        EXPECT_EQ(each.state.get(), kMissing) << test.name;
        // The status of the path itself is read without following a link, so a link left behind
        // would count as still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(each.installed()))) << test.name;
        // Called even when nothing lay at the path: the removal ends in the missing state either
        // way.
        EXPECT_EQ(each.removals, 1) << test.name;
        // The path is free as soon as the call returns, while the content waits in staging for the
        // one queued deletion.
        EXPECT_EQ(each.staged().size(), test.moves ? 1u : 0u) << test.name;
        EXPECT_EQ(each.workers.queued(), test.moves ? 1u : 0u) << test.name;

        each.finish();
        EXPECT_TRUE(each.staged().empty()) << test.name;
        EXPECT_TRUE(each.alerts.empty()) << test.name;
        // Only installs raise the generation.
        EXPECT_EQ(installer.generation(), 0) << test.name;
    }
}

TEST_F(WEAssetsInstallerTests, ARemovalThatCannotMoveTheFolderIsToldAndChangesNothing) {
    local.installAssets();
    auto& installer = local.make();
    // The staging folder cannot be made where a file stands.
    fs::remove_all(local.paths.stagingDirectory());
    writeText(local.paths.stagingDirectory(), "not a folder");

    // Moving aside fails before the state is set, so the call shows the error and returns with
    // everything as it was.
    installer.remove();
    ASSERT_EQ(local.alerts.size(), 1u);
    EXPECT_EQ(local.alerts[0].title, "无法移除 Wallpaper Engine 素材");
    EXPECT_THAT(local.alerts[0].message, HasSubstr("Staging"));
    EXPECT_EQ(local.state.get(), kUnmeasured);
    EXPECT_TRUE(WEAssetsFolder::missing(local.installed()).empty());
    EXPECT_EQ(local.removals, 0);  // the live scenes go on
    // No deletion may be queued, as the folder is still in use at its place.
    EXPECT_EQ(local.workers.queued(), 0u);
}

TEST_F(WEAssetsInstallerTests, AFailedDeletionLeavesTheFolderInStagingQuietly) {
    local.installAssets();
    auto& installer = local.make();
    installer.remove();
    ASSERT_EQ(local.staged().size(), 1u);
    // Something else took the moved folder's place meanwhile; the deletion finds nothing.
    fs::remove_all(local.staged().front());
    // The deletion ignores its errors, and by then the user already sees the assets as removed, so
    // no alert may follow.
    local.finish();
    EXPECT_TRUE(local.alerts.empty());
    EXPECT_EQ(local.state.get(), kMissing);
}

// ── The banner ──

TEST_F(WEAssetsInstallerTests, ADismissalHoldsForItsStateAcrossLaunches) {
    auto& installer = local.make();
    // The count is read when the banner is dismissed, not when the installer is made, so setting
    // it here is early enough.
    local.importRuns = 4;
    // The state's key is "missing" and no key has been dismissed, so the two differ.
    ASSERT_FALSE(installer.isBannerDismissed());

    installer.dismissBanner();
    EXPECT_TRUE(installer.isBannerDismissed());
    EXPECT_EQ(local.bannerDismissed.get(), "missing");
    EXPECT_EQ(installer.dismissedRun(), 4);
    EXPECT_EQ(local.defaults.value(WEAssetsInstaller::kBannerDismissedKey),
              std::optional<platform::DefaultsValue>(std::string("missing")));

    // A restart: the dismissal is remembered, the run count is not.
    auto& again = local.make();
    EXPECT_TRUE(again.isBannerDismissed());
    // The run count is kept in memory only, so a new installer starts without one.
    EXPECT_EQ(again.dismissedRun(), std::nullopt);

    // A later launch that finds a partial copy shows the banner again.
    writeAssets(local.installed(), "x", 3);
    auto& partial = local.make();
    EXPECT_EQ(WEAssetsInstaller::bannerKey(local.state.get()), "partial");
    // The remembered key is "missing" and the state's key is now "partial". They no longer match,
    // though nothing cleared the dismissal.
    EXPECT_FALSE(partial.isBannerDismissed());
    partial.dismissBanner();
    EXPECT_TRUE(partial.isBannerDismissed());
    // One key is remembered at a time: dismissing the new state overwrites the earlier one.
    EXPECT_EQ(local.defaults.value(WEAssetsInstaller::kBannerDismissedKey),
              std::optional<platform::DefaultsValue>(std::string("partial")));
}

TEST_F(WEAssetsInstallerTests, OnlyAnImportAfterTheDismissalMayEndIt) {
    auto& installer = local.make();
    EXPECT_FALSE(installer.dismissalMayEnd()) << "nothing dismissed";

    local.importRuns = 2;
    installer.dismissBanner();
    // The count still equals the 2 noted at the dismissal, so imports that ran before it do not
    // end it.
    EXPECT_FALSE(installer.dismissalMayEnd());
    local.importRuns = 3;
    // 3 differs from the noted 2, so an import has run since. The method only answers the
    // question; the dismissal stays until it is ended explicitly.
    EXPECT_TRUE(installer.dismissalMayEnd());

    installer.endDismissal();
    EXPECT_FALSE(installer.isBannerDismissed());
    EXPECT_FALSE(local.defaults.value(WEAssetsInstaller::kBannerDismissedKey).has_value());
    // The noted count of 2 still differs from 3, but with no dismissal in force there is nothing
    // to end.
    EXPECT_FALSE(installer.dismissalMayEnd());

    // A dismissal remembered from an earlier launch ends with any import.
    local.defaults.set(WEAssetsInstaller::kBannerDismissedKey, std::string("missing"));
    // The new installer has no noted count to compare with, so the answer is yes even though the
    // import count has not moved.
    EXPECT_TRUE(local.make().dismissalMayEnd());
}

}  // namespace
}  // namespace vorlith
