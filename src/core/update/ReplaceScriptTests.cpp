#include "core/update/ReplaceScript.h"

#include "core/update/UpdateScriptTestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using testing::deadProcessID;
using testing::FakeApplication;
using testing::readFile;
using testing::waitForExit;

// A folder holding an installed bundle, its staged successor, the download folder and
// the log, as the installer leaves them for the script.
class ReplaceScriptRun {
public:
    explicit ReplaceScriptRun(const std::string& placeName)
        : place_(folder_ / placeName), open_(testing::makeFakeOpen(folder_ / "tools")) {
        // The process id of 0 is only a placeholder: building the arguments asserts an id above 0,
        // so it has to be set before launching. The staged bundle lies beside the current one, so
        // the script's moves are renames within one folder.
        handoff_ = UpdateHandoff{.processID = 0,
                                 .current = place_ / "Vorlith.app",
                                 .staged = place_ / ".Vorlith-update-1.app",
                                 .temporary = place_ / "Vorlith-update-2",
                                 .log = place_ / "logs" / "update.log"};
        testing::makeBundle(handoff_.current, "old");
        testing::makeBundle(handoff_.staged, "new");
        testing::writeFile(handoff_.temporary / "Vorlith.zip", "zip");
    }

    // Handed out by reference so that a test can change paths or the process id before the script
    // starts.
    UpdateHandoff& handoff() { return handoff_; }
    const fs::path& place() const { return place_; }
    const fs::path& root() const { return folder_.path(); }

    // Runs the script for `processID` and answers its exit status.
    std::optional<int> run(pid_t processID) {
        handoff_.processID = processID;
        return waitForExit(ReplaceScript::launch(handoff_, open_.string()));
    }

    std::string installedVersion() const { return readFile(handoff_.current / "version"); }
    std::string launched() const { return readFile(folder_ / "tools" / "launched"); }
    // Looks for the opener's record rather than the launched version, so it tells whether the
    // opener was called at all.
    bool opened() const { return fs::exists(folder_ / "tools" / "open-arguments"); }
    std::string openArguments() const { return readFile(folder_ / "tools" / "open-arguments"); }
    std::string log() const { return readFile(handoff_.log); }

    // The script puts a random UUID in the name of the bundle it moves aside, so only the prefix
    // can be searched for.
    bool leftOldBundle() const {
        for (const auto& entry : fs::directory_iterator(place_)) {
            if (entry.path().filename().string().starts_with(".Vorlith-old-")) return true;
        }
        return false;
    }

private:
    // Declared first because `place_` and `open_` are built from it, and members are initialised
    // in order of declaration.
    testing::TemporaryFolder folder_;
    fs::path place_;
    fs::path open_;
    UpdateHandoff handoff_;
};

TEST(ReplaceScript, ArgumentsAreNineWithTheScriptNameThird) {
    const UpdateHandoff handoff{.processID = 4321,
                                .current = "/opt/Vorlith.app",
                                .staged = "/opt/.Vorlith-update-A.app",
                                .temporary = "/tmp/Vorlith-update-B",
                                .log = "/home/u/.local/state/Vorlith/update.log"};
    // With `sh -c`, the entry after the text becomes $0, so the process id is $1 and the opener
    // $6. The order has to match the script's first line, or it would move or delete the wrong
    // folder.
    EXPECT_EQ(ReplaceScript::arguments(handoff, "/usr/bin/setsid"),
              (std::vector<std::string>{"-c", std::string(ReplaceScript::text), "vorlith-update", "4321",
                                        "/opt/Vorlith.app", "/opt/.Vorlith-update-A.app", "/tmp/Vorlith-update-B",
                                        "/home/u/.local/state/Vorlith/update.log", "/usr/bin/setsid"}));
}

// Every folder name here must pass through untouched: the script sees it only as "$2"
// and friends, never as shell text.
class ReplaceScriptPaths : public ::testing::TestWithParam<std::string> {};

