/*
 * Runs a Wayland compositor as a child process in a folder of its own, and commands against it,
 * switching to an ordinary user when started as root. makeFolder or joinFolder comes first, since
 * the logs, the runtime folder and the socket path all build on folder_. stopCompositor ends the
 * process together with its group, and the destructor calls it before removing the folder. The
 * free functions find programs, wait with a time limit and read back text and pixels.
 */
#include "testing/HeadlessCompositor.h"

#include "testing/SpawnWithOutput.h"

#include <png.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorlith::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An empty PATH field is skipped, though a shell would take it for the current folder.
bool programOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    return false;
}

// Polls, because waitpid has no time limit. A result of -1 stands for a death by signal, a failed
// wait and a timeout alike. The kill at the end goes to the process group, so the child has to
// lead one of its own.
int waitForProcess(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readTextFile(const fs::path& file) {
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

HeadlessCompositor::~HeadlessCompositor() {
    stopCompositor();
    std::error_code ignored;
    if (!folder_.empty() && ownsFolder_) fs::remove_all(folder_, ignored);
}

void HeadlessCompositor::joinFolder(const fs::path& folder) {
    folder_ = folder;
    ownsFolder_ = false;
}

bool HeadlessCompositor::makeFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in the string itself, so `pattern` holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) return false;
    folder_ = pattern;
    uid_ = ::geteuid();
    gid_ = ::getegid();
    // Only root can take on another user. For anyone else switchUser_ is not set here, and without
    // it asUser and giveToUser change nothing.
    if (uid_ == 0) {
        const passwd* user = ::getpwnam(testUser);
        if (!user) return false;
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        switchUser_ = true;
    }
    // The runtime folder's rules: the user's own, no one else's.
    fs::create_directories(folder_ / "run");
    // The folder still belongs to the calling user here. After a switch of user, giveToUser has to
    // hand it over before the compositor can enter it.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(folder_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    return true;
}

namespace {

// The folder of the X servers' sockets, as an X server leaves it: everyone's, sticky. A
// compositor's Xwayland refuses a folder without the sticky bit, and on a fresh machine
// another test's server may be making the folder at the moment the compositor looks.
void makeX11SocketFolder() {
    const fs::path folder = "/tmp/.X11-unix";
    std::error_code failed;
    fs::create_directory(folder, failed);
    struct stat made {};
    // lstat looks at the name itself, so a link at this path is left alone along with its target.
    if (::lstat(folder.c_str(), &made) != 0 || !S_ISDIR(made.st_mode)) return;
    // The umask commonly takes write permission away from a new folder, so the mode is set
    // separately. Only the owner or root may do that.
    if ((made.st_mode & 07777) != 01777 && (made.st_uid == ::geteuid() || ::geteuid() == 0))
        ::chmod(folder.c_str(), 01777);
}

}  // namespace

bool HeadlessCompositor::startCompositor(const std::vector<std::string>& arguments,
                                         const std::map<std::string, std::string>& environment,
                                         const std::string& logName) {
    logName_ = logName;
    makeX11SocketFolder();
    compositor_ = spawnWithOutput(asUser(arguments), environment, folder_ / logName, 0644);
    return compositor_ > 0;
}

bool HeadlessCompositor::compositorRuns() {
    if (compositor_ <= 0) return false;
    int status = 0;
    if (::waitpid(compositor_, &status, WNOHANG) != compositor_) return true;
    // The waitpid above has reaped the child, and the system may give its ID to another process.
    // Forgetting it keeps stopCompositor from signalling a stranger.
    compositor_ = -1;
    return false;
}

void HeadlessCompositor::stopCompositor() {
    // SIGTERM leaves ten seconds for an orderly exit. Negative IDs address the whole group, whose
    // members can outlive its leader.
    if (compositor_ > 0) {
        ::kill(compositor_, SIGTERM);
        if (waitForProcess(compositor_, 10s) < 0) ::kill(-compositor_, SIGKILL);
        // Xwayland and whatever else it started in its group.
        ::kill(-compositor_, SIGKILL);
    }
    // Makes a second call, such as the destructor's after an explicit stop, do nothing.
    compositor_ = -1;
    running_ = false;
}

fs::path HeadlessCompositor::socket() const { return folder_ / "run" / socketName_; }

// Changes this process's own environment, so it has to run before GTK opens its display and while
// no other thread reads the environment.
void HeadlessCompositor::becomeGtksDisplay() const {
    setenv("WAYLAND_DISPLAY", socket().c_str(), 1);
    // GDK opens no Wayland display without a runtime folder, even given the socket's path.
    setenv("XDG_RUNTIME_DIR", socket().parent_path().c_str(), 1);
    // No accessibility bus here, as for the private X server's clients.
    setenv("NO_AT_BRIDGE", "1", 1);
}

std::map<std::string, std::string> HeadlessCompositor::environment() const {
    return {
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"HOME", folder_.string()},
        {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
        {"WAYLAND_DISPLAY", socket().string()},
        {"LANG", "C.UTF-8"},
    };
}

// setpriv replaces itself with the command, so the process ID stays the same and signals reach the
// command directly.
std::vector<std::string> HeadlessCompositor::asUser(std::vector<std::string> arguments) const {
    if (!switchUser_) return arguments;
    std::vector<std::string> wrapped = {"setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                                        "--init-groups", "--"};
    wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
    return wrapped;
}

void HeadlessCompositor::giveToUser(const fs::path& path) const {
    if (!switchUser_) return;
    std::error_code ignored;
    // lchown and symlink_status both act on a link itself, so a link's target is neither given
    // away nor walked.
    if (::lchown(path.c_str(), uid_, gid_) != 0) return;
    if (!fs::is_directory(fs::symlink_status(path, ignored))) return;
    for (const auto& entry : fs::recursive_directory_iterator(path, ignored))
        (void)::lchown(entry.path().c_str(), uid_, gid_);
}

int HeadlessCompositor::run(const std::vector<std::string>& arguments) const {
    const pid_t pid = spawnWithOutput(asUser(arguments), environment(), folder_ / "commands.log", 0644);
    return pid > 0 ? waitForProcess(pid, 60s) : -1;
}

std::optional<std::uint32_t> pngPixel(const fs::path& file, int x, int y) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
    // Has to be set between the two read calls: it makes libpng convert any PNG to three bytes per
    // pixel, and PNG_IMAGE_SIZE depends on it.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
    // Checked only after the full read, which has released libpng's state; returning between the
    // two calls would need png_image_free.
    if (x < 0 || y < 0 || x >= static_cast<int>(image.width) || y >= static_cast<int>(image.height))
        return std::nullopt;
    // Rows are packed without padding: in an image 64 wide, x 2 and y 1 give (64 + 2) * 3 = 198.
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 3;
    return (std::uint32_t{pixels[at]} << 16) | (std::uint32_t{pixels[at + 1]} << 8) | pixels[at + 2];
}

}  // namespace vorlith::testing
