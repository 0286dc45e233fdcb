#include "core/models/LibraryStore.h"

#include "core/models/CoreLog.h"
#include "core/models/ItemFolders.h"
#include "core/models/StoreCoding.h"
#include "core/models/StoreFields.h"
#include "platform/files/AtomicFile.h"
#include "platform/json/Json.h"
#include "platform/json/JsonElements.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace vorlith {

namespace fs = std::filesystem;

namespace {

// A path with its symbolic links resolved, as far as it exists.
struct ResolvedPath {
    fs::path path;
    bool exists = false;  // the whole path, not only a leading part
};

// `existing` (which exists) followed by `relative` (lexically normal, no ".."), with the
// links of the part that exists resolved; the part that does not exist, not even as a
// link, is appended as written. `existingIsResolved` says that `existing` is already
// canonical, which saves resolving it again when no link follows. Empty when the
// existing part cannot be resolved: a dangling link or a loop, which could point
// anywhere once its target appears.
std::optional<ResolvedPath> resolveFrom(const fs::path& existingStart, bool existingIsResolved,
                                        const fs::path& relative) {
    fs::path existing = existingStart;
    fs::path rest;
    bool needsResolving = !existingIsResolved;
    for (const auto& component : relative) {
        if (!rest.empty()) {
            rest /= component;
            continue;
        }
        if (component.empty() || component == ".") continue;
        fs::path next = existing / component;
        std::error_code error;
        const auto status = fs::symlink_status(next, error);
        if (status.type() == fs::file_type::not_found) {
            rest = component;
            continue;
        }
        if (error) return std::nullopt;
        if (status.type() == fs::file_type::symlink) needsResolving = true;
        existing = std::move(next);
    }
    if (needsResolving) {
        std::error_code error;
        existing = fs::canonical(existing, error);
        if (error) return std::nullopt;
    }
    if (rest.empty()) return ResolvedPath{std::move(existing), true};
    return ResolvedPath{existing / rest, false};
}

// An absolute, lexically normal path with its links resolved as far as it exists.
std::optional<ResolvedPath> resolve(const fs::path& path) {
    return resolveFrom(path.root_path(), false, path.relative_path());
}

bool isWithin(const fs::path& inner, const fs::path& outer) {
    auto innerPart = inner.begin();
    for (const auto& component : outer) {
        if (innerPart == inner.end() || *innerPart != component) return false;
        ++innerPart;
    }
    return true;
}

// Paths from imported content may only name something below the entry's folder.
bool isConfinedRelativePath(const std::string& text) {
    if (text.find('\0') != std::string::npos) return false;
    const fs::path path(text);
    if (path.has_root_path()) return false;
    return std::none_of(path.begin(), path.end(), [](const fs::path& component) { return component == ".."; });
}

// Checking that an entry's file is there takes a status call, and on many systems that
// one call costs more than decoding the entry did. A large library's checks are spread
// over a few threads, as version control tools preload their index; a small one's run on
// the calling thread, and so does any share no thread could be started for.
constexpr std::size_t kEntriesPerCheckThread = 2'000;
constexpr std::size_t kMaxCheckThreads = 4;

template <typename Check>
void forEachIndexInParallel(std::size_t count, const Check& check) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t shares =
        std::min({kMaxCheckThreads, cores, (count + kEntriesPerCheckThread - 1) / kEntriesPerCheckThread});
    if (shares <= 1) {
        for (std::size_t index = 0; index < count; ++index) check(index);
        return;
    }
    const std::size_t shareSize = (count + shares - 1) / shares;
    std::vector<std::exception_ptr> failures(shares);
    const auto runShare = [&](std::size_t share) {
        try {
            for (std::size_t index = share * shareSize; index < std::min(count, (share + 1) * shareSize); ++index) {
                check(index);
            }
        } catch (...) {
            failures[share] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads;
        std::size_t started = 1;
        for (; started < shares; ++started) {
            try {
                threads.emplace_back(runShare, started);
            } catch (const std::system_error&) {
                break;
            }
        }
        for (std::size_t share = started; share < shares; ++share) runShare(share);
        runShare(0);
    }
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

// No valid entry is shorter: an id, a kind, a date and the required keys.
constexpr std::size_t kSmallestEntryBytes = 64;

// The path as written with "." and ".." resolved and no trailing separator.
fs::path standardized(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

LibraryStore::LibraryStore(AppPaths paths, const platform::Clock& clock) : paths_(std::move(paths)), clock_(&clock) {}

void LibraryStore::load() {
    const fs::path file = paths_.libraryFile();
    if (!storefields::fileIsThere(file)) {
        items_.clear();
        return;
    }
    std::vector<WallpaperItem> decoded;
    try {
        // The file's bytes are let go before the entries are checked.
        decoded = decode(platform::readFile(file, storefields::kMaxStoreFileBytes));
    } catch (const platform::JsonError& error) {
        const fs::path movedTo = moveAsideCorruptLibrary();
        coreLog().error("library.json is corrupt ({}); moved to {}, starting empty", error.what(),
                        movedTo.filename().string());
        items_.clear();
        return;
    }

    // What holds for every entry is checked once: the Wallpapers folder resolved, and its
    // item folders listed in one pass.
    const auto wallpapers = resolvedWallpapersDirectory();
    const auto folders =
        wallpapers && wallpapers->exists ? ItemFolders::list(wallpapers->path) : std::optional<ItemFolders>();
    // One byte an entry: the reason is said again, for the log, only for those dropped.
    const ItemFolders* listed = folders ? &*folders : nullptr;
    std::vector<std::uint8_t> dropped(decoded.size());
    forEachIndexInParallel(decoded.size(), [&](std::size_t index) {
        dropped[index] = missingContent(decoded[index], wallpapers, listed).has_value();
    });
    // Kept entries move up in place: no second list of every entry.
    std::size_t kept = 0;
    for (std::size_t index = 0; index < decoded.size(); ++index) {
        WallpaperItem& item = decoded[index];
        if (dropped[index]) {
            // Asked again for the reason; content that has appeared since keeps its entry.
            if (const auto reason = missingContent(item, wallpapers, listed)) {
                coreLog().notice("Dropping wallpaper \"{}\" ({}): {}", item.name, item.id.toString(), *reason);
                continue;
            }
        }
        if (kept != index) decoded[kept] = std::move(item);
        ++kept;
    }
    decoded.erase(decoded.begin() + static_cast<std::ptrdiff_t>(kept), decoded.end());
    items_ = std::move(decoded);
}

void LibraryStore::save() const { StoreCoding::write(encode(items_), paths_.libraryFile()); }

std::optional<WallpaperItem> LibraryStore::item(const Uuid& id) const {
    const auto found = std::ranges::find(items_, id, &WallpaperItem::id);
    if (found == items_.end()) return std::nullopt;
    return *found;
}

void LibraryStore::add(WallpaperItem item) {
    auto previous = items_;
    items_.push_back(std::move(item));
    commit(std::move(previous));
}

void LibraryStore::update(const WallpaperItem& item) {
    const auto found = std::ranges::find(items_, item.id, &WallpaperItem::id);
    if (found == items_.end()) return;
    auto previous = items_;
    items_[static_cast<std::size_t>(found - items_.begin())] = item;
    commit(std::move(previous));
}

void LibraryStore::update(const std::vector<WallpaperItem>& items) {
    auto previous = items_;
    for (const auto& item : items) {
        const auto found = std::ranges::find(items_, item.id, &WallpaperItem::id);
        if (found != items_.end()) *found = item;
    }
    commit(std::move(previous));
}

void LibraryStore::remove(const Uuid& id) {
    const fs::path folder = paths_.itemDirectory(id);
    checkDeletable(folder);

    auto previous = items_;
    std::erase_if(items_, [&](const WallpaperItem& item) { return item.id == id; });
    commit(std::move(previous));

    // remove_all deletes links themselves, never what they point to; a folder that is
    // already gone is no error for it.
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) throw platform::FileError("delete", folder, error);
}

void LibraryStore::checkDeletable(const fs::path& folder) const {
    const fs::path target = standardized(folder);
    const fs::path wallpapers = standardized(paths_.wallpapersDirectory());
    const fs::path last = target.filename();
    if (target.parent_path().native() != wallpapers.native() || last.empty() || last == "." || last == "..") {
        throw LibraryStoreError::outsideLibrary(folder.string());
    }
}

std::optional<fs::path> LibraryStore::entryFile(const WallpaperItem& item) const {
    return entryFile(item, resolvedWallpapersDirectory());
}

std::optional<fs::path> LibraryStore::entryFile(const WallpaperItem& item,
                                                const std::optional<ResolvedFolder>& wallpapers) const {
    if (!item.entryPath || !isConfinedRelativePath(*item.entryPath) || !wallpapers) return std::nullopt;
    const fs::path folderName = item.id.toString();
    const fs::path relativeFile = (folderName / *item.entryPath).lexically_normal();
    std::optional<ResolvedPath> folder;
    std::optional<ResolvedPath> file;
    if (wallpapers->exists) {
        folder = resolveFrom(wallpapers->path, true, folderName);
        file = resolveFrom(wallpapers->path, true, relativeFile);
    } else {
        // Nothing below a missing folder exists, so nothing there can be a link.
        folder = ResolvedPath{wallpapers->path / folderName, false};
        file = ResolvedPath{wallpapers->path / relativeFile, false};
    }
    if (!folder || !file || !isWithin(file->path, folder->path)) return std::nullopt;
    return paths_.itemDirectory(item.id) / *item.entryPath;
}

std::optional<LibraryStore::ResolvedFolder> LibraryStore::resolvedWallpapersDirectory() const {
    std::error_code error;
    const fs::path folder = fs::absolute(paths_.wallpapersDirectory(), error).lexically_normal();
    if (error) return std::nullopt;
    auto resolved = resolve(folder);
    if (!resolved) return std::nullopt;
    return ResolvedFolder{std::move(resolved->path), resolved->exists};
}

std::optional<LibraryStore::EntryURL> LibraryStore::entryURL(const WallpaperItem& item) const {
    if (item.entryPath) {
        auto file = entryFile(item);
        if (!file) return std::nullopt;
        return EntryURL(std::in_place_index<0>, std::move(*file));
    }
    if (item.remoteURL) return EntryURL(std::in_place_index<1>, *item.remoteURL);
    return std::nullopt;
}

std::vector<std::uint8_t> LibraryStore::encode(std::span<const WallpaperItem> items) {
    nlohmann::json array = nlohmann::json::array();
    array.get_ref<nlohmann::json::array_t&>().reserve(items.size());
    for (const auto& item : items) array.push_back(item.toJson());
    return StoreCoding::encode(array);
}

std::vector<WallpaperItem> LibraryStore::decode(std::span<const std::uint8_t> bytes) {
    std::vector<WallpaperItem> items;
    // Each entry is mapped as soon as it is parsed, and its tree let go: the tree of a
    // whole library takes several times the memory of its entries.
    platform::forEachJsonElement(
        bytes,
        [&](std::size_t count) {
            // The count comes from a scan of the bytes; what they can hold bounds it.
            items.reserve(std::min(count, bytes.size() / kSmallestEntryBytes));
        },
        [&](const platform::JsonValue& element) { items.push_back(WallpaperItem::fromJson(element)); });
    return items;
}

fs::path LibraryStore::moveAsideCorruptLibrary() const {
    return StoreCoding::moveAside(paths_.libraryFile(), clock_->wallNow());
}

std::optional<std::string> LibraryStore::missingContent(const WallpaperItem& item,
                                                        const std::optional<ResolvedFolder>& wallpapers,
                                                        const ItemFolders* folders) const {
    if (!item.entryPath) {
        if (item.remoteURL) return std::nullopt;
        return "it has neither an entry file nor a web address";
    }
    const auto leadsOutside = [&] {
        return "its entry path \"" + *item.entryPath + "\" leads outside its folder " +
               paths_.itemDirectory(item.id).string();
    };
    const auto isMissing = [&] {
        return "its entry file " + (paths_.itemDirectory(item.id) / *item.entryPath).string() + " is missing";
    };
    if (!isConfinedRelativePath(*item.entryPath)) return leadsOutside();
    if (folders != nullptr) {
        switch (folders->check(item.id.toString(), *item.entryPath)) {
            case ItemFolders::Entry::present: return std::nullopt;
            case ItemFolders::Entry::missing: return isMissing();
            case ItemFolders::Entry::needsResolving: break;
        }
    }
    const auto file = entryFile(item, wallpapers);
    if (!file) return leadsOutside();
    std::error_code error;
    if (fs::exists(*file, error)) return std::nullopt;
    return isMissing();
}

void LibraryStore::commit(std::vector<WallpaperItem> previous) {
    try {
        save();
    } catch (...) {
        items_ = std::move(previous);
        throw;
    }
}

}  // namespace vorlith
