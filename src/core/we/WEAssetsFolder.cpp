/*
 * Finds a usable assets folder near the one a user chose and installs a copy of it. The list of
 * missing entries is the common measure: it decides which candidate is accepted, whether a choice
 * counts as partial, and whether a finished copy may replace the installed one. An installation
 * builds its copy in a private work folder, opens up folder permissions, checks the result and
 * then swaps it in by renaming. No state is kept between calls, and a guard object clears the work
 * folder however the call ends.
 */
#include "core/we/WEAssetsFolder.h"

#include "platform/values/Uuid.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace vorlith {

namespace fs = std::filesystem;

namespace {

// Follows links, as "exists" does for the completeness check.
fs::file_type typeAt(const fs::path& path) {
    // The error is dropped because the type carries the outcome: not_found for an absent path or
    // dangling link, none when the status can't be read.
    std::error_code error;
    return fs::status(path, error).type();
}

// The order matters, since callers take the first match. If the path can't be resolved, it is used
// as chosen.
std::vector<fs::path> candidates(const fs::path& chosen) {
    std::error_code error;
    fs::path root = fs::weakly_canonical(chosen, error);
    if (error) root = chosen;
    return {root, root / "assets", root / "wallpaper_engine" / "assets"};
}

// Compares whole components, so /a/bc is not inside /a/b, as a plain string prefix test would say.
// A path equal to the root counts as inside. Nothing is resolved here, so both paths must already
// be free of links and "..".
bool isInside(const fs::path& path, const fs::path& root) {
    auto rootPart = root.begin();
    auto pathPart = path.begin();
    for (; rootPart != root.end(); ++rootPart, ++pathPart) {
        // A trailing separator gives the root an empty last component, which has no counterpart to
        // compare.
        if (rootPart->empty()) break;
        if (pathPart == path.end() || *rootPart != *pathPart) return false;
    }
    return true;
}

// Adds the owner's read, write and search bits and keeps the others: 0555 becomes 0755. Failures
// are ignored.
void makeWritable(const fs::path& folder) {
    std::error_code error;
    const auto permissions = fs::symlink_status(folder, error).permissions();
    if (error || permissions == fs::perms::unknown) return;
    constexpr auto owner = fs::perms::owner_all;
    if ((permissions & owner) != owner) fs::permissions(folder, permissions | owner, error);
}

// Sums the sizes of regular files and, if asked, makes folders writable in the same pass. A root
// that can't be opened, such as an absent one, counts as 0.
std::int64_t walk(const fs::path& root, bool makingFoldersWritable) {
    if (makingFoldersWritable) makeWritable(root);
    std::error_code error;
    fs::recursive_directory_iterator iterator(root, fs::directory_options::skip_permission_denied, error);
    if (error) return 0;
    std::int64_t total = 0;
    for (; iterator != fs::recursive_directory_iterator(); iterator.increment(error)) {
        if (error) break;
        std::error_code itemError;
        // The link's own status is read, so a link is neither a folder nor a file here and adds
        // nothing.
        const auto status = iterator->symlink_status(itemError);
        if (itemError) continue;
        if (status.type() == fs::file_type::directory) {
            // The iterator opens this folder on its next increment, so the permissions have to
            // change before that.
            if (makingFoldersWritable) makeWritable(iterator->path());
        } else if (status.type() == fs::file_type::regular) {
            const auto size = iterator->file_size(itemError);
            if (!itemError) total += static_cast<std::int64_t>(size);
        }
    }
    return total;
}

// Copies the tree at `source` (a resolved path) to `target` without following links, with
// an explicit stack so that depth costs no call stack. A link whose target lies inside the
// source is recreated as a relative link to the same place in the copy; a link that
// leaves the tree, dangles or loops is left out, and so are FIFOs, sockets and devices.
void copyTree(const fs::path& source, const fs::path& target) {
    std::error_code error;
    // Passing the source makes the new folder take over its permissions, which install widens once
    // the tree is complete.
    fs::create_directory(target, source, error);
    if (error) throw platform::FileError("copy", source, error);
    std::vector<std::pair<fs::path, fs::path>> folders{{source, target}};
    while (!folders.empty()) {
        // The pair is moved out before the pop, because popping destroys the element and later
        // pushes may move the storage.
        auto [from, to] = std::move(folders.back());
        folders.pop_back();
        fs::directory_iterator iterator(from, error);
        if (error) throw platform::FileError("copy", from, error);
        for (; iterator != fs::directory_iterator(); iterator.increment(error)) {
            if (error) break;
            const fs::path item = iterator->path();
            const fs::path copy = to / item.filename();
            const auto type = iterator->symlink_status(error).type();
            if (error) throw platform::FileError("copy", item, error);
            if (type == fs::file_type::directory) {
                fs::create_directory(copy, item, error);
                if (error) throw platform::FileError("copy", item, error);
                folders.emplace_back(item, copy);
            } else if (type == fs::file_type::regular) {
                fs::copy_file(item, copy, error);
                if (error) throw platform::FileError("copy", item, error);
            } else if (type == fs::file_type::symlink) {
                std::error_code resolveError;
                // canonical fails for links that dangle or loop, and such links are skipped
                // without failing the copy.
                const fs::path resolved = fs::canonical(item, resolveError);
                if (resolveError || !isInside(resolved, source)) continue;
                // `from` is itself resolved, because the walk starts at a resolved path and enters
                // real folders only. With `from` at /s/shaders, a link to /s/real.frag becomes
                // ../real.frag.
                fs::create_symlink(resolved.lexically_relative(from), copy, error);
                if (error) throw platform::FileError("copy", item, error);
            }
        }
        // A failed increment also ends the loop, so the error is checked again here; otherwise a
        // listing cut short would pass as complete.
        if (error) throw platform::FileError("copy", from, error);
    }
}

// Puts `replacement` at `destination`, where something already is, in one step; the old
// item ends up at `replacement`'s path.
void exchange(const fs::path& replacement, const fs::path& destination) {
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) return;
    // errno is saved at once, before another call can overwrite it. EINVAL and ENOSYS mean that
    // the exchange isn't supported; other codes are real failures and are thrown.
    const int code = errno;
    if (code != EINVAL && code != ENOSYS) {
        throw platform::FileError("replace", destination, std::error_code(code, std::generic_category()));
    }
    // The file system cannot exchange: move the old item beside the replacement, then the
    // replacement in, and put the old one back if that fails.
    const fs::path old = replacement.parent_path() / "previous";
    std::error_code error;
    fs::rename(destination, old, error);
    if (error) throw platform::FileError("replace", destination, error);
    fs::rename(replacement, destination, error);
    if (error) {
        // The restore has its own error code so that the exception reports why the replacement
        // failed.
        std::error_code restoreError;
        fs::rename(old, destination, restoreError);
        throw platform::FileError("replace", destination, error);
    }
}

