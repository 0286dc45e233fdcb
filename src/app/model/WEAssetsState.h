#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorlith {

// The state of the copied Wallpaper Engine assets folder in the data folder.
struct WEAssetsState {
    struct Missing {
        friend bool operator==(const Missing&, const Missing&) = default;
    };
    // The folder exists but lacks these required entries (relative paths).
    struct Invalid {
        std::vector<std::string> missing;
        friend bool operator==(const Invalid&, const Invalid&) = default;
    };
    // Complete; its size in bytes once measured.
    struct Ready {
        std::optional<std::int64_t> size;
        friend bool operator==(const Ready&, const Ready&) = default;
    };

    std::variant<Missing, Invalid, Ready> value = Missing{};

    friend bool operator==(const WEAssetsState&, const WEAssetsState&) = default;
};

}  // namespace vorlith
