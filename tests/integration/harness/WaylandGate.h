#pragma once

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace vorlith::integration {

// A socket in front of a compositor's, for a program to connect to (as WAYLAND_DISPLAY): it
// passes the first `admitted` connections through, bytes and file descriptors both ways, and
// leaves every later one connected but unanswered, as a compositor that takes its time over
// each new client (KWin digests the program's executable first) looks while it does.
class WaylandGate {
public:
    WaylandGate(std::filesystem::path compositorSocket, std::filesystem::path path, int admitted);
    ~WaylandGate();
    WaylandGate(const WaylandGate&) = delete;
    WaylandGate& operator=(const WaylandGate&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // How many connections came after the admitted ones.
    int held() const { return held_.load(); }

private:
    void run();

    std::filesystem::path compositorSocket_;
    std::filesystem::path path_;
    int admitted_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<int> held_{0};
    std::thread thread_;
};

}  // namespace vorlith::integration
