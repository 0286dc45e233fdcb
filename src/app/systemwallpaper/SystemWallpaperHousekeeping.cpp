/*
 * Decides which still files may be deleted from the stills directory. A candidate goes only if no
 * saved record names it, no connected display shows it and the system store does not refer to it;
 * the names that remain are handed back so the caller can try again later. A sweep of the whole
 * directory uses the same test for files that nobody keeps track of. When the store can't be read,
 * no still is deleted.
 */
#include "app/systemwallpaper/DesktopDisplay.h"
#include "app/systemwallpaper/SystemWallpaperSync.h"
#include "core/wallpaperstore/WallpaperIndex.h"
#include "platform/files/AtomicFile.h"

namespace vorlith {

namespace {

bool isHexDigit(char character) {
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f') ||
           (character >= 'A' && character <= 'F');
}

bool isNameCharacter(char character) {
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'z') ||
           (character >= 'A' && character <= 'Z') || character == '-';
}

// Symbolic links and relative parts are resolved, so two spellings of one directory compare equal.
// If that fails, the path is only tidied as text.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    auto result = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : result;
}

// The system store is a few kilobytes; a file far larger is not one.
constexpr std::uintmax_t largestStore = 64 * 1024 * 1024;

}  // namespace

// "[A-Za-z0-9-]+-[0-9A-Fa-f]{8}\.jpg", the whole name.
bool SystemWallpaperSync::isStillName(std::string_view name) {
    constexpr std::string_view extension = ".jpg";
    constexpr std::size_t digits = 8;
    // The shortest name has 14 characters, such as "1-0a1b2c3d.jpg". This test also keeps the cuts
    // below in range: after the extension and the eight digits at least two characters are left
    // for back().
    if (name.size() < 1 + 1 + digits + extension.size() || !name.ends_with(extension)) return false;
    name.remove_suffix(extension.size());
    const std::string_view hex = name.substr(name.size() - digits);
    if (!std::all_of(hex.begin(), hex.end(), isHexDigit)) return false;
    name.remove_suffix(digits);
    if (name.back() != '-') return false;
    name.remove_suffix(1);
    return !name.empty() && std::all_of(name.begin(), name.end(), isNameCharacter);
}

// Both the name and the folder must fit, so a user's picture that happens to have such a name
// elsewhere is not taken for a still.
bool SystemWallpaperSync::isStill(const std::filesystem::path& url) const {
    if (!isStillName(url.filename().string())) return false;
    return resolved(url.parent_path()) == resolved(directory_);
}

std::set<std::string> SystemWallpaperSync::deleteUnusedStills(const std::set<std::string>& candidates) {
    std::set<std::string> shown;
    for (const auto& display : connectedDisplays_ ? connectedDisplays_() : std::vector<DisplayInfo>{}) {
        if (auto picture = backend_->desktopImageURL(desktopDisplay(display)))
            shown.insert(picture->filename().string());
    }
    std::set<std::string> deletable;
    for (const auto& name : candidates) {
        if (!isRecorded(name) && !shown.contains(name)) deletable.insert(name);
    }
    // With nothing to delete, the store need not be read at all.
    if (deletable.empty()) return candidates;
    auto referenced = referencedStills();
    // No value means the store could not be read, unlike an empty set, which means it refers to no
    // still. Deleting on the former could remove a picture that another Space shows.
    if (!referenced) return candidates;
    std::set<std::string> left = candidates;
    for (const auto& name : deletable) {
        if (referenced->contains(name)) continue;
        std::error_code ignored;
        std::filesystem::remove(directory_ / name, ignored);
        // The name is dropped even if the removal failed; deleteOrphanedStills finds the file
        // again from the directory itself.
        left.erase(name);
    }
    return left;
}

std::optional<std::set<std::string>> SystemWallpaperSync::referencedStills() {
    // A system without a store keeps no picture anywhere but in the desktop's settings.
    if (!storeFile_) return std::set<std::string>{};
    try {
        auto bytes = platform::readFile(*storeFile_, largestStore);
        return WallpaperIndex::referencedFiles(bytes, directory_);
    } catch (const std::exception& error) {
        log().error("Can't read {} ({}); deleting no stills this time", *storeFile_, error.what());
        return std::nullopt;
    }
}

// An error while listing ends the loop, and the names found so far are still handled. Stills are
// collected first and deleted afterwards, so the store is read at most once.
void SystemWallpaperSync::deleteOrphanedStills() {
    std::set<std::string> stills;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(directory_, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Temporary files go without any check for use, so this must not run while one is being
        // written.
        if (name.ends_with(".jpg.tmp")) {
            std::error_code ignored;
            std::filesystem::remove(entry->path(), ignored);
        } else if (isStillName(name)) {
            stills.insert(name);
        }
    }
    if (!stills.empty()) (void)deleteUnusedStills(stills);
}

}  // namespace vorlith
