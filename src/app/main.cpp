// The Vorlith application: shows the wallpapers of its library on the desktop until
// SIGTERM, SIGINT or SIGHUP ends it through the ordinary quit (the user's wallpapers are
// restored and pending saves written), with status 0. One runs per session: a second start
// hands over to the running one, which shows its library, and exits with status 0. One runs
// per data folder: a second start that cannot hand over (no session bus, or another
// session's) says so and exits with status 1. Takes no arguments.
#include "app/model/AppLanguage.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppWindows.h"
#include "app/shell/Application.h"
#include "app/shell/ApplicationActivation.h"
#include "app/shell/ApplicationEnvironment.h"
#include "app/shell/DataFolderLock.h"
#include "app/shell/SessionWindowing.h"
#include "app/shell/VorlithApp.h"
#include "app/update/UpdateChecker.h"
#include "app/update/UpdateNotifier.h"
#include "app/views/GtkAlertPresenter.h"
#include "app/views/GtkAppWindows.h"
#include "app/views/MenuBarItem.h"
#include "app/views/StatusNotifierHost.h"
#include "core/models/AppPaths.h"
#include "platform/base/BuildInfo.h"
#include "platform/codecs/CodecsModule.h"
#include "platform/defaults/JsonUserDefaults.h"
#include "platform/i18n/Localization.h"
#include "platform/log/Logger.h"
#include "platform/net/HttpsTransfer.h"
#include "platform/process/ProgramModule.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/TerminationSignals.h"
#include "platform/system/FreedesktopNotifications.h"
#include "platform/system/RenderNode.h"
#include "platform/web/GtkWebEngine.h"
#include "scene/script/WESceneScriptSupport.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <variant>

// GCC says it builds with AddressSanitizer by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define VORLITH_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLITH_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(VORLITH_ADDRESS_SANITIZER)
// In sanitized builds only: GTK, Pango, fontconfig and GLib keep process-wide caches once the
// windows have drawn text, which LeakSanitizer would report at exit as leaks of the
// application; leaks of our own code are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpango\nleak:libglib-2.0.so\nleak:libexpat.so\nleak:libcairo.so\n"
           "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
           "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libsrt-gnutls.so\n"
           "leak:libayatana\nleak:libdbusmenu\nleak:libx265.so\n";
}
#endif

namespace {

// Whether a session bus is there to connect to: named by the environment, or the socket of
// the user's runtime folder. Asked without connecting, and without GLib's launching one.
bool hasSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code error;
    return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

// A second start on a data folder that a running Vorlith holds (one that the session bus
// could not hand over to, or there is no bus) must not become a second writer of its stores:
// it says so, in a panel when there are windows, and ends.
int refuseSecondStart(const vorlith::AppPaths& paths, const vorlith::DataFolderLock::Taken& taken, bool withWindows,
                      const vorlith::platform::Logger& log) {
    using namespace vorlith;
    AppLanguage::saved(platform::JsonUserDefaults(platform::JsonUserDefaults::fileIn(paths.root))).applyToTexts();
    const std::string holder = taken.processID ? std::to_string(*taken.processID) : std::string("?");
    log.error("Vorlith is already running with the data folder {} (process {}); this start ends", paths.root, holder);
    if (withWindows) {
        GtkAlertPresenter panels;
        // The termination signals, blocked since the start, end the panel's wait as its close
        // button would: a session that ends, or a person's kill, must not wait for an answer.
        std::optional<platform::TerminationSignals> signals;
        try {
            signals.emplace([&](int signalNumber) {
                log.notice("Received {}; closing the panel", strsignal(signalNumber));
                panels.dismissAll();
            });
        } catch (const Error& error) {
            log.error("{}", error.what());
        }
        (void)panels.present(
            Alert{tr("Vorlith 已在运行"),
                  tr("另一个 Vorlith（进程 %@）正在使用数据文件夹 %@。请使用正在运行的 Vorlith：它的托盘图标或窗口。",
                     holder, paths.root.string()),
                  {tr("好")}});
    }
    return 1;
}

// The termination signals are blocked before any thread exists, so that every thread
// inherits the blocked mask and the signals can only arrive through the main loop. Libraries
// start threads while they load, before main() runs (the script engine's memory scavenger
// does in an optimised build), and a signal sent to such a thread ended the program at once:
// the executable's pre-initialisers run before any library's initialisers.
void blockTerminationSignalsBeforeLibrariesLoad(int, char**, char**) { vorlith::platform::TerminationSignals::block(); }
[[gnu::section(".preinit_array"),
  gnu::used]] void (*blockTerminationSignalsFirst)(int, char**, char**) = &blockTerminationSignalsBeforeLibrariesLoad;

}  // namespace

