#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::testing {

class VirtualPointer;

// A Wayland compositor of the test's own: sway on wlroots' headless back end with the pixman
// renderer, no input devices and no background program, its outputs side by side
// (HEADLESS-1, HEADLESS-2, …), Xwayland on demand, and a virtual mouse. sway refuses to run as root, so a test
// running as root starts it, and every client that should look like the person's, as the
// unprivileged user `testUser` (scripts/install-deps creates it); its folder belongs to that
// user. The test itself may connect as root.
class HeadlessSway {
public:
    struct OutputMode {
        int width = 0;
        int height = 0;
    };
    struct Options {
        std::vector<OutputMode> outputs = {{640, 400}, {480, 320}};
        // Every window floats at its own size (at most 400 by 300), centred on its output,
        // instead of filling it.
        bool floatingWindows = false;
    };

    static constexpr const char* testUser = "vorlith-test";

    // Why no compositor can be started here (to skip with); none when one can.
    static std::optional<std::string> unavailableReason();

    HeadlessSway();
    explicit HeadlessSway(Options options);
    ~HeadlessSway();
    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;

    bool isRunning() const { return running_; }
    // The compositor's process, for measuring its work.
    pid_t compositorPid() const { return sway_; }
    // Its folder (the clients' home and runtime folder), owned by the user it runs as.
    const std::filesystem::path& folder() const { return folder_; }
    // The socket's full path: WAYLAND_DISPLAY for a client anywhere.
    std::filesystem::path socket() const;
    const std::vector<OutputMode>& outputs() const { return options_.outputs; }
    // The output's name, from 0.
    static std::string outputName(std::size_t index) { return "HEADLESS-" + std::to_string(index + 1); }

    // What a client started as the person sees: WAYLAND_DISPLAY, XDG_RUNTIME_DIR, SWAYSOCK,
    // HOME, PATH; no DISPLAY (Xwayland names its own once asked).
    std::map<std::string, std::string> environment() const;
    // A command as the person runs it: under `setpriv` as the unprivileged user when the test
    // runs as root.
    std::vector<std::string> asUser(std::vector<std::string> arguments) const;
    // Hands a file or folder tree made by the test to the user the clients run as.
    void giveToUser(const std::filesystem::path& path) const;

    // swaymsg with `arguments`: what it printed, none when it failed.
    std::optional<std::string> message(const std::vector<std::string>& arguments) const;
    // A PNG of the whole layout, or of one output, from grim.
    bool screenshot(const std::filesystem::path& file, const std::string& output = {}) const;
    // The mouse: moves to a layout point, and clicks the left button there.
    bool moveTo(int x, int y) const;
    bool click(int x, int y) const;

    // Runs a program to its end in the compositor's session as the person; its exit status.
    int run(const std::vector<std::string>& arguments) const;

private:
    Options options_;
    std::filesystem::path folder_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool switchUser_ = false;
    pid_t sway_ = -1;
    bool running_ = false;
    std::unique_ptr<VirtualPointer> pointer_;
};

// The colour of a pixel of a PNG, as 0xRRGGBB; none when it cannot be read.
std::optional<std::uint32_t> pngPixel(const std::filesystem::path& file, int x, int y);

}  // namespace vorlith::testing
