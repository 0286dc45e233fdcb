// Self-update as a person meets it: Vorlith, installed as a bundle in the person's own folder,
// finds a newer release on its update server (a local https server here, with a key the test
// made), offers it, and on "Update Now" downloads it, checks its signature and seal, swaps the
// bundle and opens the new one. An archive signed with another key is refused with its
// message, and the installed bundle stays as it was.
#include "app/update/UpdateReleaseTestSupport.h"
#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
#include "harness/Observations.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "platform/base/BuildInfo.h"
#include "testing/FakeBusServices.h"
#include "testing/LocalHttpsServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNewVersion = "99.0.0";

// NetworkManager, first saying the machine is offline; the automatic check waits for it to
// come online.
class Network {
public:
    explicit Network(testing::PrivateTestBus& bus) : service_(bus, "org.freedesktop.NetworkManager") {
        service_.addObject(kPath,
                           "<interface name='org.freedesktop.NetworkManager'>"
                           "<property name='State' type='u' access='read'/>"
                           "<signal name='StateChanged'><arg type='u'/></signal></interface>",
                           {{"State", g_variant_new_uint32(kDisconnected)}});
    }

    void comeOnline() {
        service_.setProperty(kPath, "State", g_variant_new_uint32(kConnectedGlobal));
        service_.emitSignal(kPath, "org.freedesktop.NetworkManager", "StateChanged",
                            g_variant_new("(u)", kConnectedGlobal));
    }

private:
    static constexpr const char* kPath = "/org/freedesktop/NetworkManager";
    static constexpr std::uint32_t kDisconnected = 20;
    static constexpr std::uint32_t kConnectedGlobal = 70;
    testing::FakeBusService service_;
};

// Where the person keeps the application: a bundle holding the built program (linked, so that
// it knows itself to run from the bundle), its modules and its Info.plist.
fs::path installBundle(const fs::path& applications) {
    const fs::path bundle = applications / "Vorlith.app";
    const fs::path built = VorlithProcess::executable();
    fs::create_directories(bundle / "Contents/MacOS");
    std::error_code linkError;
    fs::create_hard_link(built, bundle / "Contents/MacOS/Vorlith", linkError);
    if (linkError) fs::copy_file(built, bundle / "Contents/MacOS/Vorlith");
    for (const auto& entry : fs::directory_iterator(built.parent_path()))
        if (entry.path().extension() == ".so")
            fs::create_symlink(entry.path(), bundle / "Contents/MacOS" / entry.path().filename());
    fs::copy_file(built.parent_path() / "Info.plist", bundle / "Contents/Info.plist");
    return bundle;
}

// The release as the release tooling makes it: a sealed bundle whose launcher, once opened,
// writes its version into "relaunched" beside the bundle; zipped, and the zip signed.
struct Release {
    fs::path archive;
    std::string signature;
};

Release makeRelease(const fs::path& folder, const platform::Ed25519PrivateKey& sealKey,
                    const platform::Ed25519PrivateKey& archiveKey) {
    const fs::path root = folder / "release";
    const fs::path bundle = root / "Vorlith.app";
    testing::makeInstalledBundle(bundle, kNewVersion);
    testing::writeFile(bundle / "Contents/MacOS/Vorlith",
                       "#!/bin/sh\nhere=$(dirname -- \"$0\")\n"
                       "cat -- \"$here/../../version\" >>\"$here/../../../relaunched\"\n",
                       fs::perms(0755));
    BundleSeal::seal(bundle, sealKey);
    Release release{folder / "Vorlith.zip", ""};
    testing::zipFolder(root, release.archive);
    release.signature = testing::signFile(release.archive, archiveKey);
    return release;
}

// Whether a region shows the blue of a window's suggested button.
bool showsButtonBlue(const std::vector<Rgb>& colours) {
    return std::any_of(colours.begin(), colours.end(), [](Rgb colour) {
        const int red = static_cast<int>(colour >> 16), green = static_cast<int>((colour >> 8) & 0xFF),
                  blue = static_cast<int>(colour & 0xFF);
        return blue > red + 80 && blue > green + 30;
    });
}

