#pragma once

// The load stage: the item's files and packages, effect manifests, the known differences a
// scene is checked against, and the engine's load, load analysis and start-up steps. The
// files and manifests use only the graph, the known differences also the script settings;
// the engine's own load steps tie the stages together through the engine's state. Nothing
// here reaches the frame: a load ends before the first frame.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlith {

class WEPackage;
class WESceneError;

// The one way the scene engine reads the files of a Wallpaper Engine item. A name is looked
// for as a loose file in the project folder, then in the scene package beside the scene
// file, then in the shared assets folder; names that could leave those places are refused.
// Every outcome is kept for the object's life (a miss like a hit, a failed parse as its
// error), so each file is read at most once and each JSON file parsed at most once.
//
// Letter case does not matter in names, as on the file systems the items were made on: a
// loose file is found in any letter case, without ever leaving its folder.
//
// Shared by reference between the load, the draw builder and the other readers of one
// scene. The caches are locked, so readers that translate shaders in parallel may share it.
class WESceneFiles {
public:
    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
    using Object = std::shared_ptr<const nlohmann::json>;

    // The largest JSON file parsed; larger ones fail.
    static constexpr std::uint64_t maxJSONBytes = 67108864;
    // The largest loose file read; larger ones read as missing.
    static constexpr std::uint64_t maxLooseFileBytes = 4294967296;

    // Opens the item: reads project.json for the scene file's name ("scene.json" without
    // one) and opens the package named after it when the project folder has one. Throws
    // `WESceneError` for a scene file name that fails the name check, and the package's own
    // error (`WEFormatError`, `platform::FileError`) for a package that cannot be opened.
    WESceneFiles(std::filesystem::path project, std::filesystem::path assets);
    ~WESceneFiles();
    WESceneFiles(const WESceneFiles&) = delete;
    WESceneFiles& operator=(const WESceneFiles&) = delete;

    const std::filesystem::path& project() const { return project_; }
    const std::filesystem::path& assets() const { return assets_; }
    const std::string& sceneFile() const { return sceneFile_; }
    bool hasPackage() const { return package_ != nullptr; }

    // The named file parsed as a JSON object (JSON5 allowed, a byte-order mark skipped);
    // null when the name is refused or no file has it. Throws `WESceneError` for a file
    // over `maxJSONBytes` or one that is not a JSON object, again on every later call.
    Object json(std::string_view name, std::optional<std::string_view> scope = std::nullopt);
    // The named file's bytes; null when the name is refused or no file has it. With a
    // scope that passes the name check, the bare name is tried first, then scope/name.
    Bytes data(std::string_view name, std::optional<std::string_view> scope = std::nullopt);
    // As `data`, but a file over `limit` bytes is neither read nor kept: null with `over` set.
    Bytes data(std::string_view name, std::uint64_t limit, bool& over);
    // The named file as UTF-8 text, ill-formed sequences replaced by U+FFFD.
    std::optional<std::string> text(std::string_view name, std::optional<std::string_view> scope = std::nullopt);

    // Not empty, not starting with "/", no ".." part, no NUL.
    static bool isSafeRelativePath(std::string_view path);
    // Empty and "." parts dropped: "./a//b.json" is "a/b.json". ".." stays: check first.
    static std::string clean(std::string_view path);
    // A regular file read from a folder on disk, found in any letter case; null when the
    // name is refused, the file is missing or no regular file, it (or a link on its way)
    // leads outside the folder, it is over `maxLooseFileBytes`, or reading fails.
    static Bytes looseFile(std::string_view name, const std::filesystem::path& folder);
    // As above, and also null for a file over `limit` bytes, which is then not read at all.
    static Bytes looseFile(std::string_view name, const std::filesystem::path& folder, std::uint64_t limit);

    // How many lookups went past the caches to the disk or the package; for tests.
    std::uint64_t uncachedLookups() const;

private:
    using JSONOutcome = std::variant<Object, std::shared_ptr<const WESceneError>>;

    // A file found over `limit` bytes is neither read nor remembered; `over` says so. The
    // caller holds the lock.
    Bytes lookUp(std::string_view name, std::uint64_t limit, bool& over);
    Bytes dataLocked(std::string_view name, std::optional<std::string_view> scope, std::uint64_t limit, bool& over);
    static Bytes readLoose(std::string_view name, const std::filesystem::path& folder, std::uint64_t limit, bool& over);

    std::filesystem::path project_;
    std::filesystem::path assets_;
    std::string sceneFile_;
    std::unique_ptr<const WEPackage> package_;

    mutable std::mutex mutex_;
    std::map<std::string, Bytes, std::less<>> files_;
    std::map<std::string, JSONOutcome, std::less<>> objects_;
    std::uint64_t uncachedLookups_ = 0;
};

}  // namespace vorlith
