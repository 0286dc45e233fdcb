#pragma once

#include "app/systemwallpaper/WallpaperAgent.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// An agent found by its process name among the user's processes, which something else
// (a service manager, a session) starts again when it ends. Restarting lists the agent's
// processes, ends exactly those, and waits for a process of that name that was not among
// them.
//
// The processes are listed with pgrep, but ended through process descriptors of the
// listed ids after checking their names again: ending "every process of that name" a
// second time would also hit a process that appeared in between, and an id reused by
// another program meanwhile.
class ProcessNameWallpaperAgent final : public WallpaperAgent {
public:
    struct Setup {
        // As the kernel keeps it (at most 15 bytes), which is what pgrep -x compares.
        std::string processName;
        uid_t user = 0;
        std::filesystem::path pgrep = "/usr/bin/pgrep";
        AgentWaits waits = AgentWaits::real();
        platform::Duration timeout = std::chrono::seconds(5);
        platform::Duration interval = std::chrono::milliseconds(100);
    };

    explicit ProcessNameWallpaperAgent(Setup setup);

    void restart() override;

    // The ids of the agent's processes now; empty when there are none or pgrep fails.
    std::set<int> listProcesses() const;

    // One decimal 32-bit id a line; blank lines and other lines are skipped.
    static std::set<int> parseProcessList(std::string_view text);
    // Runs a program directly (no shell), its output collected and its errors dropped;
    // the output (invalid UTF-8 replaced) when it ends with status 0, else nothing.
    static std::optional<std::string> runProgram(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments);

private:
    // How many of `processes` were asked to end.
    int endProcesses(const std::set<int>& processes) const;

    Setup setup_;
};

}  // namespace vorlith
