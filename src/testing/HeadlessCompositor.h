#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::testing {

// Whether `program` is on PATH.
bool programOnPath(const std::string& program);
// Waits for a process to end, at most `limit`, then kills its group; its exit status, -1 when
// it was killed or ended on a signal.
int waitForProcess(pid_t pid, std::chrono::milliseconds limit);
std::string readTextFile(const std::filesystem::path& file);

// What the test's own headless Wayland compositors share: a folder that is the clients' home
// and runtime folder, owned by the user the compositor and every client that should look like
// the person's run as: the unprivileged `testUser` (scripts/install-deps creates it) when the
// test runs as root, else the test's own user. The test itself may connect as root.
class HeadlessCompositor {
public:
    struct OutputMode {
        int width = 0;
        int height = 0;
    };

    static constexpr const char* testUser = "vorlith-test";

    virtual ~HeadlessCompositor();
    HeadlessCompositor(const HeadlessCompositor&) = delete;
    HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

    bool isRunning() const { return running_; }
    // The compositor's process, for measuring its work.
    pid_t compositorPid() const { return compositor_; }
    // Its folder (the clients' home and runtime folder), owned by the user it runs as.
    const std::filesystem::path& folder() const { return folder_; }
    // What the compositor printed.
    std::string log() const { return readTextFile(folder_ / logName_); }
    // The socket's full path: WAYLAND_DISPLAY for a client anywhere.
    std::filesystem::path socket() const;
    // Makes this process's GTK a client of the compositor when it first opens a display:
    // GTK keeps that connection for the life of the process.
    void becomeGtksDisplay() const;

    // What a client started as the person sees: WAYLAND_DISPLAY, XDG_RUNTIME_DIR, HOME, PATH,
    // LANG; no DISPLAY (Xwayland names its own once asked).
    virtual std::map<std::string, std::string> environment() const;
    // A command as the person runs it: under `setpriv` as the unprivileged user when the test
    // runs as root.
    std::vector<std::string> asUser(std::vector<std::string> arguments) const;
    // Hands a file or folder tree made by the test to the user the clients run as.
    void giveToUser(const std::filesystem::path& path) const;
    // Runs a program to its end in the compositor's session as the person; its exit status.
    int run(const std::vector<std::string>& arguments) const;

    // A PNG of the whole layout, or of the output so named.
    virtual bool screenshot(const std::filesystem::path& file, const std::string& output = {}) const = 0;
    // The mouse: moves to a layout point, and clicks the left button there; false where the
    // compositor lets no test client be a mouse.
    virtual bool moveTo(int, int) const { return false; }
    virtual bool click(int, int) const { return false; }

protected:
    HeadlessCompositor() = default;
    // Makes the folder (under a name starting with `prefix`) with its runtime folder, for the
    // user the clients run as; false when it cannot.
    bool makeFolder(const std::string& prefix);
    // Takes the folder of a compositor another process of the test started and keeps: this
    // object neither starts nor stops anything.
    void joinFolder(const std::filesystem::path& folder);
    // Starts the compositor as the person with `environment`, what it prints going to `logName`
    // in the folder.
    bool startCompositor(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment, const std::string& logName);
    // Whether the compositor still runs; forgets it when it ended.
    bool compositorRuns();
    void stopCompositor();
    std::string socketName_ = "wayland-1";
    bool running_ = false;

private:
    std::filesystem::path folder_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool switchUser_ = false;
    pid_t compositor_ = -1;
    std::string logName_ = "compositor.log";
    bool ownsFolder_ = true;
};

// The colour of a pixel of a PNG, as 0xRRGGBB; none when it cannot be read.
std::optional<std::uint32_t> pngPixel(const std::filesystem::path& file, int x, int y);

}  // namespace vorlith::testing
