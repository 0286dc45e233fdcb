#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorlith {

// The item folders of the library's "Wallpapers" folder, listed in one pass, so that a
// load can check every entry's file without resolving each path from the root: an entry
// costs one status call per component of its entry path, and only a component that is a
// symbolic link sends it to the full resolution (`LibraryStore::entryFile`).
class ItemFolders {
public:
    // What the quick check can tell about an entry's file.
    enum class Entry {
        present,         // there, and no component of the path is a link: inside its folder
        missing,         // no link on the way and nothing at the end
        needsResolving,  // a link on the way (or something unusual): resolve it fully
    };

    // Lists `wallpapers`, which must be the folder with its links resolved. None when it
    // cannot be opened or read.
    static std::optional<ItemFolders> list(const std::filesystem::path& wallpapers);

    ItemFolders(ItemFolders&& other) noexcept;
    ItemFolders& operator=(ItemFolders&&) = delete;
    ItemFolders(const ItemFolders&) = delete;
    ItemFolders& operator=(const ItemFolders&) = delete;
    ~ItemFolders();

    // `entryPath` must already be confined as written: relative, without "..", without
    // NUL. Empty and "." components are skipped.
    Entry check(std::string_view folderName, std::string_view entryPath) const;

private:
    enum class FolderKind { folder, link, other };
    explicit ItemFolders(int descriptor) : descriptor_(descriptor) {}

    int descriptor_;
    std::unordered_map<std::string, FolderKind> folders_;
};

}  // namespace vorlith
