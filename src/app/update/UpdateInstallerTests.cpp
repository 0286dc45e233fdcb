#include "app/update/UpdateInstaller.h"

#include "app/update/UpdateChecker.h"
#include "app/update/UpdateNotifier.h"

#include "app/update/UpdateReleaseTestSupport.h"
#include "core/update/ReplaceScript.h"
#include "platform/defaults/FakeUserDefaults.h"
#include "platform/i18n/Localization.h"
#include "platform/system/FakeUserNotifications.h"
#include "testing/LocalHttpsServer.h"
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// An installed layout holding Vorlith 1.0, a release server and a key the build trusts.
class UpdateInstallerTest : public ::testing::Test {
public:
    UpdateInstallerTest() {
        // The tests compare failure messages as text, so the language is fixed here; the setting
        // is global, which is why the destructor resets it.
        Localization::setLanguage(Language::chinese);
        testing::makeInstalledBundle(current(), "1.0");
        // Made up front because expectNothingReplaced() calls fs::is_empty on it, which throws
        // when the folder is missing.
        fs::create_directories(folder / "tmp");
    }
    ~UpdateInstallerTest() override { Localization::setLanguage(std::nullopt); }

    fs::path current() const { return folder / "install/Vorlith.app"; }

    // Builds Vorlith `version`, lets `afterSealing` change it, zips it, serves it at
    // /Vorlith.zip and answers the release offering it, signed with `signer`.
    UpdateRelease release(const std::string& version,
                          const std::function<void(const fs::path& bundle)>& afterSealing = {},
                          const platform::Ed25519PrivateKey* signer = nullptr) {
        // The counter gives each call its own folder and archive, such as build-2 and
        // release-2.zip, so a test can build several releases without mixing their files.
        const fs::path build = folder / ("build-" + std::to_string(++builds));
        testing::makeInstalledBundle(build / "Vorlith.app", version);
        BundleSeal::seal(build / "Vorlith.app", key);
        // The change comes after sealing but before zipping and signing, so the archive's size and
        // signature still hold and the refusal has to come from unpacking or from the checks on
        // the bundle.
        if (afterSealing) afterSealing(build / "Vorlith.app");
        const fs::path archive = folder / ("release-" + std::to_string(builds) + ".zip");
        // Zips the folder around the bundle, so "Vorlith.app" lies at the root of the archive and
        // a file written beside it is packed too.
        testing::zipFolder(build, archive);
        archiveBytes = readFile(archive);
        server.route("/Vorlith.zip", {.body = archiveBytes});
        UpdateRelease offered{version, "", "notes"};
        offered.page = server.url("/release");
        // Size and signature describe the archive as built here. A test that later serves other
        // bytes keeps these values, which is how it provokes a mismatch.
        offered.archive = {server.url("/Vorlith.zip"), static_cast<std::int64_t>(archiveBytes.size()),
                           testing::signFile(archive, signer ? *signer : key)};
        return offered;
    }

    // Settings under which an install succeeds; a test spoils one of them to provoke a refusal.
    // `processID` matters once an install reaches the handoff, so the refusal tests leave it at 0.
    UpdateInstaller::Configuration configuration(std::int32_t processID = 0) {
        UpdateInstaller::Configuration result;
        result.bundle = current();
        result.currentVersion = "1.0";
        result.bundleIdentifier = buildinfo::bundleIdentifier;
        result.publicKey = testing::publicKeyText(key);
        result.temporaryDirectory = folder / "tmp";
        result.log = folder / "logs/update.log";
        result.processID = processID;
        result.download = UpdateInstaller::httpsDownload({"127.0.0.1", ""}, server.certificateAuthorities().string());
        // Keeps the handoff for the assertions, then starts the script with the fake opener, which
        // leaves its trace in the tools folder. The process id is kept so that a test can wait for
        // the script to exit.
        result.launch = [this](const UpdateHandoff& handoff) {
            handoffs.push_back(handoff);
            scriptID = ReplaceScript::launch(handoff, open.string());
        };
        // Counts instead of quitting, since the real thing would end the test process.
        result.terminate = [this] { ++terminations; };
        return result;
    }