class SelfUpdateTest : public ::testing::Test {
protected:
    // Publishes a release on the update server and starts the installed Vorlith, which finds
    // it by itself; then opens the offer from Vorlith's window.
    void startWithRelease(const platform::Ed25519PrivateKey& archiveKey) {
        if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
        if (!testing::PrivateTestBus::isAvailable()) GTEST_SKIP() << "no dbus-daemon";
        session_ = std::make_unique<UserSession>(UserSession::Options{
            .screen = {.monitors = 1, .monitorWidth = 1024, .height = 768}, .windowManager = true, .systemBus = true});
        ASSERT_TRUE(session_->screen() && session_->screen()->isRunning());
        network_ = std::make_unique<Network>(*session_->systemBus());
        bundle_ = installBundle(session_->home() / "Applications");
        temporary_ = session_->home() / "tmp";
        fs::create_directories(temporary_);

        fs::create_directories(session_->home() / "server");
        server_ = std::make_unique<testing::LocalHttpsServer>(session_->home() / "server");
        const Release release = makeRelease(session_->home() / "published", key_, archiveKey);
        const std::string archive = testing::readFile(release.archive);
        const nlohmann::json manifest = {
            {"version", kNewVersion},
            {"notes", "**Faster** scenes and a calmer lock screen."},
            {"page", server_->url("/releases/99.0.0")},
            {"archive",
             {{"url", server_->url("/Vorlith.zip")}, {"size", archive.size()}, {"signature", release.signature}}}};
        server_->route("/latest.json", {.status = 200, .body = manifest.dump()});
        server_->route("/Vorlith.zip", {.status = 200, .body = archive});

        // The manifest's address with the server's port; the host and key come from the test
        // build's environment, as a release build has them built in.
        // A person who has a wallpaper (a newcomer's empty library would open its window).
        UserLibrary library(session_->vorlithData());
        library.addStill(redID, "Red", 0xC00000);
        library.saveSettings({{"displays", {{session_->screen()->monitor(0).key, {{"wallpaperID", redID}}}}}});
        UserLibrary::writeText(session_->vorlithData() / "defaults.json",
                               nlohmann::json{{"UpdateManifestURL", server_->url("/latest.json")}}.dump());
        app_ = std::make_unique<VorlithProcess>(
            *session_,
            Environment{{"VORLITH_TEST_UPDATE_HOST", "127.0.0.1"},
                        {"VORLITH_TEST_UPDATE_PUBLIC_KEY", testing::publicKeyText(key_)},
                        {"VORLITH_TEST_UPDATE_CERTIFICATES", server_->certificateAuthorities().string()},
                        {"LANG", "en_US.UTF-8"},
                        {"TMPDIR", temporary_.string()}},
            bundle_ / "Contents/MacOS/Vorlith");
        // Vorlith's window (no tray here), as it is before the release is known, with the
        // pointer away from it.
        VirtualScreen& screen = *session_->screen();
        screen.moveTo(screen.monitor(0).cornerX(), screen.monitor(0).cornerY());
        std::optional<XWindow> menu;
        ASSERT_TRUE(eventually([&] { return (menu = vorlithsWindow(screen)).has_value(); }))
            << "Vorlith's window is shown";
        // Its height follows its rows.
        int height = 0;
        ASSERT_TRUE(eventually([&] {
            const int now = screen.frame(*menu).height;
            const bool settled = now > 0 && now == height;
            height = now;
            return settled;
        }));
        EXPECT_EQ(server_->requests("/latest.json"), 0) << "nothing is asked while offline";

        // Online, it finds the release by itself; the offer heads the window's rows.
        network_->comeOnline();
        ASSERT_TRUE(eventually([&] { return screen.frame(*menu).height > height; }, 60s)) << "the offer is shown";
        EXPECT_EQ(server_->requests("/latest.json"), 1);
        EXPECT_NE(app_->log().find(std::string("Automatic check found ") + kNewVersion), std::string::npos);
        VirtualScreen::Box box;
        std::vector<std::pair<int, int>> bands;
        ASSERT_TRUE(eventually([&] {
            box = screen.frame(*menu);
            bands = drawnBands(screen, box);
            return bands.size() >= 2;
        }));
        screen.screenshot("OfferInVorlithsWindow");
        screen.click(box.x + box.width / 2, box.y + (bands[1].first + bands[1].second) / 2);
        window_ = screen.waitForWindow("Vorlith Update");
        ASSERT_TRUE(window_) << "the offer opens the update window";
        EXPECT_EQ(screen.windowsTitled("Vorlith Update").size(), 1u) << "one update window";
        // Raised by its title bar, and drawn: the white of its notes in its middle.
        const VirtualScreen::Box shown = screen.frame(*window_);
        screen.click(shown.x + 40, shown.y - 8);
        ASSERT_TRUE(eventually([&] {
            return screen.pixel(shown.x + shown.width / 2, shown.y + shown.height / 2) == 0xFFFFFF;
        })) << "the update window shows the release's notes";
        ASSERT_TRUE(eventually([&] { return showsButtonBlue(footer()); })) << "the update window shows its button";
        screen.screenshot("Offered");
    }

