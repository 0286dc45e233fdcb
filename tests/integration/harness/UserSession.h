#pragma once

#include "harness/ChildProcess.h"
#include "harness/VirtualScreen.h"
#include "testing/TemporaryFolder.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// Skips the test where Xvfb is not installed; fails it when the session's screen did not start.
#define VORLITH_REQUIRE_SESSION_SCREEN(session)                                               \
    do {                                                                                      \
        if (!::vorlith::integration::VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb"; \
        ASSERT_TRUE((session).screen() && (session).screen()->isRunning());                   \
    } while (false)

namespace vorlith::testing {
class PulseAudioServer;
class PrivateTestBus;
}  // namespace vorlith::testing

namespace vorlith::integration {

// A desktop session of the test's own, as a person logged in to it has: a screen with two
// monitors (when Xvfb is installed), a session bus, a home with private data, config, cache,
// state and runtime folders, and on request a window manager, a sound server with a null
// sink, and a system bus whose services the test plays. Programs started in it see only it.
class UserSession {
public:
    struct Options {
        VirtualScreen::Options screen = {};
        bool screenShown = true;
        bool windowManager = false;
        bool sound = false;
        // A bus standing in for the system bus (UPower, logind), on which the test adds the
        // services it plays through `systemBus()`.
        bool systemBus = false;
    };

    UserSession();
    explicit UserSession(Options options);
    ~UserSession();
    UserSession(const UserSession&) = delete;
    UserSession& operator=(const UserSession&) = delete;

    // The person's folders.
    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path dataHome() const { return home() / ".local/share"; }
    std::filesystem::path configHome() const { return home() / ".config"; }
    std::filesystem::path cacheHome() const { return home() / ".cache"; }
    std::filesystem::path stateHome() const { return home() / ".local/state"; }
    std::filesystem::path runtimeDir() const { return home() / "run"; }
    // The application's data folder.
    std::filesystem::path vorlithData() const { return dataHome() / "Vorlith"; }

    // Null when the session runs without a screen.
    VirtualScreen* screen() const { return screen_.get(); }
    const std::string& sessionBusAddress() const { return sessionBus_; }
    testing::PrivateTestBus* systemBus() const { return systemBus_.get(); }
    testing::PulseAudioServer* sound() const { return sound_.get(); }

    // What a program started in the session sees.
    Environment environment() const;
    // Sets a variable of the session's, as its login would, for every program started in it
    // from now on.
    void setVariable(const std::string& name, const std::string& value) { variables_[name] = value; }
    // Runs a program in the session to its end and gives its exit status; its output goes
    // to `output` when given.
    int run(const std::vector<std::string>& arguments, const std::filesystem::path& output = "/dev/null") const;
    // The same, giving what it printed.
    std::string output(const std::vector<std::string>& arguments) const;

private:
    Options options_;
    testing::TemporaryFolder home_;
    std::unique_ptr<VirtualScreen> screen_;
    std::unique_ptr<ChildProcess> sessionBusDaemon_;
    std::string sessionBus_;
    std::unique_ptr<testing::PrivateTestBus> systemBus_;
    std::unique_ptr<testing::PulseAudioServer> sound_;
    std::unique_ptr<ChildProcess> windowManager_;
    Environment variables_;
};

}  // namespace vorlith::integration
