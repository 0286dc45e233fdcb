/*
 * Keeps the result of a scene scan in a small JSON file and answers from it while its key still
 * matches. The key is the package's size and modification time, the format version and whether the
 * assets folder is valid. differences() scans and rewrites the file when the key fails; cached()
 * goes through the same read and check but gives none instead of scanning. A file that cannot be
 * read or decoded counts as no cache.
 */
#include "app/model/KnownDifferencesCache.h"

#include "core/we/WEAssetsFolder.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/json/Json.h"
#include "platform/json/JsonWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace vorlith {

namespace {

// Stored times count from 2001-01-01 00:00:00 UTC.
constexpr double kSecondsFrom1970To2001 = 978307200;

struct PackageKey {
    std::int64_t size = 0;
    double modified = 0;
};

// Size and time stand in for the package's content, which is not read. The time becomes seconds
// from 2001 with the nanoseconds as a fraction: 1.5 s after that moment gives 1.5.
std::optional<PackageKey> packageKey(const std::filesystem::path& package) {
    struct stat status {};
    if (::stat(package.c_str(), &status) != 0) return std::nullopt;
    return PackageKey{static_cast<std::int64_t>(status.st_size), static_cast<double>(status.st_mtim.tv_sec) -
                                                                     kSecondsFrom1970To2001 +
                                                                     static_cast<double>(status.st_mtim.tv_nsec) / 1e9};
}

// The whole file, or none. Opened without following a link and without waiting on a pipe,
// and checked to be a regular file before a byte is read.
std::optional<std::string> readCacheFile(const std::filesystem::path& path) {
    platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    struct stat status {};
    // The check is made on the open descriptor and not on the path, so the file checked is the
    // very one read below.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // A negative size is ruled out before the cast, which would turn it into a huge unsigned
    // number.
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > KnownDifferencesCache::kMaximumFileSize)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    while (true) {
        const auto count = ::read(file.get(), buffer, sizeof buffer);
        // A signal can interrupt a read before it delivers anything; that is no failure, so the
        // read is tried again.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
        // The file grew after the check.
        if (text.size() > KnownDifferencesCache::kMaximumFileSize) return std::nullopt;
    }
    return text;
}

// The times are compared with == on purpose: encode writes the number so that it reads back as the
// same double. A difference in one of the four parts makes the entry stale.
bool holds(const KnownDifferencesCache::Entry& entry, const PackageKey& key, bool assetsValid) {
    return entry.version == KnownDifferencesCache::kVersion && entry.packageSize == key.size &&
           entry.packageModified == key.modified && entry.assets == assetsValid;
}

}  // namespace

std::optional<std::vector<WESceneDifference>> KnownDifferencesCache::cached(const std::filesystem::path& package,
                                                                            const std::filesystem::path& assets,
                                                                            const std::filesystem::path& folder) {
    const auto key = packageKey(package);
    if (!key) return std::nullopt;
    auto entry = read(folder);
    // None means that nothing is known for this package, while an empty list means that a scan
    // found no differences. Callers must keep the two apart.
    if (!entry || !holds(*entry, *key, WEAssetsFolder::isValid(assets))) return std::nullopt;
    return values(*entry);
}

std::optional<KnownDifferencesCache::Entry> KnownDifferencesCache::decode(std::string_view text) {
    try {
        const auto document = platform::JsonDocument::parse(text);
        const auto root = document.root();
        if (!root.isObject()) return std::nullopt;
        Entry entry;
        entry.version = root.integer("version");
        entry.packageSize = root.int64("packageSize");
        entry.packageModified = root.number("packageModified");
        entry.assets = root.boolean("assets");
        const auto differences = root["differences"];
        if (!differences.isArray()) return std::nullopt;
        // A name that is not a string throws and so refuses the whole entry; an unknown name is
        // kept here and dropped later by values().
        for (const auto& name : differences.elements()) entry.differences.push_back(name.asString());
        return entry;
    } catch (const platform::JsonError&) {
        return std::nullopt;
    }
}

std::string KnownDifferencesCache::encode(const Entry& entry) {
    nlohmann::json tree = {
        {"version", entry.version}, {"packageSize", entry.packageSize}, {"packageModified", entry.packageModified},
        {"assets", entry.assets},   {"differences", entry.differences},
    };
    return platform::writeJson(tree, {.pretty = false});
}

std::optional<KnownDifferencesCache::Entry> KnownDifferencesCache::read(const std::filesystem::path& folder) {
    auto text = readCacheFile(folder / kFileName);
    if (!text) return std::nullopt;
    return decode(*text);
}

std::vector<WESceneDifference> KnownDifferencesCache::values(const Entry& entry) {
    std::vector<WESceneDifference> values;
    for (const auto& name : entry.differences) {
        // For example, lights, sparkles, Lights and media leave lights and media: unknown names
        // are skipped, and case counts.
        if (auto difference = weSceneDifferenceFromString(name)) values.push_back(*difference);
    }
    return values;
}

std::vector<WESceneDifference> KnownDifferencesCache::differences(
    const std::filesystem::path& sceneFolder, const std::filesystem::path& package, const std::filesystem::path& assets,
    const std::filesystem::path& folder, const SceneDifferenceScan& scan, const platform::Logger& log) {
    // The key is taken before the scan. If the package changes during the scan, the entry carries
    // the old key and the next call scans again.
    const auto key = packageKey(package);
    if (!key) return {};
    // Asked once, so the check of the old entry and the new entry use the same answer.
    const bool assetsValid = WEAssetsFolder::isValid(assets);
    if (auto entry = read(folder); entry && holds(*entry, *key, assetsValid)) return values(*entry);

    // Without a scan function the list is empty, and that empty list is written and reused like a
    // real result.
    auto found = scan ? scan(sceneFolder, assets) : std::vector<WESceneDifference>{};
    Entry entry{.version = kVersion,
                .packageSize = key->size,
                .packageModified = key->modified,
                .assets = assetsValid,
                .differences = {}};
    for (auto difference : found) entry.differences.emplace_back(toString(difference));
    const auto path = folder / kFileName;
    // The file just saves time, so a failed write is logged and the next call scans again.
    try {
        platform::writeFileAtomically(path, encode(entry));
    } catch (const std::exception& error) {
        log.error("Could not write {}: {}", path.string(), error.what());
    }
    return found;
}

}  // namespace vorlith
