/*
 * Starts a headless sway for a test and gives it outputs, a mouse, commands and screenshots. The
 * constructor writes a config, starts sway, waits until a swaymsg query succeeds, then adds the
 * outputs after the first and the pointer; a failure along the way leaves running_ false or sets
 * it back. message() starts one swaymsg process per command over the IPC socket, while moveTo()
 * and click() go through the pointer object.
 */
#include "testing/HeadlessSway.h"

#include "testing/SpawnWithOutput.h"
#include "testing/VirtualPointer.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace vorlith::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> HeadlessSway::unavailableReason() {
    for (const char* program : {"sway", "swaymsg", "grim", "setpriv"})
        if (!programOnPath(program)) return std::string(program) + " is not installed";
    if (::geteuid() == 0 && !::getpwnam(testUser))
        return std::string("sway refuses to run as root, and the unprivileged user ") + testUser +
               " does not exist (scripts/install-deps creates it)";
    return std::nullopt;
}

HeadlessSway::HeadlessSway() : HeadlessSway(Options{}) {}

HeadlessSway::HeadlessSway(Options options) : options_(std::move(options)) {
    if (unavailableReason() || !makeFolder("vorlith-sway")) return;
    const fs::path& folder_ = folder();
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
    // sway reads its config and makes its sockets as the person, so the tree is handed over before
    // the start.
    giveToUser(folder_);

    std::map<std::string, std::string> compositorEnvironment = environment();
    // It takes its IPC socket's path from SWAYSOCK.
    compositorEnvironment.erase("WAYLAND_DISPLAY");
    // Together these let sway run without a screen, a graphics card or input devices: outputs
    // exist in memory and pixman draws them on the processor.
    compositorEnvironment["WLR_BACKENDS"] = "headless";
    compositorEnvironment["WLR_RENDERER"] = "pixman";
    compositorEnvironment["WLR_LIBINPUT_NO_DEVICES"] = "1";
    if (!startCompositor({"sway", "-c", (folder_ / "config").string()}, compositorEnvironment, "sway.log")) return;
    // Ready once its IPC answers.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        // The cheap checks come first, so a swaymsg process is started only once both sockets
        // exist.
        if (fs::exists(socket()) && fs::exists(folder_ / "run" / "sway.sock") && message({"-t", "get_version"})) {
            running_ = true;
            break;
        }
        if (!compositorRuns()) return;
        std::this_thread::sleep_for(50ms);
    }
    if (!running_) return;
    // The x position of the next output. Widths of 640, 800 and 640 put the outputs at 0, 640 and
    // 1440, edge to edge.
    int left = options_.outputs.empty() ? 0 : options_.outputs[0].width;
    for (std::size_t i = 1; i < options_.outputs.size(); ++i) {
        // An output must exist before it can be configured, and outputName(i) must be the name
        // sway gives it, so they are made one at a time in index order.
        if (!message({"create_output"})) running_ = false;
        if (!message({"output", outputName(i), "resolution",
                      std::to_string(options_.outputs[i].width) + "x" + std::to_string(options_.outputs[i].height),
                      "position", std::to_string(left), "0"}))
            running_ = false;
        left += options_.outputs[i].width;
    }
    // The seat has no pointer until a device comes: this one, made before any client.
    int width = 0, height = 0;
    // The size of the whole layout, widths added and the greatest height taken: 640 by 480 beside
    // 800 by 600 gives 1440 by 600.
    for (const auto& output : options_.outputs) {
        width += output.width;
        height = std::max(height, output.height);
    }
    pointer_ = std::make_unique<VirtualPointer>(socket(), width, height);
    if (!pointer_->isReady()) running_ = false;
}

HeadlessSway::~HeadlessSway() {
    // Left to itself the member would be destroyed after this body, when sway has already been
    // stopped.
    pointer_.reset();
    stopCompositor();
}

std::map<std::string, std::string> HeadlessSway::environment() const {
    auto environment = HeadlessCompositor::environment();
    environment["SWAYSOCK"] = (folder() / "run" / "sway.sock").string();
    return environment;
}

std::optional<std::string> HeadlessSway::message(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {"swaymsg", "-s", (folder() / "run" / "sway.sock").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The process id keeps a test and its child from writing over each other's answers in a shared
    // folder.
    const fs::path output = folder() / ("swaymsg-" + std::to_string(::getpid()) + ".out");
    std::error_code ignored;
    // Clears what an earlier call may have left, so that old text is not taken for this answer.
    fs::remove(output, ignored);
    const pid_t pid = spawnWithOutput(command, environment(), output, 0644);
    if (pid <= 0) return std::nullopt;
    const int status = waitForProcess(pid, 20s);
    std::string text = readTextFile(output);
    fs::remove(output, ignored);
    // swaymsg also ends with a failure status when sway rejects the command, so text is returned
    // only for commands that were accepted.
    if (status != 0) return std::nullopt;
    return text;
}

bool HeadlessSway::screenshot(const fs::path& file, const std::string& output) const {
    std::vector<std::string> command = {"grim"};
    // Without -o grim takes the whole layout.
    if (!output.empty()) command.insert(command.end(), {"-o", output});
    // grim writes as the person: into the compositor's folder, then moved to `file`.
    const fs::path shot = folder() / "grim-shot.png";
    command.push_back(shot.string());
    if (run(command) != 0) return false;
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    fs::copy_file(shot, file, fs::copy_options::overwrite_existing, error);
    fs::remove(shot, error);
    return !error;
}

// There is no pointer when the constructor returned early; the answer is then false, as for
// click().
bool HeadlessSway::moveTo(int x, int y) const { return pointer_ && pointer_->moveTo(x, y); }

bool HeadlessSway::click(int x, int y) const { return pointer_ && pointer_->click(x, y); }

}  // namespace vorlith::testing
