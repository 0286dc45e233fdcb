// Feeds arbitrary bytes to the zip extraction as an archive file. Bad input may only raise
// ArchiveError; whatever it wrote stays inside the destination: no link there is absolute
// or climbs, and no file there is a FIFO, a device or setuid.

#include "FuzzScratch.h"
#include "platform/archive/ArchiveError.h"
#include "platform/archive/ZipExtractor.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace {

void checkTree(const std::filesystem::path& root) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) std::abort();
        if (S_ISLNK(info.st_mode)) {
            const auto target = std::filesystem::read_symlink(it->path()).string();
            if (target.empty() || target.front() == '/') std::abort();
            for (const auto& component : std::filesystem::path(target)) {
                if (component == "..") std::abort();
            }
        } else if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            std::abort();
        } else if ((info.st_mode & (S_ISUID | S_ISGID)) != 0 && S_ISREG(info.st_mode)) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = vorlith::fuzzing::scratchFolder("ZipExtract");
    const auto archive = folder / "input.zip";
    const auto destination = folder / "site";
    std::error_code error;
    std::filesystem::remove_all(destination, error);
    std::filesystem::create_directories(destination);
    vorlith::fuzzing::writeWhole(archive, data, size);
    try {
        vorlith::platform::ZipExtractor::extract(
            archive, destination,
            vorlith::platform::ZipExtractor::Limits{.maximumBytes = 1 << 20, .maximumEntries = 64});
    } catch (const vorlith::platform::ArchiveError&) {
    }
    checkTree(destination);
    // Nothing may appear beside the destination.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename();
        if (name != "input.zip" && name != "site") std::abort();
    }
    return 0;
}
