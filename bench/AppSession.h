#pragma once

// What the benchmarks that start the application share: a session bus of their own, the
// environment it runs in, and the settings key the application gives an Xvfb screen.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vorlith::bench {

// A dbus-daemon of the benchmark's own, so that no running Vorlith takes over the starts;
// `runAs` (a command's words, such as a switch to another user) goes before it.
class BenchSessionBus {
public:
    explicit BenchSessionBus(const std::vector<std::string>& runAs = {}) {
        std::string command;
        for (const std::string& word : runAs) command += word + " ";
        command += "dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1";
        FILE* daemon = popen(command.c_str(), "r");
        if (!daemon) return;
        char line[512];
        if (fgets(line, sizeof line, daemon)) address_ = std::string(line, strcspn(line, "\n"));
        if (fgets(line, sizeof line, daemon)) pid_ = static_cast<pid_t>(std::atoi(line));
        pclose(daemon);
    }
    ~BenchSessionBus() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    BenchSessionBus(const BenchSessionBus&) = delete;
    BenchSessionBus& operator=(const BenchSessionBus&) = delete;
    const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = 0;
};

// The environment the application runs in on an X screen `display` with `home` as its data
// and config folders and `bus` as its session bus: this process's own, less what those name.
inline std::vector<std::string> appEnvironment(const std::string& display, const std::string& home,
                                               const BenchSessionBus& bus) {
    std::vector<std::string> entries;
    for (char** entry = ::environ; *entry; ++entry) {
        std::string text(*entry);
        if (!text.starts_with("XDG_DATA_HOME=") && !text.starts_with("XDG_CONFIG_HOME=") &&
            !text.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !text.starts_with("DISPLAY="))
            entries.push_back(text);
    }
    entries.push_back("XDG_DATA_HOME=" + home + "/data");
    entries.push_back("XDG_CONFIG_HOME=" + home + "/config");
    entries.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    entries.push_back("DISPLAY=" + display);
    entries.push_back("NO_AT_BRIDGE=1");
    return entries;
}

// The settings key of the screen's display, as the application derives it for Xvfb.
inline std::string displayKey(Display* display) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    std::string key;
    if (monitors && count > 0 && monitors[0].noutput > 0) key = "display-" + std::to_string(monitors[0].outputs[0]);
    if (monitors) XRRFreeMonitors(monitors);
    return key;
}

}  // namespace vorlith::bench
