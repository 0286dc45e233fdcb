#pragma once

#include "platform/net/HttpsDownload.h"

#include <string>

namespace vorlith::platform {

// libcurl, with the TLS, Kerberos, LDAP and other libraries it brings, lives in a module
// loaded by the first download, beside the program: a process that never downloads never
// maps them (GnuTLS and p11-kit alone set themselves up as they load).
inline constexpr const char* netModuleName = "libVorlithNet.so";

// The module's entries. A request answers with the last answer's status and body; a
// download to a file writes the body of every answer to `file` (emptied for each) and
// returns the last answer's status. Both throw `DownloadError` and `CancellationError`.
using HttpsRequestEntry = void (*)(const std::string& address, const DownloadLimits& limits, HttpsResponse& response);
inline constexpr const char* httpsRequestEntry = "vorlithHttpsRequest";
using HttpsDownloadToFileEntry = long (*)(const std::string& address, const DownloadLimits& limits, int file);
inline constexpr const char* httpsDownloadToFileEntry = "vorlithHttpsDownloadToFile";

}  // namespace vorlith::platform
