// Lock-screen mode where XScreenSaver locks the screen, with XScreenSaver's own daemon
// running in the session: the switch in Vorlith's settings makes the wallpaper extension the
// daemon's one screen saver, the extension draws the published stills when the daemon blanks
// the screen, the switch turned off gives the person their own ~/.xscreensaver back byte for
// byte, and a screen saver the person picks in XScreenSaver's settings while the mode is on
// wins over it.
#include "core/lockers/XScreenSaverSettings.h"
#include "harness/ChildProcess.h"
#include "harness/Eventually.h"
#include "harness/LockScreenHome.h"
#include "harness/LockScreenSwitch.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "testing/HeadlessCompositor.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

// The person's file as XScreenSaver's settings write it (shortened): not fading, so the
// screen saver shows at once, and two screen savers of their own.
constexpr std::string_view kPersonsSettings =
    "# XScreenSaver Preferences File\n"
    "# Written by xscreensaver-settings 6.06.\n"
    "\n"
    "timeout:\t0:10:00\n"
    "cycle:\t\t0:10:00\n"
    "lock:\t\tFalse\n"
    "fade:\t\tFalse\n"
    "unfade:\t\tFalse\n"
    "mode:\t\trandom\n"
    "selected:\t-1\n"
    "\n"
    "programs:\t\t\t\t\t\t\t      \\\n"
    "\t\t\t\tmaze -root\t\t\t\t    \\n\\\n"
    "  GL:\t\t\t\tsuperquadrics -root\t\t\t    \\n\\\n"
    "\n"
    "\n"
    "pointerHysteresis:\t10\n";

// Vorlith as the person installs it: the program, its helpers and the wallpaper extension
// side by side in a bundle (linked, so that each knows itself to run from there).
fs::path installBundle(const fs::path& applications) {
    const fs::path folder = applications / "Vorlith.app/Contents/MacOS";
    const fs::path built = VorlithProcess::executable();
    fs::create_directories(folder);
    const auto place = [&](const fs::path& program) {
        std::error_code linkError;
        fs::create_hard_link(program, folder / program.filename(), linkError);
        if (linkError) fs::copy_file(program, folder / program.filename());
    };
    place(built);
    place(VORLITH_EXTENSION_EXECUTABLE);
    for (const char* helper : {"VorlithSceneDeviceProbe", "VorlithSceneHost"})
        if (fs::exists(built.parent_path() / helper)) place(built.parent_path() / helper);
    for (const auto& entry : fs::directory_iterator(built.parent_path()))
        if (entry.path().extension() == ".so") fs::create_symlink(entry.path(), folder / entry.path().filename());
    fs::copy_file(built.parent_path() / "Info.plist", folder.parent_path() / "Info.plist");
    return folder;
}

// XScreenSaver launches no screen saver as root: where the test runs as root, the daemon runs
// as the unprivileged test user (scripts/install-deps makes it), reading the person's home.
std::vector<std::string> asScreenSaverUser(std::vector<std::string> arguments) {
    if (::geteuid() != 0) return arguments;
    const passwd* user = ::getpwnam(testing::HeadlessCompositor::testUser);
    if (!user) return {};
    std::vector<std::string> wrapped = {"setpriv", "--reuid=" + std::to_string(user->pw_uid),
                                        "--regid=" + std::to_string(user->pw_gid), "--init-groups", "--"};
    wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
    return wrapped;
}

// The person's XScreenSaver settings and Vorlith's bundle in their home, which XScreenSaver's
// daemon reads when the test starts it.
// Why XScreenSaver cannot run here, or nothing.
const char* whatXScreenSaverLacks() {
    if (!testing::programOnPath("xscreensaver") || !testing::programOnPath("xscreensaver-command"))
        return "XScreenSaver is not installed (scripts/install-deps installs it)";
    if (asScreenSaverUser({"true"}).empty())
        return "no unprivileged test user to run XScreenSaver as (scripts/install-deps makes it)";
    return nullptr;
}

// Two monitors and a window manager, as the person's X11 session.
const UserSession::Options xscreensaverSession{.screen = {.monitors = 2, .monitorWidth = 800, .height = 768},
                                               .windowManager = true};

// Whether no client holds the pointer: the daemon grabs it while it blanks the screen.
bool pointerIsFree(Display* display) {
    const int grabbed = XGrabPointer(display, DefaultRootWindow(display), False, 0, GrabModeAsync, GrabModeAsync, None,
                                     None, CurrentTime);
    if (grabbed == GrabSuccess) XUngrabPointer(display, CurrentTime);
    XSync(display, False);
    return grabbed == GrabSuccess;
}

struct XScreenSaverHome {
    explicit XScreenSaverHome(const UserSession& session)
        : session(session),
          settingsFile(session.home() / ".xscreensaver"),
          bundle(installBundle(session.home() / "Applications")) {
        std::ofstream(settingsFile, std::ios::binary) << kPersonsSettings;
        // The daemon's user reads the person's home, as the person's own daemon does.
        for (const fs::path& folder : {session.home(), session.dataHome().parent_path(), session.dataHome(),
                                       session.vorlithData(), bundle.parent_path().parent_path().parent_path(),
                                       bundle.parent_path().parent_path(), bundle.parent_path(), bundle})
            ::chmod(folder.c_str(), 0755);
    }

