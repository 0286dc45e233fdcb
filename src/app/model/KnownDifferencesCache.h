#pragma once

#include "core/scene/WESceneDifference.h"
#include "platform/log/Logger.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// Finds what the scene engine shows differently in a scene project, without building an
// engine: the engine's own scan of `project` with the assets folder `assets`. Runs off the
// main thread and never fails (what cannot be read counts as absent).
using SceneDifferenceScan = std::function<std::vector<WESceneDifference>(const std::filesystem::path& project,
                                                                         const std::filesystem::path& assets)>;

// The last scan of a scene, kept in a small file in the item's folder and reused while the
// scene package, the format and the validity of the assets folder stay as they were. No
// instances; every call is synchronous and blocking.
struct KnownDifferencesCache {
    static constexpr const char* kFileName = "known-differences.json";
    static constexpr int kVersion = 1;
    // The file is written by this program but lives among imported content: anything
    // larger is not one of ours and is not read.
    static constexpr std::uintmax_t kMaximumFileSize = 64 * 1024;

    // The whole content of the file.
    struct Entry {
        int version = kVersion;
        std::int64_t packageSize = 0;
        // Seconds since 2001-01-01 00:00:00 UTC, compared exactly.
        double packageModified = 0;
        bool assets = false;
        // Raw names, in the order of the scan.
        std::vector<std::string> differences;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The differences of one scene: the cached ones while they still hold, otherwise a new
    // `scan` of `sceneFolder`, written to the file in `folder`. A package whose size and
    // modification time cannot be read gives none, without scanning or writing; a failed
    // write is logged and the scan's result still returned.
    static std::vector<WESceneDifference> differences(const std::filesystem::path& sceneFolder,
                                                      const std::filesystem::path& package,
                                                      const std::filesystem::path& assets,
                                                      const std::filesystem::path& folder,
                                                      const SceneDifferenceScan& scan, const platform::Logger& log);

    // The cached differences while the file still holds for `package` and `assets`; none
    // otherwise. Never scans or writes.
    static std::optional<std::vector<WESceneDifference>> cached(const std::filesystem::path& package,
                                                                const std::filesystem::path& assets,
                                                                const std::filesystem::path& folder);

    // None for anything but one JSON object with the five keys of the right types (other
    // keys are ignored).
    static std::optional<Entry> decode(std::string_view text);
    // One line of JSON, the modification time in its shortest exact form.
    static std::string encode(const Entry& entry);
    // The entry in `folder`'s file; none when there is no regular file there (a link, a
    // folder or a pipe is not followed), it is too large, or it does not decode.
    static std::optional<Entry> read(const std::filesystem::path& folder);
    // The differences an entry names, in its order, without names that are not differences.
    static std::vector<WESceneDifference> values(const Entry& entry);
};

}  // namespace vorlith
