#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorlith {

// Where to look for the ffmpeg program, in this order: the path in VORLITH_FFMPEG (when
// set, it alone counts), "ffmpeg" beside our own executable, then each absolute folder of
// PATH.
struct FFmpegLocator {
    std::optional<std::string> overridePath;
    std::optional<std::filesystem::path> executableFolder;
    std::optional<std::string> searchPath;

    // Filled from the environment and /proc/self/exe.
    static FFmpegLocator fromEnvironment();

    // The first executable regular file found; nothing when there is none.
    std::optional<std::filesystem::path> locate() const;
};

}  // namespace vorlith
