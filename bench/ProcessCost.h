#pragma once

// What a running process has cost so far, read from /proc: for benchmarks that measure
// another program (or an X server) beside their own.

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace vorlith::bench {

// The fields of its /proc stat line after the command's name: the state is the first.
inline std::vector<std::string> statFields(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos || close + 2 > text.size()) return fields;
    std::istringstream rest(text.substr(close + 2));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// Its CPU time, user and system, in milliseconds; 0 once it is gone.
inline double cpuMilliseconds(pid_t pid) {
    // utime and stime are the 12th and 13th fields after the name.
    const std::vector<std::string> fields = statFields(pid);
    if (fields.size() < 13) return 0;
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks * 1000 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Its parent's process id; 0 once it is gone.
inline pid_t parentOf(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    return fields.size() < 2 ? 0 : static_cast<pid_t>(std::stol(fields[1]));
}

// Its resident memory in MiB; 0 once it is gone.
inline double residentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
    return 0;
}

}  // namespace vorlith::bench
