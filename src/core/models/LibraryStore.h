#pragma once

#include "core/models/AppPaths.h"
#include "core/models/LibraryStoreError.h"
#include "core/models/WallpaperItem.h"
#include "platform/runtime/Clock.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vorlith {

class ItemFolders;

// Owns library.json: the user's wallpapers in library order. Loaded once; every change
// rewrites the whole file, and a change whose write fails is undone in memory before the
// error is thrown. Main thread only.
class LibraryStore {
public:
    // What an entry plays: a file inside the entry's folder, or a web address.
    using EntryURL = std::variant<std::filesystem::path, std::string>;

    // `clock` stamps the names of corrupt files moved aside.
    explicit LibraryStore(AppPaths paths, const platform::Clock& clock = platform::SystemClock::shared());

    const AppPaths& paths() const { return paths_; }
    const std::vector<WallpaperItem>& items() const { return items_; }

    // Reads library.json. No file: an empty library. A file that does not decode is moved
    // aside and logged, and the library starts empty. Entries whose content is gone are
    // left out (and logged) but stay in the file until the next write. Throws
    // `platform::FileError` when the file cannot be read or moved aside; the list is then
    // unchanged.
    void load();
    // Writes the current list. Throws `platform::FileError` or `platform::JsonEncodeError`.
    void save() const;

    std::optional<WallpaperItem> item(const Uuid& id) const;

    // The changing operations write the whole file; on failure they restore the list and
    // throw the write error.
    void add(WallpaperItem item);
    // Replaces the first entry with the same id; without one, nothing changes or is written.
    void update(const WallpaperItem& item);
    // Replaces the first match of each given entry, in order; writes in every case.
    void update(const std::vector<WallpaperItem>& items);
    // Removes every entry with `id`, writes, then deletes the entry's folder (not following
    // symbolic links). A folder that is already gone is no error; another deletion error is
    // thrown with the entry already gone from the list and the file.
    void remove(const Uuid& id);

    // Throws `LibraryStoreError::outsideLibrary` unless `folder`, with "." and ".." resolved
    // as written, is a direct child of the "Wallpapers" folder.
    void checkDeletable(const std::filesystem::path& folder) const;

    // What to play: the entry's file when it has an `entryPath`, else its `remoteURL`.
    // An `entryPath` that would lead outside the entry's folder gives nothing.
    std::optional<EntryURL> entryURL(const WallpaperItem& item) const;
    // The entry's file, `itemDirectory(id)` + `entryPath`, or nothing when the entry has no
    // `entryPath` or it is unsafe: absolute, holding "..", or leading (through symbolic
    // links too) outside the entry's folder. The path need not exist.
    std::optional<std::filesystem::path> entryFile(const WallpaperItem& item) const;

    // The file's content as the store writes and reads it (strict, see
    // `WallpaperItem::fromJson`). `decode` throws `platform::JsonError`.
    static std::vector<std::uint8_t> encode(std::span<const WallpaperItem> items);
    static std::vector<WallpaperItem> decode(std::span<const std::uint8_t> bytes);

private:
    // The "Wallpapers" folder with its links resolved, as far as it exists; resolved once
    // for a whole load rather than once per entry.
    struct ResolvedFolder {
        std::filesystem::path path;
        bool exists = false;
    };
    std::optional<ResolvedFolder> resolvedWallpapersDirectory() const;
    std::optional<std::filesystem::path> entryFile(const WallpaperItem& item,
                                                   const std::optional<ResolvedFolder>& wallpapers) const;

    std::filesystem::path moveAsideCorruptLibrary() const;
    // Why the entry has nothing to play, said for the log; none when it has.
    // `folders`, when there, answers for the entries without links on their way.
    std::optional<std::string> missingContent(const WallpaperItem& item,
                                              const std::optional<ResolvedFolder>& wallpapers,
                                              const ItemFolders* folders) const;
    // Saves; on failure puts `previous` back and rethrows.
    void commit(std::vector<WallpaperItem> previous);

    AppPaths paths_;
    const platform::Clock* clock_;
    std::vector<WallpaperItem> items_;
};

}  // namespace vorlith