    // Runs `release` through an installer until it has quit or failed.
    UpdateInstallState run(const UpdateRelease& offered, UpdateInstaller::Configuration settings) {
        UpdateInstaller installer(loop, workers, std::move(settings));
        installer.install(offered);
        // Idle counts as an end too, so this relies on install() having left Idle by the time it
        // returns. EXPECT is used because ASSERT cannot return from a function with a result.
        EXPECT_TRUE(loop.runUntil(
            [&] {
                return terminations > 0 || std::holds_alternative<install_state::Failed>(*installer.state()) ||
                       std::holds_alternative<install_state::Idle>(*installer.state());
            },
            std::chrono::seconds(30)));
        return *installer.state();
    }
    UpdateInstallState run(const UpdateRelease& offered) { return run(offered, configuration()); }

    // Nothing of a refused install is left but the running bundle, unchanged.
    void expectNothingReplaced() const {
        EXPECT_EQ(readFile(current() / "version"), "1.0");
        // The private download folder is made in here, so an empty "tmp" shows that the failed or
        // cancelled install removed it.
        EXPECT_TRUE(fs::is_empty(folder / "tmp"));
        // A staged copy would lie beside the bundle under a name like ".Vorlith-update-…", so any
        // second entry is a leftover.
        for (const auto& entry : fs::directory_iterator(folder / "install"))
            EXPECT_EQ(entry.path().filename(), "Vorlith.app");
        EXPECT_EQ(terminations, 0);
        EXPECT_TRUE(handoffs.empty());
    }

    // Declaration order matters from here on: the server and the fake opener are built from
    // `folder`, so it must come first, and it is destroyed last.
    testing::TemporaryFolder folder;
    testing::LocalHttpsServer server{folder.path()};
    // One key both seals the bundles and signs the archives; its public half is what
    // configuration() gives the installer.
    platform::Ed25519PrivateKey key = platform::Ed25519PrivateKey::generate();
    fs::path open = testing::makeFakeOpen(folder / "tools");
    testing::ManualLoop loop;
    platform::WorkerPool workers{1};
    std::string archiveBytes;
    std::vector<UpdateHandoff> handoffs;
    pid_t scriptID = 0;
    int terminations = 0;
    int builds = 0;
};

TEST_F(UpdateInstallerTest, InstallsASealedReleaseAndRelaunchesTheNewVersion) {
    const UpdateRelease offered = release("2.0");
    testing::FakeApplication application(current() / "version", folder / "version-while-running");
    // Leftovers of an earlier run that the script could not finish.
    testing::writeFile(folder / "install/.Vorlith-old-OLD.app/version", "0.9");

    std::vector<std::string> states;
    UpdateInstaller installer(loop, workers, configuration(application.pid()));
    auto observation = installer.state().observe([&](const UpdateInstallState& state) {
        // Indexed by the variant's position, so the order must match UpdateInstallState: index 1
        // is Downloading. A change of UpdateInstallState's order must be made here as well.
        const char* names[] = {"idle", "downloading", "verifying", "installing", "failed"};
        // Downloading is reported again as its fraction grows; dropping repeats turns downloading,
        // downloading, verifying into two entries.
        if (states.empty() || states.back() != names[state.index()]) states.push_back(names[state.index()]);
    });
    installer.install(offered);
    ASSERT_TRUE(loop.runUntil([&] { return terminations > 0; }, std::chrono::seconds(30)))
        << (std::holds_alternative<install_state::Failed>(*installer.state())
                ? std::get<install_state::Failed>(*installer.state()).message
                : "");
    // The list starts at downloading, so observing must not report the initial idle state. It also
    // ends at installing: the state stays there when the installer asks to quit.
    EXPECT_EQ(states, (std::vector<std::string>{"downloading", "verifying", "installing"}));
    ASSERT_EQ(handoffs.size(), 1u);
    const UpdateHandoff& handoff = handoffs.front();
    EXPECT_EQ(handoff.current, current());
    EXPECT_EQ(handoff.processID, application.pid());
    EXPECT_TRUE(handoff.staged.filename().string().starts_with(".Vorlith-update-"));
    // The download folder must be open to its owner alone, mode 0700.
    EXPECT_EQ(fs::status(handoff.temporary).permissions() & fs::perms::all, fs::perms::owner_all);
    // Checked before the application quits, so the leftover is cleared ahead of the swap and not
    // by it.
    EXPECT_FALSE(fs::exists(folder / "install/.Vorlith-old-OLD.app"));

    // The application quits; the script swaps the bundles and opens the new one.
    application.quit();
    // The application recorded the version it saw in its bundle: still 1.0, so nothing was swapped
    // under a running program.
    EXPECT_EQ(readFile(folder / "version-while-running"), "1.0");
    EXPECT_EQ(testing::waitForExit(scriptID), 0);
    EXPECT_EQ(readFile(current() / "version"), "2.0");
    EXPECT_EQ(readFile(folder / "tools/launched"), "2.0");
    // The seal must also hold at the final place, after the copy beside the old bundle and the
    // swap.
    EXPECT_NO_THROW(BundleSeal::check(current(), testing::publicKeyText(key)));
    EXPECT_FALSE(fs::exists(handoff.temporary));
    EXPECT_FALSE(fs::exists(handoff.staged));
    EXPECT_NE(readFile(handoff.log).find("Installed the new version at " + current().string()), std::string::npos);
}

