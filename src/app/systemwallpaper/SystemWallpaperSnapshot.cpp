/*
 * Keeps a copy of the system wallpaper store from which the user's own pictures can be found again
 * while the store shows the sync's stills. `updateSnapshot` chooses between taking a new copy,
 * adopting one whose record is lost, and merging in the user's later changes. The snapshot file
 * and the digest in `state_.snapshot` belong together: readers go through `trustedSnapshotBytes`,
 * which gives nothing when they disagree. Code that writes the file must therefore also update the
 * digest and save the state.
 */
#include "app/systemwallpaper/SystemWallpaperSync.h"
#include "core/wallpaperstore/PlistValue.h"
#include "core/wallpaperstore/StoreUrl.h"
#include "core/wallpaperstore/WallpaperIndex.h"
#include "platform/crypto/Sha256.h"
#include "platform/files/AtomicFile.h"

#include <cstdio>

namespace vorlith {

namespace {

// Limit for reading the store or the snapshot into memory: 64 MiB, or 67,108,864 bytes.
constexpr std::uintmax_t largestStore = 64 * 1024 * 1024;

std::string digestText(std::span<const std::uint8_t> bytes) {
    return platform::Sha256::hex(platform::Sha256::digest(bytes));
}

}  // namespace

// Gives the bytes only if a record exists, the file's digest equals the recorded one and the
// content parses as a dictionary. Any failure on the way counts as having no snapshot.
std::optional<std::vector<std::uint8_t>> SystemWallpaperSync::trustedSnapshotBytes() const {
    if (!state_.snapshot) return std::nullopt;
    try {
        auto bytes = platform::readFile(snapshotFile_, largestStore);
        if (digestText(bytes) != state_.snapshot->sha256) return std::nullopt;
        (void)PlistValue::dictionary(bytes);
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SystemWallpaperSync::updateSnapshot() {
    // Without a system store there is nothing to keep a copy of.
    if (!storeFile_) return;
    std::error_code error;
    if (!std::filesystem::exists(snapshotFile_, error)) {
        takeSnapshot();
        return;
    }
    // Both stay empty if reading fails; if only the parsing fails, `store` is set and `referenced`
    // is not. The checks below need both, so an unreadable store is never mistaken for one without
    // stills.
    std::optional<std::vector<std::uint8_t>> store;
    std::optional<std::set<std::string>> referenced;
    try {
        store = platform::readFile(*storeFile_, largestStore);
        referenced = WallpaperIndex::referencedFiles(*store, directory_);
    } catch (const std::exception&) {
    }
    // No still of ours is in the store, so all of it is the user's own and can replace the old
    // snapshot whole.
    if (store && referenced && referenced->empty()) {
        takeSnapshot();
        return;
    }
    // Without a record the snapshot would count as absent, so its present digest is recorded. This
    // comes before the refresh, which needs that record.
    if (!state_.snapshot) {
        try {
            auto bytes = platform::readFile(snapshotFile_, largestStore);
            auto modified = std::filesystem::last_write_time(snapshotFile_, error);
            SystemWallpaperState::Date takenAt = std::chrono::system_clock::now();
            // The file's own time says when the snapshot was taken; the current time serves only
            // if that can't be read.
            if (!error)
                takenAt = std::chrono::time_point_cast<SystemWallpaperState::Date::duration>(
                    std::chrono::file_clock::to_sys(modified));
            state_.snapshot = SystemWallpaperState::Snapshot{takenAt, digestText(bytes)};
            saveState();
            log().notice("Adopted the snapshot of the system wallpaper store that state.json had lost");
        } catch (const std::exception&) {
        }
    }
    // Stills are in the store here, so a plain copy would save them as originals; only a merge
    // will do.
    if (store && referenced) refreshSnapshot(*store);
}

// Copies to a temporary file beside the snapshot and renames it into place, so a failed copy
// leaves the old snapshot and its record as they were.
void SystemWallpaperSync::takeSnapshot() {
    const auto temporary = std::filesystem::path(snapshotFile_.string() + ".tmp");
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    try {
        platform::createDirectories(directory_);
        std::error_code error;
        std::filesystem::copy_file(*storeFile_, temporary, std::filesystem::copy_options::overwrite_existing, error);
        if (error) throw platform::FileError("couldn't copy", *storeFile_, error);
        // The digest is taken from the copy, not from the store, which another process may change
        // in between.
        auto bytes = platform::readFile(temporary, largestStore);
        // Within one folder, `rename` replaces an existing snapshot in a single step.
        if (std::rename(temporary.c_str(), snapshotFile_.c_str()) != 0) {
            throw platform::FileError("couldn't rename", temporary, std::error_code(errno, std::generic_category()));
        }
        state_.snapshot = SystemWallpaperState::Snapshot{std::chrono::system_clock::now(), digestText(bytes)};
        saveState();
        log().notice("Saved a snapshot of the system wallpaper store");
    } catch (const std::exception& error) {
        std::filesystem::remove(temporary, ignored);
        log().error("Can't snapshot {}: {}", *storeFile_, error.what());
    }
}

// Merges the store into the snapshot, except for nodes that show a file in the sync's folder. If
// the snapshot has a.jpg for A and b.jpg for B, and the store has a still for A and b2.jpg for B,
// the result is a.jpg and b2.jpg.
void SystemWallpaperSync::refreshSnapshot(std::span<const std::uint8_t> storeBytes) {
    auto trusted = trustedSnapshotBytes();
    if (!trusted) return;
    PlistDictionary snapshot;
    PlistDictionary store;
    try {
        snapshot = PlistValue::dictionary(*trusted);
        store = PlistValue::dictionary(storeBytes);
    } catch (const std::exception&) {
        return;
    }
    PlistDictionary refreshed = WallpaperIndex::mergingOriginal(snapshot, store, WallpaperIndex::showsFile(directory_));
    if (WallpaperIndex::changedPaths(snapshot, refreshed).empty()) return;
    try {
        auto bytes = PlistValue::binary(Plist(refreshed));
        platform::writeFileAtomically(snapshotFile_, bytes);
        // The digest covers exactly the bytes just written. `takenAt` keeps its value, as this is
        // still the same snapshot.
        state_.snapshot->sha256 = digestText(bytes);
        saveState();
        log().notice("Brought the snapshot of the system wallpaper store up to date");
    } catch (const std::exception& error) {
        log().error("Can't update {}: {}", snapshotFile_, error.what());
    }
}

// Clears the record in memory as well, but doesn't save the state.
void SystemWallpaperSync::deleteSnapshot() {
    std::error_code ignored;
    std::filesystem::remove(snapshotFile_, ignored);
    state_.snapshot.reset();
}

// Looks at the display's own node first and then at the system default. A node without a usable
// choice passes the search on; an empty record means that neither had one.
SystemWallpaperState::Record SystemWallpaperSync::originalFromSnapshot(const DisplayInfo& display) {
    auto trusted = trustedSnapshotBytes();
    if (!trusted) return {};
    PlistDictionary snapshot;
    try {
        snapshot = PlistValue::dictionary(*trusted);
    } catch (const std::exception&) {
        return {};
    }
    for (const WallpaperIndex::NodePath& path :
         {WallpaperIndex::NodePath{"Displays", display.id}, WallpaperIndex::NodePath{"SystemDefault"}}) {
        const PlistDictionary* node = WallpaperIndex::node(path, snapshot);
        if (!node) continue;
        auto choice = WallpaperIndex::desktopChoice(*node);
        if (!choice) continue;
        SystemWallpaperState::Record record;
        if (choice->provider != WallpaperIndex::imageProvider) {
            record.original = systemStandIn(choice->provider);
            record.originalProvider = choice->provider;
            return record;
        }
        if (!choice->imageURL) continue;
        auto file = StoreUrl::filePath(*choice->imageURL);
        // A still of the sync must not be recorded as the user's original.
        if (!file || isStill(*file)) continue;
        record.original = OriginalWallpaper(*file, {});
        return record;
    }
    return {};
}

std::optional<OriginalWallpaper> SystemWallpaperSync::systemStandIn(const std::string& provider) const {
    std::error_code error;
    if (provider != WallpaperIndex::defaultProvider || !std::filesystem::is_regular_file(defaultDesktopPicture_, error))
        return std::nullopt;
    return OriginalWallpaper(defaultDesktopPicture_, {});
}

// Uses the same merge as `refreshSnapshot`, but the result is meant for the store: nodes showing
// our files go back to the snapshot's content and the others keep the store's.
StoreTransaction::StoreTransform SystemWallpaperSync::restoringStills() const {
    std::optional<PlistDictionary> snapshot;
    if (auto trusted = trustedSnapshotBytes()) {
        try {
            snapshot = PlistValue::dictionary(*trusted);
        } catch (const std::exception&) {
            // An undecodable snapshot restores nothing; the store is taken as it is.
        }
    }
    auto isOurs = WallpaperIndex::showsFile(directory_);
    // The snapshot was read when the transform was built and is held by the lambda, so changing
    // the file afterwards has no effect on it.
    return [snapshot = std::move(snapshot), isOurs = std::move(isOurs)](const PlistDictionary& store) {
        return snapshot ? WallpaperIndex::mergingOriginal(*snapshot, store, isOurs) : store;
    };
}

}  // namespace vorlith
