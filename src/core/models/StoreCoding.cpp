#include "core/models/StoreCoding.h"

#include "platform/files/AtomicFile.h"
#include "platform/json/JsonWriter.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

namespace vorlith::StoreCoding {

namespace {

// "yyyyMMdd-HHmmss" in the local time zone.
std::string localStamp(Date now) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

bool pathIsTaken(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status, so that a link that points nowhere also counts as taken.
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

// Renames without ever replacing what is at `to`. False when `to` is taken.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int error = errno;
    if (error == EEXIST) return false;
    if (error == EINVAL || error == ENOSYS) {
        // The file system cannot refuse to replace; check first instead.
        if (pathIsTaken(to)) return false;
        std::error_code code;
        std::filesystem::rename(from, to, code);
        if (!code) return true;
        throw platform::FileError("move", from, code);
    }
    throw platform::FileError("move", from, std::error_code(error, std::generic_category()));
}

}  // namespace

std::vector<std::uint8_t> encode(const nlohmann::json& tree) {
    std::string text = platform::writeJson(tree);
    return {text.begin(), text.end()};
}

void write(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& file) {
    platform::writeFileCreatingFolder(file, bytes);
}

std::filesystem::path moveAside(const std::filesystem::path& file, Date now) {
    const std::string base = file.filename().string() + ".corrupt-" + localStamp(now);
    const std::filesystem::path folder = file.parent_path();
    for (int counter = 1;; ++counter) {
        std::filesystem::path target = folder / (counter == 1 ? base : base + "-" + std::to_string(counter));
        if (renameWithoutReplacing(file, target)) return target;
    }
}

}  // namespace vorlith::StoreCoding