    std::unique_ptr<ChildProcess> startDaemon() const {
        return std::make_unique<ChildProcess>(asScreenSaverUser({"xscreensaver", "-no-splash", "-verbose"}),
                                              session.environment(), session.home() / "xscreensaver.log");
    }
    bool daemonAnswers() const {
        return eventually([&] { return session.run({"xscreensaver-command", "-version"}) == 0; });
    }

    const UserSession& session;
    const fs::path settingsFile;
    const fs::path bundle;
};

TEST(LockScreenThroughXScreenSaver, TheSwitchChoosesTheExtensionWhichDrawsWhenTheDaemonBlanksAndOffGivesTheFileBack) {
    if (const char* missing = whatXScreenSaverLacks()) GTEST_SKIP() << missing;
    UserSession session(xscreensaverSession);
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();

    UserLibrary library(session.vorlithData());
    const LockScreenHome home(library, screen, false);
    const XScreenSaverHome xscreensaver(session);
    const fs::path& settingsFile = xscreensaver.settingsFile;
    const fs::path& bundle = xscreensaver.bundle;
    const std::string extension = (bundle / "VorlithWallpaperExtension").string();

    auto daemon = xscreensaver.startDaemon();
    ASSERT_TRUE(daemon->started());
    ASSERT_TRUE(xscreensaver.daemonAnswers()) << fileText(session.home() / "xscreensaver.log");

    VorlithProcess app(session, {{"LANG", "en_US.UTF-8"}}, bundle / "Vorlith");
    ASSERT_TRUE(eventually([&] { return home.desktopShowsWallpapers(); }));

    // On, in the settings window.
    LockScreenSwitch settings(screen);
    ASSERT_TRUE(settings.open()) << app.log();
    screen.screenshot("SettingsBefore");
    const auto roomWhileOff = settings.roomBelowLockScreenSwitch();
    ASSERT_TRUE(settings.clickLockScreenSwitch());
    ASSERT_TRUE(eventually([&] { return home.modeSaved(true); })) << "the switch turned the mode on";
    // The daemon's settings name the extension by its installed path, and the daemon read them.
    ASSERT_TRUE(eventually([&] { return XScreenSaverSettings::selects(fileText(settingsFile), extension); }))
        << fileText(settingsFile) << app.log();
    EXPECT_TRUE(app.logShows("Vorlith's wallpaper extension is XScreenSaver's screen saver"));
    EXPECT_NE(fileText(session.home() / "xscreensaver.log").find("checking init file"), std::string::npos);
    // On and taking clicks again, its status row under it.
    EXPECT_TRUE(eventually([&] {
        const auto room = settings.roomBelowLockScreenSwitch();
        return settings.lockScreenSwitchShows(true) && room && roomWhileOff && *room >= *roomWhileOff + 24;
    })) << settings.describe();
    screen.screenshot("SettingsOn");
    ASSERT_TRUE(eventually([&] { return home.stillsPublished(); }, 60s))
        << "the application published a still for each monitor";

    // A window of the person's over the desktop, grey; the screen saver covers it with the stills.
    Display* display = screen.display();
    const Window cover =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(screen.width()),
                            static_cast<unsigned>(screen.height()), 0, 0, 0x404040);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display, cover, CWOverrideRedirect, &attributes);
    XMapRaised(display, cover);
    XSync(display, False);
    ASSERT_TRUE(eventually([&] { return screen.centre(0) == 0x404040 && screen.centre(1) == 0x404040; }));

    ASSERT_EQ(session.run({"xscreensaver-command", "-activate"}), 0);
    // The stills are JPEGs: near the colours, not exactly them.
    EXPECT_TRUE(eventually(
        [&] {
            return nearly(screen.centre(0), LockScreenHome::firstColour) &&
                   nearly(screen.centre(1), LockScreenHome::secondColour);
        },
        60s))
        << "the screen saver shows " << std::hex << screen.centre(0) << " and " << screen.centre(1) << "\n"
        << fileText(session.home() / "xscreensaver.log");
    screen.screenshot("Blanked");
    EXPECT_NE(fileText(session.home() / "xscreensaver.log").find("VorlithWallpaperExtension"), std::string::npos);
    ASSERT_EQ(session.run({"xscreensaver-command", "-deactivate"}), 0);
    EXPECT_TRUE(eventually([&] { return screen.centre(0) == 0x404040; })) << "the screen saver ended";
    XDestroyWindow(display, cover);
    XSync(display, False);

    // Off, in the settings window: the person's file again, byte for byte. The daemon holds
    // the pointer while it unblanks, for a while on a busy machine, and a click meanwhile is
    // its own: where the mode is not saved off after a click, the switch is clicked again.
    const std::size_t beforeTurningOff = app.logMark();
    bool turnedOff = false;
    for (int click = 0; click < 5 && !turnedOff; ++click) {
        (void)eventually([&] { return pointerIsFree(display); }, 10s);
        ASSERT_TRUE(settings.clickLockScreenSwitch());
        turnedOff = eventually([&] { return home.modeSaved(false); }, 20s);
    }
    ASSERT_TRUE(turnedOff) << "the switch turned the mode off";
    EXPECT_TRUE(eventually([&] { return fileText(settingsFile) == kPersonsSettings; })) << fileText(settingsFile);
    // The switch takes clicks again once the daemon has read the file back.
    ASSERT_TRUE(app.logShows("Gave XScreenSaver its own settings back: exact", beforeTurningOff)) << app.log();
    EXPECT_TRUE(eventually([&] { return settings.lockScreenSwitchShows(false); })) << settings.describe();
    EXPECT_EQ(fileText(settingsFile), kPersonsSettings);

    // On again; then the person picks maze in XScreenSaver's settings: the mode yields to it.
    const std::size_t beforeSecondTurn = app.logMark();
    ASSERT_TRUE(settings.clickLockScreenSwitch());
    ASSERT_TRUE(app.logShows("Vorlith's wallpaper extension is XScreenSaver's screen saver", beforeSecondTurn))
        << app.log();
    ASSERT_TRUE(XScreenSaverSettings::selects(fileText(settingsFile), extension));
    std::string picked = fileText(settingsFile);
    const auto selected = XScreenSaverSettings::entry(picked, "selected");
    ASSERT_TRUE(selected);
    picked.replace(selected->begin, selected->end - selected->begin, "selected:\t0\n");
    {
        const fs::path saving = session.home() / ".xscreensaver.saving";
        std::ofstream(saving, std::ios::binary) << picked;
        fs::rename(saving, settingsFile);
    }
    EXPECT_TRUE(eventually([&] { return home.modeSaved(false); })) << "the mode yielded";
    EXPECT_TRUE(app.logShows("lock-screen mode yields"));
    EXPECT_TRUE(eventually([&] { return settings.lockScreenSwitchShows(false); })) << settings.describe();
    screen.screenshot("SettingsYielded");
    EXPECT_EQ(app.quit(), 0);
    EXPECT_EQ(fileText(settingsFile), picked) << "the person's pick stands";
    daemon->stop();
}

