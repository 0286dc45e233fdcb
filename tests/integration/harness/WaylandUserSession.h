#pragma once

#include "harness/ChildProcess.h"
#include "testing/HeadlessKWin.h"
#include "testing/HeadlessSway.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Skips the test where no headless sway can run here, with the reason; fails it when the
// compositor did not start.
#define VORLITH_REQUIRE_WAYLAND_SESSION(session)                                         \
    do {                                                                                 \
        if (auto reason = (session).unavailableReason()) GTEST_SKIP() << *reason;        \
        ASSERT_TRUE((session).compositor().isRunning()) << (session).compositor().log(); \
    } while (false)

namespace vorlith::integration {

// A person's Wayland session of the test's own: a headless compositor with two outputs side
// by side (sway, or KWin), the person's folders and session bus, every program of it run as
// that person (the unprivileged test user when the test runs as root). Looked at from outside
// through the compositor's pictures (and sway's tree), and driven through sway's seat as the
// person's mouse.
class WaylandUserSession {
public:
    explicit WaylandUserSession(testing::HeadlessSway::Options options = {.outputs = {{800, 600}, {640, 480}},
                                                                          .floatingWindows = true});
    explicit WaylandUserSession(testing::HeadlessKWin::Options options);
    ~WaylandUserSession();
    WaylandUserSession(const WaylandUserSession&) = delete;
    WaylandUserSession& operator=(const WaylandUserSession&) = delete;

    // Why no such session can run here (to skip with); none when one can.
    std::optional<std::string> unavailableReason() const;

    testing::HeadlessCompositor& compositor() { return *compositor_; }
    // Null when the session's compositor is not the one asked for.
    testing::HeadlessSway* sway() { return dynamic_cast<testing::HeadlessSway*>(compositor_.get()); }
    testing::HeadlessKWin* kwin() { return dynamic_cast<testing::HeadlessKWin*>(compositor_.get()); }
    const std::filesystem::path& home() const { return compositor_->folder(); }
    std::filesystem::path vorlithData() const { return home() / ".local/share/Vorlith"; }
    // Hands what the test wrote in the home to the person.
    void settle() const { compositor_->giveToUser(home()); }

    Environment environment() const;
    // The session bus's address, where the test may play the desktop's services.
    const std::string& busAddress() const { return sessionBusAddress_; }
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

    // Under sway: the app id (or X class) of the window with the keyboard focus; empty when
    // none has it.
    std::string focusedWindow() const;
    // Under sway: the app ids of the windows it manages.
    std::vector<std::string> windows() const;
    // Under sway: the titles of the windows it manages.
    std::vector<std::string> windowTitles() const;

private:
    void startSession();

    std::unique_ptr<testing::HeadlessCompositor> compositor_;
    std::unique_ptr<ChildProcess> sessionBus_;
    std::string sessionBusAddress_;
    std::filesystem::path lastShot_;
};

}  // namespace vorlith::integration