// Deletes the tree at its path when the scope ends, by return or by exception. Errors are
// swallowed because a destructor must not throw, and copying is disabled because a second owner
// would delete the tree too.
class RemoveOnExit {
public:
    explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
    ~RemoveOnExit() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    fs::path path_;
};

}  // namespace

std::vector<std::string> WEAssetsFolder::missing(const fs::path& folder) {
    std::vector<std::string> result;
    for (const auto file : requiredFiles) {
        const auto type = typeAt(folder / file);
        // An unreadable file counts as missing, like an absent one. Links have been followed, so a
        // link to a regular file satisfies the rule.
        if (type == fs::file_type::not_found || type == fs::file_type::none || type == fs::file_type::directory) {
            result.emplace_back(file);
        }
    }
    for (const auto name : requiredFolders) {
        if (typeAt(folder / name) != fs::file_type::directory) result.push_back(std::string(name) + "/");
    }
    return result;
}

std::optional<fs::path> WEAssetsFolder::locate(const fs::path& chosen) {
    for (const auto& candidate : candidates(chosen)) {
        if (isValid(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<WEAssetsFolder::PartialCopy> WEAssetsFolder::partialCopy(const fs::path& chosen) {
    if (locate(chosen)) return std::nullopt;
    for (const auto& candidate : candidates(chosen)) {
        auto list = missing(candidate);
        std::size_t missingFiles = 0;
        for (const auto& entry : list) {
            // The trailing slash that missing() gives folders is what tells them from files here.
            if (entry.empty() || entry.back() != '/') ++missingFiles;
        }
        // Fewer than all 14 missing means that at least one required file is present. A choice
        // with just the two folders reaches 14 and is not a partial copy.
        if (missingFiles < requiredFiles.size()) return PartialCopy{candidate, std::move(list)};
    }
    return std::nullopt;
}

// The swap is done by renaming, which can't cross file systems, so staging and destination must
// share one.
std::int64_t WEAssetsFolder::install(const fs::path& source, const fs::path& destination, const fs::path& staging) {
    const fs::path work = staging / Uuid::random().toString();
    platform::createDirectories(work);
    // Set up right after the folder exists, so that the failures below clean up as well. After an
    // exchange the work folder holds the previous installation, which is deleted with it.
    const RemoveOnExit cleanup(work);

    std::error_code error;
    const fs::path resolvedSource = fs::canonical(source, error);
    if (error) throw platform::FileError("copy", source, error);
    // A source that holds the staging folder would copy its own copy without end (the data
    // folder chosen as, or inside, the assets folder).
    const fs::path resolvedWork = fs::canonical(work, error);
    if (error) throw platform::FileError("copy", work, error);
    if (isInside(resolvedWork, resolvedSource)) {
        throw platform::FileError("copy", source, std::make_error_code(std::errc::invalid_argument));
    }
    const fs::path copy = work / "assets";
    copyTree(resolvedSource, copy);

    const std::int64_t size = walk(copy, true);
    // This check must stay before the swap: up to here the destination has not been touched.
    if (!missing(copy).empty()) throw WEAssetsIncompleteCopyError(source);

    // The status of a link itself is read, so even a dangling link at the destination counts as
    // present and is exchanged.
    if (fs::symlink_status(destination, error).type() != fs::file_type::not_found) {
        exchange(copy, destination);
    } else {
        platform::createDirectories(destination.parent_path());
        fs::rename(copy, destination, error);
        if (error) throw platform::FileError("move", copy, error);
    }
    return size;
}

// A plain rename, so the folder and staging must be on the same file system. The random name
// avoids clashes with earlier folders there.
fs::path WEAssetsFolder::moveAside(const fs::path& folder, const fs::path& staging) {
    platform::createDirectories(staging);
    const fs::path target = staging / Uuid::random().toString();
    std::error_code error;
    fs::rename(folder, target, error);
    if (error) throw platform::FileError("move", folder, error);
    return target;
}

std::int64_t WEAssetsFolder::size(const fs::path& folder) { return walk(folder, false); }

}  // namespace vorlith
