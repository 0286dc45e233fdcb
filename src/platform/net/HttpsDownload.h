#pragma once

#include "platform/base/Error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform {

// A download refused, failed or answered with anything but a whole 200 response within
// the limits.
class DownloadError : public Error {
public:
    using Error::Error;
};

// What one download may do. Addresses come from outside (a media player, an update feed),
// so every limit holds before and while bytes arrive, never only after.
struct DownloadLimits {
    // Checked before connecting with the host as curl itself reads it from the address (so
    // no second parser can see another host); the address is refused when it says no.
    std::function<bool(std::string_view host)> acceptsHost;
    // The body may be exactly this long; one byte more ends the transfer at once.
    std::size_t maximumBytes = 0;
    std::chrono::milliseconds timeout{10000};
    // Off only for tests against a local plain-text server.
    bool httpsOnly = true;
};

// Loads `address` with TLS checks on, no redirects (a redirect answer is not 200, so a
// hop to another host is never taken), no cookies and no cache. Throws `DownloadError`.
// Blocks for up to `limits.timeout`: run it off the main thread.
std::vector<std::uint8_t> httpsDownload(const std::string& address, const DownloadLimits& limits);

}  // namespace vorlith::platform