    // The update window's footer, where its buttons are.
    std::vector<Rgb> footer() const {
        const VirtualScreen::Box box = session_->screen()->frame(*window_);
        return session_->screen()->region(box.x, box.y + box.height - 70, box.width, 70);
    }

    // Clicks the window's primary button, at the right end of its footer.
    void clickUpdateNow() {
        VirtualScreen& screen = *session_->screen();
        const VirtualScreen::Box box = screen.frame(*window_);
        screen.click(box.x + box.width - 50, box.y + box.height - 36);
    }

    std::string updateLog() const { return testing::readFile(session_->stateHome() / "Vorlith/update.log"); }
    std::string installedVersion() const { return testing::readFile(bundle_ / "Contents/Info.plist"); }
    // What the update left beside the bundle and in the temporary folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const fs::path& folder : {bundle_.parent_path(), temporary_})
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename();
                if (name.find("Vorlith-update-") != std::string::npos || name.find("Vorlith-old-") != std::string::npos)
                    names.push_back(name);
            }
        return names;
    }

    void TearDown() override {
        if (app_ && app_->isRunning()) EXPECT_EQ(app_->quit(), 0);
        app_.reset();
        server_.reset();
        network_.reset();
        session_.reset();
    }

    platform::Ed25519PrivateKey key_ = platform::Ed25519PrivateKey::generate();
    std::unique_ptr<UserSession> session_;
    std::unique_ptr<Network> network_;
    std::unique_ptr<testing::LocalHttpsServer> server_;
    std::unique_ptr<VorlithProcess> app_;
    fs::path bundle_;
    fs::path temporary_;
    std::optional<XWindow> window_;
};

TEST_F(SelfUpdateTest, FindsDownloadsChecksAndInstallsTheReleaseThenOpensIt) {
    startWithRelease(key_);
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_NE(installedVersion().find(buildinfo::shortVersion), std::string::npos);
    clickUpdateNow();
    ASSERT_EQ(app_->waitForExit(120s), 0) << "Vorlith quits for the install";
    EXPECT_NE(app_->log().find(std::string("Installing ") + kNewVersion + "; quitting"), std::string::npos);
    EXPECT_EQ(server_->requests("/Vorlith.zip"), 1);

    // The replace script, left running, swaps the bundles and opens the new one.
    ASSERT_TRUE(eventually([&] { return updateLog().find(" Done\n") != std::string::npos; }, 60s)) << updateLog();
    EXPECT_NE(updateLog().find("Installed the new version at " + bundle_.string()), std::string::npos) << updateLog();
    EXPECT_NE(installedVersion().find(kNewVersion), std::string::npos) << "the new bundle is in place";
    EXPECT_NO_THROW(BundleSeal::check(bundle_, testing::publicKeyText(key_))) << "as the release sealed it";
    EXPECT_TRUE(eventually([&] { return fs::exists(bundle_.parent_path() / "relaunched"); }))
        << "the new bundle was opened";
    EXPECT_EQ(testing::readFile(bundle_.parent_path() / "relaunched"), kNewVersion);
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the old bundle and the download are gone";
}

TEST_F(SelfUpdateTest, RefusesAnArchiveSignedWithAnotherKeyAndKeepsTheInstalledBundle) {
    const auto stranger = platform::Ed25519PrivateKey::generate();
    startWithRelease(stranger);
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string before = installedVersion();
    const std::size_t mark = app_->logMark();
    clickUpdateNow();
    // Downloaded, refused, and its download folder removed.
    EXPECT_TRUE(eventually([&] { return server_->requests("/Vorlith.zip") == 1 && fs::is_empty(temporary_); }, 60s));
    EXPECT_TRUE(app_->logShows("Update failed: The update failed its signature check", mark, 60s));
    // The window says so and offers to try again.
    EXPECT_TRUE(eventually([&] { return showsButtonBlue(footer()); }));
    session_->screen()->screenshot("SignatureRefused");
    EXPECT_TRUE(app_->isRunning()) << "Vorlith stays";
    EXPECT_EQ(installedVersion(), before);
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the refused download is removed";
    EXPECT_FALSE(fs::exists(session_->stateHome() / "Vorlith/update.log")) << "no install was started";
}

}  // namespace
}  // namespace vorlith::integration