// Keeps the automatic check independent of the network state of the machine running the tests.
class AlwaysOnline final : public NetworkStatus {
public:
    bool isAvailable() const override { return true; }
};

// The whole road: an automatic check finds the release on the local https server, the
// notice announces it, clicking it installs, and the new version starts once Vorlith quits.
TEST_F(UpdateInstallerTest, AReleaseFoundAndAnnouncedIsInstalledAndRelaunched) {
    const UpdateRelease offered = release("2.0");
    // The pieces are pasted into the JSON unescaped, so page, url and signature must not contain
    // quotes or backslashes. The manifest says "v2" while the bundle says "2.0"; the notice below
    // shows that the checker brings the first to the form of the second.
    server.route("/latest.json",
                 {.body = R"({"version":"v2","notes":"**New**","page":")" + offered.page + R"(","archive":{"url":")" +
                          offered.archive.url + R"(","size":)" + std::to_string(offered.archive.size) +
                          R"(,"signature":")" + offered.archive.signature + R"("}})"});
    testing::FakeUserDefaults defaults;
    defaults.set(UpdateChecker::kManifestURLKey, server.url("/latest.json"));
    const UpdateHosts hosts{.updateHost = "127.0.0.1", .codeHost = ""};
    UpdateChecker checker("1.0", {.scheduler = loop,
                                  .workers = workers,
                                  .defaults = defaults,
                                  .network = std::make_unique<AlwaysOnline>(),
                                  .fetch = UpdateChecker::httpsFetch(hosts, server.certificateAuthorities().string()),
                                  .hosts = hosts});
    testing::FakeApplication application(current() / "version", folder / "version-while-running");
    UpdateInstaller installer(loop, workers, configuration(application.pid()));
    platform::FakeUserNotifications notifications;
    // Declared after the checker and the installer because it uses both: it is destroyed first and
    // takes its callback off the checker. markSeen() must leave available() filled, since the
    // install reads it next.
    UpdateNotifier notifier(checker, notifications, [&] {
        checker.markSeen();
        installer.install(*checker.available());
    });

    // Comes after the notifier is built, since its constructor sets the callback through which a
    // found release is announced.
    checker.setAutomaticChecks(true);
    ASSERT_TRUE(loop.runUntil([&] { return notifications.posts > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(notifications.shown["update"].title, "Vorlith 2.0 可用");
    notifications.click("update");
    ASSERT_TRUE(loop.runUntil([&] { return terminations > 0; }, std::chrono::seconds(30)));
    EXPECT_FALSE(checker.hasUnseenRelease());

    application.quit();
    EXPECT_EQ(testing::waitForExit(scriptID), 0);
    EXPECT_EQ(readFile(current() / "version"), "2.0");
    EXPECT_EQ(readFile(folder / "tools/launched"), "2.0");
}

// One row of the refusal table. `arrange` runs when its turn comes, not when the table is built,
// because the rows share one server and most of them serve the same path.
struct RefusedCase {
    const char* name;
    // Prepares the server and answers the release to install.
    std::function<UpdateRelease(UpdateInstallerTest&)> arrange;
    // The whole message, or the beginning of it when it ends in "…".
    std::string message;
};

class UpdateInstallerRefusals : public UpdateInstallerTest {
public:
    // Most rows start from a good 2.0 release and spoil one thing, so that one particular check
    // has to refuse it. Changes to the served route come after release(), which sets that route
    // itself and so also undoes what the row before did to it.
    static std::vector<RefusedCase> cases() {
        return {
            {"TamperedArchive",
             [](UpdateInstallerTest& test) {
                 UpdateRelease offered = test.release("2.0");
                 std::string bytes = test.archiveBytes;
                 // Flips one bit in the middle byte; the length stays the same, so the size check
                 // passes and the signature has to catch it.
                 bytes[bytes.size() / 2] ^= 0x20;
                 test.server.route("/Vorlith.zip", {.body = bytes});
                 return offered;
             },
             "更新包没有通过签名校验"},
            {"TruncatedDownload",
             [](UpdateInstallerTest& test) {
                 UpdateRelease offered = test.release("2.0");
                 test.server.route("/Vorlith.zip", {.body = test.archiveBytes.substr(0, 100)});
                 return offered;
             },
             "下载的文件大小不对，请重试"},
            {"ConnectionCutShort",
             [](UpdateInstallerTest& test) {
                 UpdateRelease offered = test.release("2.0");
                 // Announces the full length but sends 100 bytes, so the transfer itself fails,
                 // unlike the row above, where a complete download has the wrong size.
                 test.server.route("/Vorlith.zip", {.body = test.archiveBytes.substr(0, 100),
                                                    .declaredLength = test.archiveBytes.size()});
                 return offered;
             },
             "下载失败：…"},
            {"OversizeDownload",
             [](UpdateInstallerTest& test) {
                 UpdateRelease offered = test.release("2.0");
                 // 64 << 20 is 67,108,864 bytes, far more than the size in the release, so the
                 // download must stop at its cap.
                 test.server.route("/Vorlith.zip", {.body = test.archiveBytes, .endlessBytes = 64 << 20});
                 return offered;
             },
             "下载的文件大小不对，请重试"},
            {"SignedWithAnotherKey",
             [](UpdateInstallerTest& test) {
                 const auto other = platform::Ed25519PrivateKey::generate();
                 return test.release("2.0", {}, &other);
             },
             "更新包没有通过签名校验"},
            {"OlderVersion", [](UpdateInstallerTest& test) { return test.release("0.9"); },
             "更新包的版本不比当前版本新"},
            {"SameVersion", [](UpdateInstallerTest& test) { return test.release("1.0"); },
             "更新包的版本不比当前版本新"},
            {"HttpAddress",
             [](UpdateInstallerTest& test) {
                 UpdateRelease offered = test.release("2.0");
                 // Replaces the five letters of "https" by "http" and leaves host, port and path
                 // alone, so the scheme is what gets refused.
                 offered.archive.url.replace(0, 5, "http");
                 return offered;
             },
             "下载失败：…"},
            {"RedirectToAnotherHost",
             [](UpdateInstallerTest& test) {
                 UpdateRelease offered = test.release("2.0");
                 test.server.route(
                     "/moved",
                     {.status = 302, .headers = "Location: " + test.server.url("/Vorlith.zip", "localhost") + "\r\n"});
                 offered.archive.url = test.server.url("/moved");
                 return offered;
             },
             "下载失败：…"},
            {"MissingArchive",
             [](UpdateInstallerTest& test) {
                 UpdateRelease offered = test.release("2.0");
                 offered.archive.url = test.server.url("/gone.zip");
                 return offered;
             },
             "下载失败（HTTP 404）"},
            {"ExtraFileAfterSealing",
             [](UpdateInstallerTest& test) {
                 return test.release("2.0", [](const fs::path& bundle) {
                     writeFile(bundle / "Contents/MacOS/helper", "#!/bin/sh\n", fs::perms(0755));
                 });
             },
             "更新包的代码签名无效"},
            {"ChangedFileAfterSealing",
             [](UpdateInstallerTest& test) {
                 return test.release("2.0", [](const fs::path& bundle) {
                     writeFile(bundle / "Contents/Resources/notes.txt", "changed", fs::perms(0644));
                 });
             },
             "更新包的代码签名无效"},
            {"LinkEscapingTheBundle",
             [](UpdateInstallerTest& test) {
                 return test.release("2.0", [](const fs::path& bundle) {
                     // Seen from Contents/Resources, three steps up reach the root of the archive
                     // and the fourth leaves it. Unpacking refuses the link, before the seal is
                     // looked at.
                     fs::create_symlink("../../../../etc/passwd", bundle / "Contents/Resources/escape");
                 });
             },
             "无法解压更新包"},
            {"NoVorlithInTheArchive",
             [](UpdateInstallerTest& test) {
                 return test.release("2.0", [](const fs::path& bundle) {
                     // The bundle is still in the archive, whatever the row's name says; the extra
                     // entry beside it at the root is what gets it refused.
                     writeFile(bundle.parent_path() / "README", "beside the bundle");
                 });
             },
             "更新包里没有 Vorlith"},
            {"ForeignIdentifier",
             [](UpdateInstallerTest& test) {
                 return test.release("2.0", [&test](const fs::path& bundle) {
                     // Rebuilt and sealed again with the right key, so the seal holds and the
                     // identifier is the one thing wrong.
                     fs::remove_all(bundle);
                     testing::makeInstalledBundle(bundle, "2.0", "org.example.Other");
                     BundleSeal::seal(bundle, test.key);
                 });
             },
             "更新包里没有 Vorlith"},
        };
    }
};

TEST_F(UpdateInstallerRefusals, RefuseWithAClearMessageAndReplaceNothing) {
    for (const RefusedCase& refused : cases()) {
        SCOPED_TRACE(refused.name);
        const UpdateInstallState state = run(refused.arrange(*this));
        ASSERT_TRUE(std::holds_alternative<install_state::Failed>(state));
        const std::string& message = std::get<install_state::Failed>(state).message;
        if (refused.message.ends_with("…"))
            EXPECT_TRUE(message.starts_with(refused.message.substr(0, refused.message.size() - 3))) << message;
        else
            EXPECT_EQ(message, refused.message);
        // Checked after each row, not once at the end, so a leftover is reported under the name of
        // the row that caused it.
        expectNothingReplaced();
    }
    // The oversize body was cut at the cap, not received whole.
    EXPECT_LT(server.sentBytes("/Vorlith.zip"), std::size_t{64} << 20);
}

TEST_F(UpdateInstallerTest, RefusesWithoutAKeyABundleOrWhileImporting) {
    UpdateInstaller::Configuration withoutKey = configuration();
    withoutKey.publicKey.reset();
    EXPECT_EQ(run(release("2.0"), std::move(withoutKey)),
              UpdateInstallState(install_state::Failed{"此版本不支持自动更新"}));

    UpdateInstaller busy(loop, workers, configuration());
    // Must be set before install(), since the default answers that nothing is busy.
    busy.setIsBusy([] { return true; });
    busy.install(release("2.0"));
    ASSERT_TRUE(loop.runUntil([&] { return std::holds_alternative<install_state::Failed>(*busy.state()); },
                              std::chrono::seconds(30)));
    EXPECT_EQ(std::get<install_state::Failed>(*busy.state()).message, "正在导入壁纸，导入完成后再更新");
    expectNothingReplaced();
}

TEST_F(UpdateInstallerTest, CancellingTheDownloadEndsIdleAndRemovesTheDownload) {
    UpdateRelease offered = release("2.0");
    server.route("/slow.zip", {.endlessBytes = 64 << 20});
    offered.archive.url = server.url("/slow.zip");
    // The offered size matches the 64 MiB the server sends, so the download is not ended by its
    // cap before it is cancelled.
    offered.archive.size = 64 << 20;
    UpdateInstaller installer(loop, workers, configuration());
    installer.install(offered);
    ASSERT_TRUE(loop.runUntil(
        [&] {
            const auto* downloading = std::get_if<install_state::Downloading>(&*installer.state());
            // A fraction above 0 means bytes have arrived, so cancel() meets a transfer under way
            // and not one yet to start.
            return downloading && downloading->fraction > 0;
        },
        std::chrono::seconds(30)));
    installer.install(offered);  // ignored while one runs
    installer.cancel();
    // The state was Downloading above, so Idle here can only come from the cancel.
    ASSERT_TRUE(loop.runUntil([&] { return std::holds_alternative<install_state::Idle>(*installer.state()); },
                              std::chrono::seconds(30)));
    expectNothingReplaced();
}

TEST_F(UpdateInstallerTest, InstallsInPlaceOnlyIntoAWritableFolder) {
    EXPECT_TRUE(UpdateInstaller(loop, workers, configuration()).canInstallInPlace());
    UpdateInstaller::Configuration elsewhere = configuration();
    elsewhere.bundle.reset();
    EXPECT_FALSE(UpdateInstaller(loop, workers, std::move(elsewhere)).canInstallInPlace());
    if (::geteuid() != 0) {  // root writes anywhere
        // Takes the write permission from the folder and not from the bundle in it: the swap
        // renames entries of that folder, so a writable bundle alone is not enough.
        fs::permissions(folder / "install", fs::perms(0555));
        EXPECT_FALSE(UpdateInstaller(loop, workers, configuration()).canInstallInPlace());
        // Given back so that the temporary folder can be deleted afterwards; the EXPECT above lets
        // the test get here even when it fails.
        fs::permissions(folder / "install", fs::perms(0755));
    }
}

}  // namespace
}  // namespace vorlith
