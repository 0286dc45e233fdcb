#include "app/lockers/XScreenSaverDaemon.h"

#include "app/lockers/ScreenLocker.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "platform/files/AtomicFile.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

extern char** environ;

namespace vorlith {

namespace {

// A settings file is a few kilobytes; anything far larger is not one to compare.
constexpr std::uintmax_t largestSettings = 4 * 1024 * 1024;

// Runs the program with one argument, output to the null device; its exit status, or none
// when it did not end within the limit (it is killed then).
std::optional<int> runToEnd(const std::filesystem::path& program, const char* argument,
                            std::chrono::milliseconds limit) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string path = program.string();
    std::string option = argument;
    char* arguments[] = {path.data(), option.data(), nullptr};
    pid_t child = -1;
    const int failed = ::posix_spawn(&child, path.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return 127;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (true) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            (void)::waitpid(child, &status, 0);
            return std::nullopt;
        }
        // The command answers within milliseconds; this thread is a worker's.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A window may go between the listing of the root's children and the question about it; the
// error that answers is no fault, where Xlib's own handler would end the process.
int ignoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool XScreenSaverDaemon::runsOnDisplay() {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return false;
    // The name exists on the server once any daemon has announced itself there.
    const Atom version = XInternAtom(display.get(), "_SCREENSAVER_VERSION", True);
    if (version == None) return false;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children, &count)) return false;
    const auto previous = XSetErrorHandler(ignoreError);
    bool found = false;
    for (unsigned int index = 0; index < count && !found; ++index) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(display.get(), children[index], version, 0, 0, False, XA_STRING, &type, &format, &items,
                               &remaining, &value) == Success)
            found = type == XA_STRING;
        if (value) XFree(value);
    }
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    if (children) XFree(children);
    return found;
}

XScreenSaverDaemon::XScreenSaverDaemon(std::filesystem::path commandProgram, std::filesystem::path settingsFile)
    : commandProgram_(std::move(commandProgram)), settingsFile_(std::move(settingsFile)) {}

std::optional<std::filesystem::path> XScreenSaverDaemon::findCommand() {
    if (auto found = programOnPath("xscreensaver-command")) return std::filesystem::path(*found);
    return std::nullopt;
}

bool XScreenSaverDaemon::reload() const {
    const auto status = runToEnd(commandProgram_, "-deactivate", commandLimit);
    if (!status) throw WallpaperStoreError::verification("xscreensaver-command did not answer");
    return *status == 0;
}

XScreenSaverTransaction::Confirm XScreenSaverDaemon::confirmation() const {
    return [daemon = *this](std::span<const std::uint8_t> written, std::span<const std::uint8_t>) {
        // Without a daemon the file is what XScreenSaver reads when it starts.
        (void)daemon.reload();
        const auto now = platform::readFile(daemon.settingsFile_, largestSettings);
        if (!std::equal(now.begin(), now.end(), written.begin(), written.end()))
            throw WallpaperStoreError::verification("XScreenSaver's settings don't hold what was written");
    };
}

}  // namespace vorlith
