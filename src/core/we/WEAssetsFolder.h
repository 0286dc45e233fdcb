#pragma once

#include "platform/files/AtomicFile.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// The copy of a Wallpaper Engine assets folder that was incomplete once copied (the
// source changed, or it was incomplete to begin with). Its path is the source's.
class WEAssetsIncompleteCopyError : public platform::FileError {
public:
    explicit WEAssetsIncompleteCopyError(const std::filesystem::path& source)
        : FileError("copy the assets folder", source, std::make_error_code(std::errc::bad_message)) {}
};

// The rules for Wallpaper Engine's shared "assets" folder, which scenes draw with: what a
// usable one holds, how a folder the user chose is recognised, and how a copy is
// installed into the data folder safely. Stateless; any thread.
struct WEAssetsFolder {
    static constexpr std::array<std::string_view, 14> requiredFiles = {
        "shaders/common.h",
        "shaders/common_vertex.h",
        "shaders/common_fragment.h",
        "shaders/common_blending.h",
        "shaders/genericimage2.vert",
        "shaders/genericimage2.frag",
        "shaders/passthroughblend.vert",
        "shaders/passthroughblend.frag",
        "shaders/genericparticle.vert",
        "shaders/genericparticle.frag",
        "shaders/font.vert",
        "shaders/font.frag",
        "materials/fonts/basefont.json",
        "scripts/jsclasses/baseclasses.js",
    };
    static constexpr std::array<std::string_view, 2> requiredFolders = {"materials", "effects"};

    // The required files that are missing (absent or a folder), in table order, then the
    // required folders that are missing, each followed by "/". Empty when usable.
    static std::vector<std::string> missing(const std::filesystem::path& folder);
    static bool isValid(const std::filesystem::path& folder) { return missing(folder).empty(); }

    // The usable folder found from what the user chose (symbolic links resolved): the
    // folder itself, its "assets" or its "wallpaper_engine/assets", the first complete.
    static std::optional<std::filesystem::path> locate(const std::filesystem::path& chosen);

    struct PartialCopy {
        std::filesystem::path folder;
        std::vector<std::string> missing;
        friend bool operator==(const PartialCopy&, const PartialCopy&) = default;
    };
    // When nothing is located: the first candidate that holds at least one required file,
    // with its missing list. Nothing when the choice is complete or no assets folder.
    static std::optional<PartialCopy> partialCopy(const std::filesystem::path& chosen);

    // Copies `source` into a fresh work folder under `staging`, checks the copy, and swaps
    // it in at `destination` in one step; the old copy stays until then, and an
    // incomplete copy leaves it untouched. Symbolic links are never followed: those that
    // stay inside the source are recreated relative, others (and special files) are left
    // out. Returns the size of the installed copy. Throws `platform::FileError` (or
    // `WEAssetsIncompleteCopyError`); the work folder is removed on every path.
    static std::int64_t install(const std::filesystem::path& source, const std::filesystem::path& destination,
                                const std::filesystem::path& staging);

    // Moves `folder` to a fresh name under `staging` (created when missing) for its
    // caller to delete, and returns the new location. Throws `platform::FileError`.
    static std::filesystem::path moveAside(const std::filesystem::path& folder, const std::filesystem::path& staging);

    // Total size of the regular files below `folder`; links and folders add nothing.
    static std::int64_t size(const std::filesystem::path& folder);
};

}  // namespace vorlith
