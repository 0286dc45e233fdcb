/*
 * Finds, reads and remembers the files of one item. The constructor settles the scene file's name
 * and opens the package; after that a request passes the name check, takes the mutex and goes
 * through `dataLocked` to `lookUp`, which tries project folder, package and assets folder in turn.
 * Loose files come from `readLoose`, where `entryBelow` opens a descriptor and asks the kernel
 * where it really points before a byte is read. `json` keeps parsed objects and errors in a second
 * cache above the one for bytes, while the static `looseFile` uses neither cache.
 */
#include "scene/load/WESceneFiles.h"

#include "core/we/WEFormatError.h"
#include "core/we/WEJSON.h"
#include "core/we/WEPackage.h"
#include "core/we/WEProject.h"
#include "platform/base/Text.h"
#include "platform/base/Utf8.h"
#include "platform/files/FileDescriptor.h"
#include "scene/engine/WESceneError.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vorlith {

namespace {

// Splits at "/" and drops empty parts, so "a//b/" gives "a" and "b". A failed find is cut to the
// path's size, which puts `start` one past the end and stops the loop. The parts are views into
// `path` and last no longer than its characters do.
std::vector<std::string_view> partsOf(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::optional<std::string> resolvedFolder(const std::filesystem::path& folder) {
    // Given no buffer, realpath allocates the result itself, so it must be freed once copied. A
    // folder that doesn't exist gives nothing, and a lookup below it then ends as missing.
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string path(resolved);
    std::free(resolved);
    return path;
}

// The entry of `directory` named `part` exactly, else the first name in byte order that
// equals it in any ASCII letter case, else nothing.
std::optional<std::string> entryInAnyCase(const std::string& directory, std::string_view part) {
    const std::string exact = directory + "/" + std::string(part);
    struct stat status {};
    // lstat doesn't follow links, so a link with this exact name is taken even when its target is
    // gone, and no other spelling is tried.
    if (::lstat(exact.c_str(), &status) == 0) return std::string(part);
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return std::nullopt;
    const std::string wanted = platform::asciiLowercased(part);
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // readdir lists names in no set order, so keeping the smallest makes the choice
        // repeatable: for "SKY.PNG", "Sky.png" wins over "sky.PNG". The name is copied because the
        // next readdir may reuse the entry's storage.
        if (platform::asciiLowercased(name) == wanted && (!best || name < *best)) best = std::string(name);
    }
    ::closedir(listing);
    return best;
}

// An entry found below a folder, held open as a path descriptor so that what is checked
// is what is read later: no swapped link can slip in between.
struct FoundEntry {
    std::unique_ptr<platform::FileDescriptor> handle;
    std::string realPath;
    struct stat status {};
};

// The entry `name` (already cleaned, passing the name check) names below `folder`, with
// links followed and every missing part matched in any letter case; nothing when it does
// not exist or its real location is not strictly inside the folder's real location.
std::optional<FoundEntry> entryBelow(const std::filesystem::path& folder, std::string_view name) {
    const auto root = resolvedFolder(folder);
    if (!root || name.empty()) return std::nullopt;

    std::string path = *root + "/" + std::string(name);
    auto handle = std::make_unique<platform::FileDescriptor>(::open(path.c_str(), O_PATH | O_CLOEXEC));
    // Folders are listed only when the direct open finds nothing. Each part is settled before the
    // next one: once "Mat" is taken, a sibling "mat" isn't tried, even if the rest of the name
    // exists only there.
    if (!handle->valid() && (errno == ENOENT || errno == ENOTDIR)) {
        path = *root;
        for (const std::string_view part : partsOf(name)) {
            const auto found = entryInAnyCase(path, part);
            if (!found) return std::nullopt;
            path += "/" + *found;
        }
        handle = std::make_unique<platform::FileDescriptor>(::open(path.c_str(), O_PATH | O_CLOEXEC));
    }
    if (!handle->valid()) return std::nullopt;

    // Where the descriptor really points, links resolved by the kernel.
    const std::string self = "/proc/self/fd/" + std::to_string(handle->get());
    char target[PATH_MAX + 1];
    const ssize_t length = ::readlink(self.c_str(), target, PATH_MAX);
    if (length <= 0) return std::nullopt;
    std::string realPath(target, static_cast<std::size_t>(length));
    // The closing slash keeps siblings out: "/a/item2/x" doesn't start with "/a/item/". The size
    // test also refuses the folder itself. A root of "/" gets no second slash, since no real path
    // starts with "//".
    const std::string prefix = *root == "/" ? "/" : *root + "/";
    if (realPath.size() <= prefix.size() || !realPath.starts_with(prefix)) return std::nullopt;

    FoundEntry entry;
    if (::fstat(handle->get(), &entry.status) != 0) return std::nullopt;
    entry.handle = std::move(handle);
    entry.realPath = std::move(realPath);
    return entry;
}

// The cache key: "./Materials//A.JSON" and "materials/a.json" both become "materials/a.json".
// Spellings that differ only in ASCII case therefore share one remembered result.
std::string keyOf(std::string_view name) { return platform::asciiLowercased(WESceneFiles::clean(name)); }

// "scene.json" gives "scene.pkg", "scenes/a.b.json" "scenes/a.b.pkg", "main" "main.pkg".
std::string packageName(std::string_view sceneFile) {
    const std::size_t slash = sceneFile.rfind('/');
    const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = sceneFile.rfind('.');
    // The dot must lie after the first character of the last part. In "a.b/main" the dot is at 1
    // and the base at 4, so nothing is cut and the result is "a.b/main.pkg"; ".scene" keeps its
    // leading dot and gives ".scene.pkg".
    if (dot != std::string_view::npos && dot > base) sceneFile = sceneFile.substr(0, dot);
    return std::string(sceneFile) + ".pkg";
}

}  // namespace

