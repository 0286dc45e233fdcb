/*
 * Finds the network module's functions by name, calls them, and turns answers other than 200 into
 * errors where the caller wants only a whole file. Failures to load the module come out as
 * `DownloadError`, so callers need not know about modules.
 */
#include "platform/net/HttpsDownload.h"

#include "platform/net/HttpsTransfer.h"
#include "platform/process/ProgramModule.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlith::platform {

namespace {

// The cast is unchecked: `Entry` must match the signature the module exports under `name`.
template <typename Entry>
Entry netEntry(const char* name) {
    try {
        return reinterpret_cast<Entry>(programModuleEntry(netModuleName, name));
    } catch (const ProgramModuleError& error) {
        throw DownloadError(std::string("Nothing can be downloaded: ") + error.what());
    }
}

}  // namespace

HttpsResponse httpsRequest(const std::string& address, const DownloadLimits& limits) {
    const auto request = netEntry<HttpsRequestEntry>(httpsRequestEntry);
    HttpsResponse response;
    request(address, limits, response);
    return response;
}

std::vector<std::uint8_t> httpsDownload(const std::string& address, const DownloadLimits& limits) {
    HttpsResponse response = httpsRequest(address, limits);
    if (response.status != 200)
        throw DownloadError("\"" + address + "\" answered with status " + std::to_string(response.status),
                            DownloadError::Reason::status, response.status);
    return std::move(response.body);
}

void httpsDownloadToFile(const std::string& address, const DownloadLimits& limits,
                         const std::filesystem::path& destination) {
    // Looked up before the file is opened, so a missing module leaves an existing destination
    // untouched.
    const auto download = netEntry<HttpsDownloadToFileEntry>(httpsDownloadToFileEntry);
    // `O_NOFOLLOW` makes the open fail when the last part of the path is a symbolic link.
    const int file = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) throw DownloadError("\"" + destination.string() + "\" cannot be written: " + std::strerror(errno));
    // Closes the file also when the download throws.
    struct Closer {
        int file;
        ~Closer() { ::close(file); }
    } closer{file};
    const long status = download(address, limits, file);
    // By now the body of a refused answer is already in the file.
    if (status != 200)
        throw DownloadError("\"" + address + "\" answered with status " + std::to_string(status),
                            DownloadError::Reason::status, status);
}

}  // namespace vorlith::platform
