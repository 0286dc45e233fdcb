#pragma once

#include "harness/ChildProcess.h"
#include "testing/HeadlessSway.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Skips the test where no headless sway can run here, with the reason; fails it when the
// compositor did not start.
#define VORLITH_REQUIRE_WAYLAND_SESSION(session)                                                                    \
    do {                                                                                                            \
        if (auto reason = ::vorlith::integration::WaylandUserSession::unavailableReason()) GTEST_SKIP() << *reason; \
        ASSERT_TRUE((session).compositor().isRunning());                                                            \
    } while (false)

namespace vorlith::integration {

// A person's Wayland session of the test's own: a headless sway with two outputs side by
// side, the person's folders and session bus, every program of it run as that person (the
// unprivileged test user when the test runs as root). Looked at from outside through grim's
// pictures and sway's tree, and driven through sway's seat as the person's mouse.
class WaylandUserSession {
public:
    static std::optional<std::string> unavailableReason();

    explicit WaylandUserSession(testing::HeadlessSway::Options options = {.outputs = {{800, 600}, {640, 480}},
                                                                          .floatingWindows = true});
    ~WaylandUserSession();
    WaylandUserSession(const WaylandUserSession&) = delete;
    WaylandUserSession& operator=(const WaylandUserSession&) = delete;

    testing::HeadlessSway& compositor() { return sway_; }
    const std::filesystem::path& home() const { return sway_.folder(); }
    std::filesystem::path vorlithData() const { return home() / ".local/share/Vorlith"; }
    // Hands what the test wrote in the home to the person.
    void settle() const { sway_.giveToUser(home()); }

    Environment environment() const;
    // A program of the person's (with `extra` over the session's environment), running until
    // the object goes; what it prints goes to `logName` in the home.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments, const std::string& logName,
                                        const Environment& extra = {}) const;
    std::string read(const std::string& name) const;

    // The whole layout as grim pictures it, kept in the screenshot folder under the running
    // test's name and `label`; the colour at a layout point of the last one.
    std::filesystem::path screenshot(const std::string& label);
    std::optional<std::uint32_t> pixel(int x, int y) const;
    // Pictures the layout again until the colour at (x, y) is `colour` (within a JPEG's
    // tolerance), for at most `limit`.
    bool shows(int x, int y, std::uint32_t colour, std::chrono::milliseconds limit = std::chrono::seconds(60));

    // The app id (or X class) of the window with the keyboard focus; empty when none has it.
    std::string focusedWindow() const;
    // The app ids of the windows sway manages.
    std::vector<std::string> windows() const;

private:
    testing::HeadlessSway sway_;
    std::unique_ptr<ChildProcess> sessionBus_;
    std::string sessionBusAddress_;
    std::filesystem::path lastShot_;
};

}  // namespace vorlith::integration
