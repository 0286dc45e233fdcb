#include "core/models/ItemFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vorlith {

std::optional<ItemFolders> ItemFolders::list(const std::filesystem::path& wallpapers) {
    const int descriptor = ::open(wallpapers.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    ItemFolders folders(descriptor);
    // The listing reads its own descriptor; ours stays open for the status calls.
    const int listing = ::dup(descriptor);
    DIR* directory = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (directory == nullptr) {
        if (listing >= 0) ::close(listing);
        return std::nullopt;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems leave the type out of the listing.
            struct stat status {};
            if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
        }
        folders.folders_.emplace(name, type == DT_DIR   ? FolderKind::folder
                                       : type == DT_LNK ? FolderKind::link
                                                        : FolderKind::other);
        errno = 0;
    }
    const bool failed = errno != 0;
    ::closedir(directory);
    if (failed) return std::nullopt;
    return folders;
}

ItemFolders::ItemFolders(ItemFolders&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), folders_(std::move(other.folders_)) {}

ItemFolders::~ItemFolders() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

ItemFolders::Entry ItemFolders::check(std::string_view folderName, std::string_view entryPath) const {
    const auto folder = folders_.find(std::string(folderName));
    if (folder == folders_.end()) return Entry::missing;
    // Anything but a plain folder is rare enough to be left to the full resolution.
    if (folder->second != FolderKind::folder) return Entry::needsResolving;

    // Each component is looked at without following it, from the item folder down; a
    // component that is missing ends the walk, since nothing below it exists either.
    std::string path(folderName);
    while (!entryPath.empty()) {
        const std::size_t slash = entryPath.find('/');
        const std::string_view component = entryPath.substr(0, slash);
        entryPath.remove_prefix(slash == std::string_view::npos ? entryPath.size() : slash + 1);
        if (component.empty() || component == ".") continue;
        path += '/';
        path += component;
        struct stat status {};
        if (::fstatat(descriptor_, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT || errno == ENOTDIR ? Entry::missing : Entry::needsResolving;
        }
        if (S_ISLNK(status.st_mode)) return Entry::needsResolving;
    }
    return Entry::present;
}

}  // namespace vorlith
