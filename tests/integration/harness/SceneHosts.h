#pragma once

// What the tests see of the scene hosts the application starts, from /proc.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vorlith::integration {

inline std::string procText(const std::filesystem::path& path) {
    std::ifstream stream(path);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The processes `parent` started that still run (or wait to be reaped).
inline std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
        std::istringstream list(procText(task.path() / "children"));
        for (pid_t child = 0; list >> child;) children.push_back(child);
    }
    return children;
}

// The scene hosts among the application's children.
inline std::vector<pid_t> sceneHostsOf(pid_t app) {
    std::vector<pid_t> hosts;
    for (pid_t child : childrenOf(app)) {
        const std::string name = procText("/proc/" + std::to_string(child) + "/comm");
        // The kernel keeps the first 15 characters of the name.
        if (name.starts_with("VorlithSceneHos")) hosts.push_back(child);
    }
    return hosts;
}

// The scene host among the application's children; none while it has none.
inline std::optional<pid_t> sceneHostOf(pid_t app) {
    const auto hosts = sceneHostsOf(app);
    if (hosts.empty()) return std::nullopt;
    return hosts.front();
}

// Whether a file whose name holds `name` is mapped into the process.
inline bool mapsFile(pid_t pid, const std::string& name) {
    return procText("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
}

// What the process's open descriptors are (sockets as "socket:[inode]").
inline std::vector<std::string> openFiles(pid_t pid) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        files.push_back(std::filesystem::read_symlink(fd.path(), error).string());
    return files;
}

}  // namespace vorlith::integration
