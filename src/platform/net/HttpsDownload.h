#pragma once

#include "platform/base/Error.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform {

// A download refused, failed or answered with anything but a whole 200 response within
// the limits.
class DownloadError : public Error {
public:
    enum class Reason { failed, refused, tooLarge, status };

    explicit DownloadError(const std::string& description, Reason reason = Reason::failed, long status = 0)
        : Error(description), reason_(reason), status_(status) {}

    Reason reason() const { return reason_; }
    // The answer's HTTP status when the reason is `status`.
    long status() const { return status_; }

private:
    Reason reason_;
    long status_;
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
    // Redirect answers followed, each hop judged like the first address (https only, host
    // accepted) before it is asked; 0 follows none.
    int maximumRedirects = 0;
    // A PEM file of the certificate authorities to trust in place of the system's, for a
    // test's own server; empty trusts the system's.
    std::string certificateAuthorities;
    // Called on the downloading thread with the body bytes received so far.
    std::function<void(std::uint64_t received)> progress;
    // Checked while the transfer runs; true ends it with `CancellationError`.
    const std::atomic<bool>* cancelled = nullptr;
};

// The status and body of the last answer, after any redirects followed.
struct HttpsResponse {
    long status = 0;
    std::vector<std::uint8_t> body;
};

// Loads `address` with TLS checks on, no cookies and no cache. Redirects are followed
// only as far as the limits allow and only to addresses they accept; an answer that is
// still a redirect is not 200, so a hop elsewhere is never taken. Throws `DownloadError`.
// Blocks for up to `limits.timeout`: run it off the main thread.
std::vector<std::uint8_t> httpsDownload(const std::string& address, const DownloadLimits& limits);

// The same limits, but an answer of any status is returned rather than refused; the body
// of a redirect that was followed is dropped. Throws `DownloadError` (never with the
// reason `status`) and `CancellationError`.
HttpsResponse httpsRequest(const std::string& address, const DownloadLimits& limits);

// Writes the body of a 200 answer to `destination` (created, or truncated, owner-only),
// never more than `limits.maximumBytes`. Throws `DownloadError` (with the reason
// `status` for another answer) and `CancellationError`; what was written stays for the
// caller to remove.
void httpsDownloadToFile(const std::string& address, const DownloadLimits& limits,
                         const std::filesystem::path& destination);

}  // namespace vorlith::platform