TEST_P(ReplaceScriptPaths, WaitsForTheApplicationThenSwapsOpensAndCleansUp) {
    ReplaceScriptRun run(GetParam());
    const fs::path seenWhileRunning = run.root() / "seen-while-running";
    FakeApplication application(run.handoff().current / "version", seenWhileRunning);

    // `run()` cannot be used here: it waits for the script to exit, while the script is itself
    // waiting for the application, which is told to quit only further down.
    const pid_t script = ReplaceScript::launch(
        [&] {
            run.handoff().processID = application.pid();
            return run.handoff();
        }(),
        (run.root() / "tools" / "open").string());
    application.quit();
    ASSERT_EQ(waitForExit(script), 0);

    EXPECT_EQ(readFile(seenWhileRunning), "old") << "the bundle changed before the application quit";
    EXPECT_EQ(run.installedVersion(), "new");
    EXPECT_EQ(run.launched(), "new");
    EXPECT_EQ(run.openArguments(), "-f\n" + (run.handoff().current / kBundleLauncher).string() + "\n");
    EXPECT_FALSE(fs::exists(run.handoff().staged));
    EXPECT_FALSE(fs::exists(run.handoff().temporary));
    EXPECT_FALSE(run.leftOldBundle());

    const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";
    // The pattern has to match the whole log, so an extra line, such as an error from mv or rm,
    // fails the test. The path is captured and compared as a plain string, because folder names
    // here contain characters that are special in a regex.
    const std::string expected = stamp + R"(Waiting for Vorlith \()" + std::to_string(application.pid()) +
                                 R"(\) to quit\n)" + stamp + "Installed the new version at (.*)\\n" + stamp + "Done\\n";
    std::smatch match;
    // Kept in a named string because `match` holds iterators into it.
    const std::string log = run.log();
    ASSERT_TRUE(std::regex_match(log, match, std::regex(expected))) << log;
    EXPECT_EQ(match[1].str(), run.handoff().current.string());

    // Nothing in the names ran as a command.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(run.place() / "pwned"));
    EXPECT_FALSE(fs::exists(run.root() / "pwned"));
}

// A space or `*` would break an unquoted expansion, the quotes, `$(...)` and backticks would
// matter if the name were pasted into the script text, and "-rf" reads like options.
INSTANTIATE_TEST_SUITE_P(FolderNames, ReplaceScriptPaths,
                         ::testing::Values("Applications", "My Apps", R"(it's "quoted")",
                                           R"($HOME $(touch pwned) `touch pwned` ; touch pwned & \n * ?)", "-rf"));

TEST(ReplaceScript, AppendsToAnExistingLog) {
    ReplaceScriptRun run("Applications");
    testing::writeFile(run.handoff().log, "earlier run\n");
    // With the process already gone, the first `kill -0` fails and the script goes straight to the
    // swap.
    ASSERT_EQ(run.run(deadProcessID()), 0);
    const std::string log = run.log();
    EXPECT_TRUE(log.starts_with("earlier run\n")) << log;
    EXPECT_NE(log.find("Installed the new version at "), std::string::npos);
}

TEST(ReplaceScript, PutsTheOldBundleBackWhenTheNewOneCannotBeMovedIn) {
    ReplaceScriptRun run("Applications");
    // Without the staged bundle the first move still succeeds and the second fails, which leads
    // the script into its restoring branch.
    fs::remove_all(run.handoff().staged);

    // The status is 0 although nothing was installed: past the wait loop the script runs on to its
    // final note, so a failed swap shows only in the log and on disk.
    ASSERT_EQ(run.run(deadProcessID()), 0);

    EXPECT_EQ(run.installedVersion(), "old");
    EXPECT_EQ(run.launched(), "old");
    // The old bundle is gone from its temporary name because it was moved back, not deleted; the
    // script deletes it only when `installed` is yes.
    EXPECT_FALSE(run.leftOldBundle());
    EXPECT_FALSE(fs::exists(run.handoff().temporary));
    const std::string log = run.log();
    EXPECT_NE(log.find("Could not move the new version into place; restoring the old one\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Installed"), std::string::npos) << log;
}

TEST(ReplaceScript, AbandonsTheUpdateWhenTheCurrentBundleCannotBeMovedAside) {
    ReplaceScriptRun run("Applications");
    // The first move now fails, so the script never tries the second one: it deletes the staged
    // bundle even though the target's place is free.
    fs::remove_all(run.handoff().current);

    ASSERT_EQ(run.run(deadProcessID()), 0);

    EXPECT_FALSE(fs::exists(run.handoff().current));
    EXPECT_FALSE(fs::exists(run.handoff().staged));
    EXPECT_FALSE(fs::exists(run.handoff().temporary));
    // With no bundle in place the `-x` test on the launcher fails, so the opener is not called and
    // the script logs "Could not open" instead.
    EXPECT_FALSE(run.opened());
    const std::string current = run.handoff().current.string();
    const std::string log = run.log();
    EXPECT_NE(log.find("Could not move " + current + " aside; update abandoned\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Could not open " + current + "\n"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(" Done\n")) << log;
}

TEST(ReplaceScript, InstallsWithoutALogWhenItsFolderCannotBeMade) {
    ReplaceScriptRun run("Applications");
    // A regular file in the middle of the log path makes `mkdir -p` fail, and then the probe in
    // the subshell, so the script switches its log to /dev/null and carries on with the swap.
    const fs::path blocker = run.place() / "not-a-folder";
    testing::writeFile(blocker, "a file where the log folder should be");
    run.handoff().log = blocker / "Vorlith" / "update.log";

    ASSERT_EQ(run.run(deadProcessID()), 0);

    EXPECT_EQ(run.installedVersion(), "new");
    EXPECT_EQ(run.launched(), "new");
    EXPECT_EQ(readFile(blocker), "a file where the log folder should be");
}

}  // namespace
}  // namespace vorlith
