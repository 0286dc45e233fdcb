#pragma once

// For fuzzers whose parser reads a file or logs: a scratch folder that keeps the files of
// every run in memory where it can, and a log that stays quiet.

#include "platform/log/Logger.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace vorlith::fuzzing {

// A folder of this fuzzer's own, on /dev/shm when there is one (the stores sync what they
// write, which costs nothing there), emptied on first use. The same name every run, so
// runs cut short leave one folder rather than one each.
inline const std::filesystem::path& scratchFolder(const std::string& fuzzer) {
    static const std::filesystem::path folder = [&] {
        std::error_code error;
        const std::filesystem::path shared = "/dev/shm";
        const auto base =
            std::filesystem::is_directory(shared, error) ? shared : std::filesystem::temp_directory_path();
        auto path = base / ("vorlith-fuzz-" + fuzzer);
        std::filesystem::remove_all(path, error);
        std::filesystem::create_directories(path);
        return path;
    }();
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
