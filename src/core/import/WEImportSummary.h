#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlith {

// What one Wallpaper Engine workshop folder came to: how many of its projects became
// items, and which did not and why.
struct WEImportSummary {
    struct Skipped {
        std::string name;
        std::string reason;
        friend bool operator==(const Skipped&, const Skipped&) = default;
    };
    std::string folderName;
    std::int64_t importedCount = 0;
    std::vector<Skipped> skipped;

    friend bool operator==(const WEImportSummary&, const WEImportSummary&) = default;
};

}  // namespace vorlith
