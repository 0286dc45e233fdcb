#pragma once

// For fuzzers whose parser reads a file or logs: a scratch folder that keeps the files of
// every run in memory where it can, and a log that stays quiet.

#include "platform/log/Logger.h"

#include <sys/types.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace vorlith::fuzzing {

// A folder of this fuzzer's own process, on /dev/shm when there is one (the stores sync what
// they write, which costs nothing there). Its name carries the process id, so that two runs
// at once (two checkouts' `make test` on one machine) never share one; it goes at exit, and
// folders that runs cut short left behind go at the next run's first use.
inline const std::filesystem::path& scratchFolder(const std::string& fuzzer) {
    static const std::filesystem::path folder = [&] {
        std::error_code error;
        const std::filesystem::path shared = "/dev/shm";
        const auto base =
            std::filesystem::is_directory(shared, error) ? shared : std::filesystem::temp_directory_path();
        const std::string prefix = "vorlith-fuzz-" + fuzzer + "-";
        for (std::filesystem::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string digits = name.substr(prefix.size());
            if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
            const auto owner = static_cast<pid_t>(std::stol(digits));
            if (::kill(owner, 0) != 0 && errno == ESRCH) std::filesystem::remove_all(it->path(), error);
        }
        auto path = base / (prefix + std::to_string(::getpid()));
        std::filesystem::remove_all(path, error);
        std::filesystem::create_directories(path);
        return path;
    }();
    static const bool removedAtExit = (std::atexit([] {
                                           std::error_code error;
                                           std::filesystem::remove_all(folder, error);
                                       }),
                                       true);
    (void)removedAtExit;
    return folder;
}

inline void writeWhole(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::string readWhole(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Bad input is logged by design; a million such lines would drown libFuzzer's own.
inline void silenceLogs() {
    struct Quiet final : platform::LogSink {
        void write(const platform::LogRecord&) override {}
    };
    static const bool once = (platform::Logger::setSink(std::make_shared<Quiet>()), true);
    (void)once;
}

}  // namespace vorlith::fuzzing