WESceneFiles::WESceneFiles(std::filesystem::path project, std::filesystem::path assets)
    : project_(std::move(project)), assets_(std::move(assets)) {
    const auto description = WEProject::load(project_);
    sceneFile_ = description && description->file ? *description->file : std::string("scene.json");
    if (!isSafeRelativePath(sceneFile_)) {
        throw WESceneError("unusable scene file " + WEFormatText::quoted(sceneFile_));
    }
    // A package whose name leads out of the project folder counts as none, like any file.
    if (const auto entry = entryBelow(project_, clean(packageName(sceneFile_)))) {
        package_ = std::make_unique<const WEPackage>(entry->realPath, WEPackage::Access::read);
    }
}

// Defined here because the header only declares `WEPackage`, and the `unique_ptr` needs the
// complete type to destroy it.
WESceneFiles::~WESceneFiles() = default;

bool WESceneFiles::isSafeRelativePath(std::string_view path) {
    // A NUL has to be refused because the system calls take C strings: they would stop at it and
    // open a shorter name than the one checked.
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    for (const std::string_view part : partsOf(path)) {
        if (part == "..") return false;
    }
    return true;
}

std::string WESceneFiles::clean(std::string_view path) {
    std::string cleaned;
    for (const std::string_view part : partsOf(path)) {
        if (part == ".") continue;
        if (!cleaned.empty()) cleaned += '/';
        cleaned += part;
    }
    return cleaned;
}

WESceneFiles::Bytes WESceneFiles::looseFile(std::string_view name, const std::filesystem::path& folder) {
    return looseFile(name, folder, maxLooseFileBytes);
}

WESceneFiles::Bytes WESceneFiles::looseFile(std::string_view name, const std::filesystem::path& folder,
                                            std::uint64_t limit) {
    // The flag is dropped, so callers of this function can't tell a file over the limit from a
    // missing one.
    bool over = false;
    return readLoose(name, folder, std::min(limit, maxLooseFileBytes), over);
}

