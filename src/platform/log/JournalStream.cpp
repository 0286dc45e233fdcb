/*
 * Decides whether a descriptor is the journal's stream by reading two numbers out of
 * JOURNAL_STREAM and comparing both with the device and inode that fstat reports.
 */
#include "platform/log/JournalStream.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace vorlith::platform {

bool isJournalStream(int fd) {
    const char* variable = std::getenv("JOURNAL_STREAM");
    if (!variable) return false;
    const std::string_view text(variable);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    unsigned long long device = 0, inode = 0;
    const auto deviceEnd = text.data() + colon;
    const auto [afterDevice, deviceError] = std::from_chars(text.data(), deviceEnd, device);
    const auto [afterInode, inodeError] = std::from_chars(deviceEnd + 1, text.data() + text.size(), inode);
    // Each number must fill its whole side of the colon, so "8:", "8:12x" and "-8:12" are refused;
    // from_chars accepts no minus sign for an unsigned type.
    if (deviceError != std::errc() || afterDevice != deviceEnd || inodeError != std::errc() ||
        afterInode != text.data() + text.size())
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    return status.st_dev == device && status.st_ino == inode;
}

}  // namespace vorlith::platform
