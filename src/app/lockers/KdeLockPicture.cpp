/*
 * Keeps the lock-screen picture in a kscreenlockerrc text file, leaving the format to
 * KScreenLockerSettings. write reads the whole text, changes the image in it and replaces the file
 * only if the text differs.
 */
#include "app/lockers/KdeLockPicture.h"

#include "core/lockers/KScreenLockerSettings.h"
#include "platform/files/AtomicFile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

namespace vorlith {

namespace {

constexpr std::uintmax_t largestLockerFile = 1024 * 1024;

std::string readLockerFile(const std::filesystem::path& file) {
    const auto bytes = platform::readFile(file, largestLockerFile);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Relative or empty variables are passed over: with XDG_CONFIG_HOME unset and HOME=/home/u the
// result is /home/u/.config/kscreenlockerrc. The path is empty when neither variable is absolute.
std::filesystem::path KdeLockPicture::standardFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::filesystem::path(config) / "kscreenlockerrc";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / "kscreenlockerrc";
    return {};
}

std::optional<std::string> KdeLockPicture::read() {
    std::error_code error;
    // With an error_code, a failed check doesn't throw and reads as no picture set.
    if (!std::filesystem::exists(file_, error)) return std::nullopt;
    return KScreenLockerSettings::image(readLockerFile(file_));
}

void KdeLockPicture::write(const std::optional<std::string>& uri) {
    std::error_code error;
    // A file linked from elsewhere (a folder of dotfiles) is changed where it lives.
    std::filesystem::path target = file_;
    if (std::filesystem::is_symlink(file_, error)) target = std::filesystem::canonical(file_);
    const bool exists = std::filesystem::exists(target, error);
    // A missing file counts as empty text, and is then written even if the result is empty too.
    const std::string text = exists ? readLockerFile(target) : std::string();
    const std::string next = KScreenLockerSettings::withImage(text, uri);
    if (exists && next == text) return;
    struct stat status {};
    const bool hasMode = exists && ::stat(target.c_str(), &status) == 0;
    platform::createDirectories(target.parent_path());
    platform::writeFileAtomically(target, next, {.beforeReplace = [&](const std::filesystem::path& temporary) {
                                      // The person's permissions, before it is theirs.
                                      const mode_t mode = hasMode ? (status.st_mode & 07777) : 0600;
                                      if (::chmod(temporary.c_str(), mode) != 0)
                                          throw platform::FileError("couldn't set the permissions of", temporary,
                                                                    std::error_code(errno, std::generic_category()));
                                  }});
}

}  // namespace vorlith
