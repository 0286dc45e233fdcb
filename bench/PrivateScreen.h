/*
 * Starts an X server as a child process, lets it pick a free display number and connects to it,
 * all in the constructor. The number comes back through a pipe, and reading it also waits until
 * the server is ready for clients. If a step fails, display() stays null, so callers test that
 * first.
 */
#pragma once

// An Xvfb of a benchmark's own, of a chosen size, for programs measured on a whole screen.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace vorlith::bench {

class PrivateScreen {
public:
    PrivateScreen(int width, int height) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> arguments{"Xvfb", "-displayfd", fd, "-screen", "0", size, "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // A failed spawn leaves pid_ at 0, which keeps the destructor from signalling anything.
        if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        // With this process's write end closed, the read below ends when the server exits without
        // reporting, instead of blocking forever.
        close(fds[1]);
        std::string number;
        char buffer[16];
        for (ssize_t count; (count = read(fds[0], buffer, sizeof buffer)) > 0;) {
            number.append(buffer, static_cast<std::size_t>(count));
            if (number.find('\n') != std::string::npos) break;
        }
        close(fds[0]);
        // "99\n" from the pipe becomes ":99".
        if (!number.empty()) name_ = ":" + number.substr(0, number.find('\n'));
        display_ = name_.empty() ? nullptr : XOpenDisplay(name_.c_str());
    }
    ~PrivateScreen() {
        // Closed while the server still runs, since Xlib ends the whole process when a connection
        // it uses breaks.
        if (display_) XCloseDisplay(display_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child so that no zombie remains.
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateScreen(const PrivateScreen&) = delete;
    PrivateScreen& operator=(const PrivateScreen&) = delete;

    Display* display() const { return display_; }
    const std::string& name() const { return name_; }
    pid_t serverPid() const { return pid_; }

    // The pixel at (x, y) of the root window, without its alpha.
    unsigned long pixel(int x, int y) const {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return value;
    }

private:
    pid_t pid_ = 0;
    std::string name_;
    Display* display_ = nullptr;
};

}  // namespace vorlith::bench