WESceneFiles::Bytes WESceneFiles::readLoose(std::string_view name, const std::filesystem::path& folder,
                                            std::uint64_t limit, bool& over) {
    // The raw name must be checked before it is cleaned: `clean` drops a leading slash, so
    // "/etc/x" would turn into the acceptable "etc/x".
    if (!isSafeRelativePath(name)) return nullptr;
    const auto entry = entryBelow(folder, clean(name));
    if (!entry || !S_ISREG(entry->status.st_mode)) return nullptr;
    const auto size = static_cast<std::uint64_t>(entry->status.st_size);
    // Above the fixed ceiling a file counts as missing and `over` stays unset, so `lookUp` goes on
    // to the next place. Only a size between `limit` and the ceiling sets `over`, which ends the
    // search.
    if (size > maxLooseFileBytes) return nullptr;
    if (size > limit) {
        over = true;
        return nullptr;
    }

    // Read, never mapped: a mapped file truncated underneath (a re-import) raises SIGBUS.
    const std::string self = "/proc/self/fd/" + std::to_string(entry->handle->get());
    // A path descriptor can't be read from. Opening its /proc entry gives a readable one for the
    // same file, without walking the name a second time.
    const platform::FileDescriptor file(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) return nullptr;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t filled = 0;
    // One read may return less than was asked for, so the loop goes on until the measured size is
    // filled. Bytes added to the file after measuring are left out, and an empty file gives an
    // empty vector, not null.
    while (filled < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return nullptr;
        if (got == 0) break;  // shrunk since it was measured: what is there is what is read
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

WESceneFiles::Bytes WESceneFiles::lookUp(std::string_view name, std::uint64_t limit, bool& over) {
    std::string key = keyOf(name);
    // A stored null is a remembered miss and is returned like a hit, without another search.
    if (const auto found = files_.find(key); found != files_.end()) {
        if (found->second && found->second->size() > limit) over = true;
        return found->second;
    }
    ++uncachedLookups_;
    const std::string cleaned = clean(name);
    Bytes bytes = readLoose(cleaned, project_, limit, over);
    // A loose file over the limit still hides the ones behind it: with `over` set, neither the
    // package nor the assets folder is asked.
    if (!bytes && !over && package_) {
        if (const auto packaged = package_->file(cleaned)) {
            if (packaged->size() > limit) {
                over = true;
            } else {
                bytes = std::make_shared<const std::vector<std::uint8_t>>(packaged->begin(), packaged->end());
            }
        }
    }
    if (!bytes && !over) bytes = readLoose(cleaned, assets_, limit, over);
    // An `over` result depends on this caller's limit, so it isn't kept; a later call with a
    // larger limit can still read the file.
    if (!over) files_.emplace(std::move(key), bytes);
    return bytes;
}

WESceneFiles::Bytes WESceneFiles::dataLocked(std::string_view name, std::optional<std::string_view> scope,
                                             std::uint64_t limit, bool& over) {
    if (scope && isSafeRelativePath(*scope)) {
        // `over` counts as found here: a bare file that is too large must not be replaced by the
        // one under the scope.
        if (Bytes bare = lookUp(name, limit, over); bare || over) return bare;
        return lookUp(std::string(*scope) + "/" + std::string(name), limit, over);
    }
    return lookUp(name, limit, over);
}

WESceneFiles::Bytes WESceneFiles::data(std::string_view name, std::optional<std::string_view> scope) {
    if (!isSafeRelativePath(name)) return nullptr;
    const std::lock_guard lock(mutex_);
    bool over = false;
    return dataLocked(name, scope, maxLooseFileBytes, over);
}

WESceneFiles::Bytes WESceneFiles::data(std::string_view name, std::uint64_t limit, bool& over) {
    // Cleared before the name check, so a refused name reports null without `over`. Further down
    // the flag is only ever set, never cleared.
    over = false;
    if (!isSafeRelativePath(name)) return nullptr;
    const std::lock_guard lock(mutex_);
    return dataLocked(name, std::nullopt, limit, over);
}

std::optional<std::string> WESceneFiles::text(std::string_view name, std::optional<std::string_view> scope) {
    const Bytes bytes = data(name, scope);
    if (!bytes) return std::nullopt;
    return platform::repairUtf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

WESceneFiles::Object WESceneFiles::json(std::string_view name, std::optional<std::string_view> scope) {
    if (!isSafeRelativePath(name)) return nullptr;
    // Held through reading and parsing, so threads asking for the same file at once parse it once.
    // The mutex isn't recursive, which is why `dataLocked` is called below and not `data`.
    const std::lock_guard lock(mutex_);
    // The scope is part of the key because it can change which file answers: "shader.json" in
    // "effects/x" is kept as "effects/x|shader.json".
    const std::string key = scope ? keyOf(*scope) + "|" + keyOf(name) : keyOf(name);
    auto found = objects_.find(key);
    if (found == objects_.end()) {
        // Starts as a null object, which is what gets stored when no file is found.
        JSONOutcome outcome = Object();
        // A file over the limit is refused by its size alone, without reading it.
        bool over = false;
        const Bytes bytes = dataLocked(name, scope, maxJSONBytes, over);
        if (over) {
            outcome = std::make_shared<const WESceneError>(std::string(name) + " is over " +
                                                           std::to_string(maxJSONBytes) + " bytes");
        } else if (bytes) {
            std::span<const std::uint8_t> content(*bytes);
            if (content.size() >= 3 && content[0] == 0xEF && content[1] == 0xBB && content[2] == 0xBF) {
                content = content.subspan(3);
            }
            auto parsed = WEJSON::object(content, WEJSON::Options::json5);
            if (parsed && parsed->is_object()) {
                outcome = std::make_shared<const nlohmann::json>(std::move(*parsed));
            } else {
                // The message holds the name as first asked for, and later spellings with the same
                // key get that same text.
                outcome = std::make_shared<const WESceneError>(std::string(name) + " isn't a JSON object");
            }
        }
        found = objects_.emplace(key, std::move(outcome)).first;
    }
    // Throws a copy, so the stored error stays in the cache for the next call.
    if (const auto* error = std::get_if<std::shared_ptr<const WESceneError>>(&found->second)) throw **error;
    return std::get<Object>(found->second);
}

std::uint64_t WESceneFiles::uncachedLookups() const {
    const std::lock_guard lock(mutex_);
    return uncachedLookups_;
}

}  // namespace vorlith