int main() {
    using namespace vorlith;
    // Again, for a build whose pre-initialisers did not run.
    platform::TerminationSignals::block();
    // The scripts' engine options, written while nothing can have started the engine: a web
    // view starts it in this process, after which its options are read-only.
    WESceneScriptSupport::configure();
    // The web processes started later run their pages with the same options, through the
    // environment they inherit.
    ::setenv("JSC_useJIT", "false", 1);
    ::setenv("JSC_usePollingTraps", "true", 1);
    // The first GTK program on an X server loads the OpenGL driver to choose visuals when it
    // opens the display (later ones read its choice from the root window); on a machine
    // without a GPU that driver runs on the CPU and brings a compiler: some 50 MiB resident.
    // Only WebKit's compositing of pages draws through GDK's OpenGL. Without a GPU render node
    // GDK's OpenGL is turned off, and with it the compositing, which there costs less for
    // each frame of a page but lets the page draw many more frames on the CPU (WebKitEngine).
    // A user's own choice stands.
    if (!platform::hasGpuRenderNode()) ::setenv("GDK_GL", "disable", 0);
    // Without a session bus dconf can read the settings but not write them, and warns for
    // every setting GTK keeps (the file chooser's among them): keep them in memory for the
    // run instead. A user's own choice stands.
    if (!hasSessionBus()) ::setenv("GSETTINGS_BACKEND", "memory", 0);
    // The web module loads on the first page shown, the codecs module on the first video
    // decoded or encoded with libav and the net module on the first download, perhaps after an
    // update replaced them: keep the ones this program was built with.
    platform::holdProgramModule(platform::webKitModuleName);
    platform::holdProgramModule(platform::codecsModuleName);
    platform::holdProgramModule(platform::netModuleName);

    platform::Logger log(buildinfo::bundleIdentifier, "App");
    const Windowing windowing = startSessionWindowing(log) ? Windowing::available : Windowing::headless;
    if (windowing == Windowing::headless) log.error("No display could be opened; running without windows");

    // Before anything reads or writes the data folder: a second start must leave it alone.
    VorlithApp app(buildinfo::bundleIdentifier, windowing == Windowing::available);
    try {
        if (app.registerInstance() == VorlithApp::Instance::remote) {
            log.notice("Vorlith is already running; handing over to it");
            return app.run();
        }
    } catch (const Error& error) {
        log.error("{}", error.what());
        return 1;
    }

    AppPaths paths = AppPaths::standard();
    // Held until the process ends: with no bus to hand over through, and for a process on
    // another session, the lock is what keeps the stores to one writer.
    std::optional<DataFolderLock> folderLock;
    try {
        auto claim = DataFolderLock::acquire(paths.root);
        if (const auto* taken = std::get_if<DataFolderLock::Taken>(&claim))
            return refuseSecondStart(paths, *taken, windowing == Windowing::available, log);
        folderLock.emplace(std::move(std::get<DataFolderLock>(claim)));
    } catch (const Error& error) {
        // A folder that takes no locks (some network file systems) still holds the stores.
        log.error("{}; not guarding the data folder against a second start", error.what());
    }
    platform::MainLoop loop;
    ApplicationEnvironment environment(paths, loop, windowing);
    Application application(paths, environment.modelEnvironment());
    if (auto* selection = environment.services().lockScreenSelection())
        application.quitDeferral = quitDeferralFor(*selection);
    // An alert's panel runs a loop of its own, in which the quit would wait for the user.
    application.onTerminate = [&app, &environment] {
        environment.dismissAlerts();
        app.quit();
    };
    UnbuiltAppWindows unbuiltWindows;
    std::unique_ptr<GtkAppWindows> gtkWindows;
    if (windowing == Windowing::available) gtkWindows = std::make_unique<GtkAppWindows>(application.model());
    AppWindows& windows = gtkWindows ? static_cast<AppWindows&>(*gtkWindows) : unbuiltWindows;
    AppDelegate delegate(application, windows, [&environment]() -> std::int64_t {
        auto* sync = environment.services().systemWallpaperSync();
        return sync ? sync->leftoverStillCount() : 0;
    });
    platform::TerminationSignals signals([&](int signalNumber) {
        log.notice("Received {}; quitting", strsignal(signalNumber));
        application.requestQuit();
    });
    // The person coming back to Vorlith through one of its windows, as through a second start.
    std::optional<ApplicationActivation> activation;
    if (windowing == Windowing::available) activation.emplace([&delegate] { delegate.applicationDidBecomeActive(); });

    // The way to the application: the tray where the desktop shows one, else a small window.
    std::unique_ptr<MenuBarItem> menuBarItem;
    // New releases are announced on the desktop by a build that checks for them itself.
    std::unique_ptr<platform::FreedesktopNotifications> notifications;
    std::unique_ptr<UpdateNotifier> updateNotifier;
    app.onLaunch = [&] {
        if (auto* checker = dynamic_cast<UpdateChecker*>(&application.model().updateChecker())) {
            notifications = std::make_unique<platform::FreedesktopNotifications>("Vorlith", "vorlith");
            updateNotifier = std::make_unique<UpdateNotifier>(
                *checker, *notifications, [&application] { application.model().showUpdateFromNotification(); });
        }
        log.notice("Vorlith {} ({}) started with data folder {}", buildinfo::shortVersion, buildinfo::buildNumber,
                   paths.root);
        if (windowing == Windowing::available) {
            AppModel& model = application.model();
            const auto presentation = StatusNotifierHost::isAvailable() ? MenuBarItem::Presentation::statusNotifier
                                                                        : MenuBarItem::Presentation::window;
            if (presentation == MenuBarItem::Presentation::window)
                log.notice(
                    "No status-notifier host on the session bus; showing the Vorlith window instead of a tray icon");
            menuBarItem = std::make_unique<MenuBarItem>(
                MenuBarContent(
                    model, [&delegate] { delegate.showLibrary(); }, [&delegate] { delegate.showSettings(); }),
                MenuBarLabel(model.updateChecker()), presentation,
                std::filesystem::path(g_get_user_runtime_dir()) / "Vorlith" / "icons");
        }
        delegate.applicationDidFinishLaunching();
        // After the library a first start opens, so the way back to Vorlith is not hidden under it.
        if (menuBarItem) menuBarItem->show();
    };
    app.onReopen = [&] {
        delegate.applicationDidBecomeActive();
        (void)delegate.applicationShouldHandleReopen();
    };
    const int status = app.run();
    menuBarItem.reset();
    updateNotifier.reset();
    notifications.reset();
    gtkWindows.reset();
    log.notice("Vorlith stopped");
    return status;
}
