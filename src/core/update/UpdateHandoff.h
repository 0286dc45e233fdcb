#pragma once

#include <cstdint>
#include <filesystem>

namespace vorlith {

// What the installer hands to the replace script once the new bundle is staged: the
// application's own process, the bundle to replace, its staged successor, the download
// folder to remove and the log to append to.
struct UpdateHandoff {
    std::int32_t processID = 0;
    std::filesystem::path current;
    std::filesystem::path staged;
    std::filesystem::path temporary;
    std::filesystem::path log;

    friend bool operator==(const UpdateHandoff&, const UpdateHandoff&) = default;
};

}  // namespace vorlith
