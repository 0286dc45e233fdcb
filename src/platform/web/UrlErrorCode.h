#pragma once

namespace vorlith::platform {

// The codes of the URL error domain that load failures are reported with, whatever the
// engine's own error says.
namespace UrlErrorCode {
inline constexpr int cancelled = -999;
inline constexpr int badURL = -1000;
inline constexpr int timedOut = -1001;
inline constexpr int unsupportedURL = -1002;
inline constexpr int cannotFindHost = -1003;
inline constexpr int cannotConnectToHost = -1004;
inline constexpr int networkConnectionLost = -1005;
inline constexpr int dnsLookupFailed = -1006;
inline constexpr int notConnectedToInternet = -1009;
inline constexpr int internationalRoamingOff = -1018;
inline constexpr int dataNotAllowed = -1020;
inline constexpr int fileDoesNotExist = -1100;
inline constexpr int secureConnectionFailed = -1200;
}  // namespace UrlErrorCode

}  // namespace vorlith::platform
