#include "testing/HeadlessSway.h"

#include "testing/SpawnWithOutput.h"
#include "testing/VirtualPointer.h"

#include <fcntl.h>
#include <png.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorlith::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    return false;
}

// Starts a program with exactly `environment`, its output into `output`; its process id.
pid_t spawn(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
            const fs::path& output) {
    return spawnWithOutput(arguments, environment, output, 0644);
}

int waitFor(pid_t pid, std::chrono::milliseconds limit) {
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

std::string readFile(const fs::path& file) {
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

}  // namespace

std::optional<std::string> HeadlessSway::unavailableReason() {
    for (const char* program : {"sway", "swaymsg", "grim", "setpriv"})
        if (!onPath(program)) return std::string(program) + " is not installed";
    if (::geteuid() == 0 && !::getpwnam(testUser))
        return std::string("sway refuses to run as root, and the unprivileged user ") + testUser +
               " does not exist (scripts/install-deps creates it)";
    return std::nullopt;
}

HeadlessSway::HeadlessSway() : HeadlessSway(Options{}) {}

HeadlessSway::HeadlessSway(Options options) : options_(std::move(options)) {
    if (unavailableReason()) return;
    std::string pattern = (fs::temp_directory_path() / "vorlith-sway-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    folder_ = pattern;
    uid_ = ::geteuid();
    gid_ = ::getegid();
    if (uid_ == 0) {
        const passwd* user = ::getpwnam(testUser);
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        switchUser_ = true;
    }
    // The runtime folder's rules: the user's own, no one else's.
    fs::create_directories(folder_ / "run");
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(folder_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::string config = "xwayland enable\n";
    // The first output is the back end's own; the others are made once it runs.
    if (!options_.outputs.empty())
        config += "output " + outputName(0) + " resolution " + std::to_string(options_.outputs[0].width) + "x" +
                  std::to_string(options_.outputs[0].height) + " position 0 0\n";
    config += "default_border normal\nfocus_follows_mouse no\n";
    // Small enough to leave every output's corners free.
    if (options_.floatingWindows)
        config +=
            "floating_maximum_size 400 x 300\nfor_window [app_id=\".*\"] floating enable\n"
            "for_window [class=\".*\"] floating enable\n";
    std::ofstream(folder_ / "config") << config;
    giveToUser(folder_);

    std::map<std::string, std::string> compositorEnvironment = environment();
    // It takes its IPC socket's path from SWAYSOCK.
    compositorEnvironment.erase("WAYLAND_DISPLAY");
    compositorEnvironment["WLR_BACKENDS"] = "headless";
    compositorEnvironment["WLR_RENDERER"] = "pixman";
    compositorEnvironment["WLR_LIBINPUT_NO_DEVICES"] = "1";
    sway_ = spawn(asUser({"sway", "-c", (folder_ / "config").string()}), compositorEnvironment, folder_ / "sway.log");
    if (sway_ <= 0) return;
    // Ready once its IPC answers.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(socket()) && fs::exists(folder_ / "run" / "sway.sock") && message({"-t", "get_version"})) {
            running_ = true;
            break;
        }
        int status = 0;
        if (::waitpid(sway_, &status, WNOHANG) == sway_) {
            sway_ = -1;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    if (!running_) return;
    int left = options_.outputs.empty() ? 0 : options_.outputs[0].width;
    for (std::size_t i = 1; i < options_.outputs.size(); ++i) {
        if (!message({"create_output"})) running_ = false;
        if (!message({"output", outputName(i), "resolution",
                      std::to_string(options_.outputs[i].width) + "x" + std::to_string(options_.outputs[i].height),
                      "position", std::to_string(left), "0"}))
            running_ = false;
        left += options_.outputs[i].width;
    }
    // The seat has no pointer until a device comes: this one, made before any client.
    int width = 0, height = 0;
    for (const auto& output : options_.outputs) {
        width += output.width;
        height = std::max(height, output.height);
    }
    pointer_ = std::make_unique<VirtualPointer>(socket(), width, height);
    if (!pointer_->isReady()) running_ = false;
}

HeadlessSway::~HeadlessSway() {
    pointer_.reset();
    if (sway_ > 0) {
        ::kill(sway_, SIGTERM);
        if (waitFor(sway_, 10s) < 0) ::kill(-sway_, SIGKILL);
        // Xwayland and whatever else it started in its group.
        ::kill(-sway_, SIGKILL);
    }
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

fs::path HeadlessSway::socket() const { return folder_ / "run" / "wayland-1"; }

std::map<std::string, std::string> HeadlessSway::environment() const {
    return {
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"HOME", folder_.string()},
        {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
        {"WAYLAND_DISPLAY", socket().string()},
        {"SWAYSOCK", (folder_ / "run" / "sway.sock").string()},
        {"LANG", "C.UTF-8"},
    };
}

std::vector<std::string> HeadlessSway::asUser(std::vector<std::string> arguments) const {
    if (!switchUser_) return arguments;
    std::vector<std::string> wrapped = {"setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                                        "--init-groups", "--"};
    wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
    return wrapped;
}

void HeadlessSway::giveToUser(const fs::path& path) const {
    if (!switchUser_) return;
    std::error_code ignored;
    if (::lchown(path.c_str(), uid_, gid_) != 0) return;
    if (!fs::is_directory(fs::symlink_status(path, ignored))) return;
    for (const auto& entry : fs::recursive_directory_iterator(path, ignored))
        (void)::lchown(entry.path().c_str(), uid_, gid_);
}

std::optional<std::string> HeadlessSway::message(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {"swaymsg", "-s", (folder_ / "run" / "sway.sock").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const fs::path output = folder_ / ("swaymsg-" + std::to_string(::getpid()) + ".out");
    std::error_code ignored;
    fs::remove(output, ignored);
    const pid_t pid = spawn(command, environment(), output);
    if (pid <= 0) return std::nullopt;
    const int status = waitFor(pid, 20s);
    std::string text = readFile(output);
    fs::remove(output, ignored);
    if (status != 0) return std::nullopt;
    return text;
}

bool HeadlessSway::screenshot(const fs::path& file, const std::string& output) const {
    std::vector<std::string> command = {"grim"};
    if (!output.empty()) command.insert(command.end(), {"-o", output});
    // grim writes as the person: into the compositor's folder, then moved to `file`.
    const fs::path shot = folder_ / "grim-shot.png";
    command.push_back(shot.string());
    if (run(command) != 0) return false;
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    fs::copy_file(shot, file, fs::copy_options::overwrite_existing, error);
    fs::remove(shot, error);
    return !error;
}

bool HeadlessSway::moveTo(int x, int y) const { return pointer_ && pointer_->moveTo(x, y); }

bool HeadlessSway::click(int x, int y) const { return pointer_ && pointer_->click(x, y); }

int HeadlessSway::run(const std::vector<std::string>& arguments) const {
    const pid_t pid = spawn(asUser(arguments), environment(), folder_ / "commands.log");
    return pid > 0 ? waitFor(pid, 60s) : -1;
}

std::optional<std::uint32_t> pngPixel(const fs::path& file, int x, int y) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
    if (x < 0 || y < 0 || x >= static_cast<int>(image.width) || y >= static_cast<int>(image.height))
        return std::nullopt;
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 3;
    return (std::uint32_t{pixels[at]} << 16) | (std::uint32_t{pixels[at + 1]} << 8) | pixels[at + 2];
}

}  // namespace vorlith::testing