// XScreenSaver installed but its daemon not running, as at a login where Vorlith starts first:
// the switch waits for the daemon, saying so, and names XScreenSaver once it runs and the
// settings are shown again.
TEST(LockScreenThroughXScreenSaver, TheSwitchWaitsForTheDaemonAndFollowsItOnceItRuns) {
    if (const char* missing = whatXScreenSaverLacks()) GTEST_SKIP() << missing;
    UserSession session(xscreensaverSession);
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    const LockScreenHome home(library, screen, false);
    const XScreenSaverHome xscreensaver(session);
    const std::string extension = (xscreensaver.bundle / "VorlithWallpaperExtension").string();

    VorlithProcess app(session, {{"LANG", "en_US.UTF-8"}}, xscreensaver.bundle / "Vorlith");
    ASSERT_TRUE(eventually([&] { return home.desktopShowsWallpapers(); }));
    EXPECT_TRUE(
        app.logShows("Lock-screen mode has no screen locker to work through: XScreenSaver is installed but "
                     "does not run on this display"))
        << app.log();
    LockScreenSwitch settings(screen);
    ASSERT_TRUE(settings.open()) << app.log();
    screen.screenshot("SettingsWaitingForTheDaemon");

    auto daemon = xscreensaver.startDaemon();
    ASSERT_TRUE(daemon->started());
    ASSERT_TRUE(xscreensaver.daemonAnswers()) << fileText(session.home() / "xscreensaver.log");
    // Closed and shown again: the settings look at the session's lockers again.
    const std::size_t beforeLooking = app.logMark();
    ASSERT_TRUE(settings.close());
    ASSERT_TRUE(settings.open()) << app.log();
    EXPECT_TRUE(app.logShows("Lock-screen mode works through XScreenSaver", beforeLooking)) << app.log();
    const auto roomWhileOff = settings.roomBelowLockScreenSwitch();
    ASSERT_TRUE(settings.clickLockScreenSwitch()) << settings.describe();
    ASSERT_TRUE(eventually([&] { return home.modeSaved(true); })) << "the switch turned the mode on";
    EXPECT_TRUE(eventually([&] {
        return XScreenSaverSettings::selects(fileText(xscreensaver.settingsFile), extension);
    })) << fileText(xscreensaver.settingsFile)
        << app.log();
    // The switch takes clicks again once the daemon has read the settings back, and its status
    // row shows under it.
    EXPECT_TRUE(app.logShows("Vorlith's wallpaper extension is XScreenSaver's screen saver", beforeLooking));
    // On and taking clicks again, its status row under it.
    EXPECT_TRUE(eventually([&] {
        const auto room = settings.roomBelowLockScreenSwitch();
        return settings.lockScreenSwitchShows(true) && room && roomWhileOff && *room >= *roomWhileOff + 24;
    })) << settings.describe();
    screen.screenshot("SettingsOnceTheDaemonRuns");
    EXPECT_EQ(app.quit(), 0);
    daemon->stop();
}

}  // namespace
}  // namespace vorlith::integration
