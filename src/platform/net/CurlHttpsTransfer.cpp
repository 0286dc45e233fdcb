/*
 * Fetches one address with libcurl into memory or an open file descriptor, following redirects
 * itself so that every hop passes the same checks. `transfer` runs the loop: judge the address,
 * set up a fresh handle, empty the body, perform, then sort out the result. The `Body` is shared
 * between that loop and the write callback, which reports trouble through flags because an
 * exception must not pass through curl's C code. The two exported functions at the end only choose
 * where the body goes.
 */
#include "platform/net/HttpsTransfer.h"

#include "platform/process/CancellationError.h"

#include <curl/curl.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>

namespace vorlith::platform {

namespace {

// Where a body goes: memory, or a file descriptor. Either way the cap holds per answer,
// and a redirect's body is dropped before the next hop.
struct Body {
    std::vector<std::uint8_t> bytes;
    // Negative means that the body is kept in `bytes`. The descriptor is borrowed and is not
    // closed here.
    int file = -1;
    // Counts the current answer only and never exceeds `maximumBytes`.
    std::uint64_t received = 0;
    std::uint64_t maximumBytes = 0;
    bool overflowed = false;
    bool writeFailed = false;
    const DownloadLimits* limits = nullptr;

    void restart() {
        bytes.clear();
        received = 0;
        // `ftruncate` leaves the file position where it was; without the seek the next body would
        // start after a gap of zeros.
        if (file >= 0 && (::ftruncate(file, 0) != 0 || ::lseek(file, 0, SEEK_SET) != 0)) writeFailed = true;
    }
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
    auto* body = static_cast<Body*>(context);
    const std::size_t length = size * count;
    // Written as a subtraction so that it cannot overflow. With a cap of 100 and 90 received, a
    // chunk of 10 passes and one of 11 is refused whole, before any of it is stored.
    if (length > body->maximumBytes - body->received) {
        body->overflowed = true;
        return 0;  // anything but `length` makes curl abort the transfer
    }
    if (body->file >= 0) {
        std::size_t written = 0;
        while (written < length) {
            // `write` may take only part of the chunk, so the loop goes on from `written`. An
            // interrupted call is tried again; a result of 0 counts as a failure, or the loop
            // might never end.
            const ssize_t result = ::write(body->file, data + written, length - written);
            if (result < 0 && errno == EINTR) continue;
            if (result <= 0) {
                body->writeFailed = true;
                return 0;
            }
            written += static_cast<std::size_t>(result);
        }
    } else {
        body->bytes.insert(body->bytes.end(), data, data + length);
    }
    body->received += length;
    if (body->limits->progress) body->limits->progress(body->received);
    return length;
}

// curl calls this while the transfer runs; a result other than 0 makes it stop with
// `CURLE_ABORTED_BY_CALLBACK`.
int checkCancelled(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* limits = static_cast<const DownloadLimits*>(context);
    return limits->cancelled && limits->cancelled->load() ? 1 : 0;
}

// The text belongs to the caller and needs `curl_free`, so it is copied first. A part that is
// missing reads as empty, which the scheme and host checks then refuse.
std::string urlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
    std::string result = text;
    curl_free(text);
    return result;
}

void initialiseOnce() {
    static std::once_flag once;
    // Threads that arrive during the first call wait until it is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Parses and judges one address (the first or a redirect's) with curl's own parser, so the
// host fetched is the host checked.
UrlHandle acceptedUrl(const std::string& address, const DownloadLimits& limits) {
    UrlHandle url(curl_url(), &curl_url_cleanup);
    // No flag lets curl guess a scheme, so an address such as "example.com/file" is refused here.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        throw DownloadError("\"" + address + "\" is not a web address", DownloadError::Reason::refused);
    const std::string scheme = urlPart(url.get(), CURLUPART_SCHEME);
    if (limits.httpsOnly ? scheme != "https" : (scheme != "https" && scheme != "http"))
        throw DownloadError("\"" + address + "\" is not an https address", DownloadError::Reason::refused);
    const std::string host = urlPart(url.get(), CURLUPART_HOST);
    // With no `acceptsHost` set, any host passes as long as there is one.
    if (host.empty() || (limits.acceptsHost && !limits.acceptsHost(host)))
        throw DownloadError("Downloads from \"" + host + "\" are not allowed", DownloadError::Reason::refused);
    return url;
}

bool isRedirect(long status) {
    // Other 3xx answers, such as 304, are returned to the caller as they are.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Runs the transfer and the redirects the limits allow; returns the last answer's status.
long transfer(const std::string& address, const DownloadLimits& limits, Body& body) {
    initialiseOnce();
    body.maximumBytes = limits.maximumBytes;
    body.limits = &limits;
    std::string current = address;
    // `hop` counts the redirects already followed. A limit of 2 allows three requests, and a
    // redirect in the third answer is returned as the result.
    for (int hop = 0;; ++hop) {
        // The handle only borrows the parsed address, so `url` is declared first and thereby
        // destroyed last.
        UrlHandle url = acceptedUrl(current, limits);
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
        if (!handle) throw DownloadError("The download of \"" + current + "\" could not start");
        CURL* curl = handle.get();
        char errorText[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, limits.httpsOnly ? "https" : "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        // Redirects are taken here, one hop at a time, so each is judged before it is asked.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps curl from using signals for its timeouts, which would affect the whole process
        // when other threads run.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
        // Ends the transfer early when the server states a length over the cap; `receive` catches
        // bodies whose length is not stated.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maximumBytes));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 asks that the certificate match the host name.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!limits.certificateAuthorities.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, limits.certificateAuthorities.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receive);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        if (limits.cancelled) {
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &checkCancelled);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &limits);
            // curl leaves the progress callback off unless this is set to 0.
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        }

        // Done before every request, so the body of a followed redirect is gone and only the last
        // answer's remains.
        body.restart();
        const CURLcode result = curl_easy_perform(curl);
        // Cancellation comes first and wins even over a transfer that has just completed.
        if (result == CURLE_ABORTED_BY_CALLBACK || (limits.cancelled && limits.cancelled->load()))
            throw CancellationError();
        // This and the write check come before the general one: when `receive` returns 0, curl
        // reports only a write error, which would hide the real reason.
        if (body.overflowed || result == CURLE_FILESIZE_EXCEEDED)
            throw DownloadError("\"" + address + "\" is larger than " + std::to_string(limits.maximumBytes) + " bytes",
                                DownloadError::Reason::tooLarge);
        if (body.writeFailed) throw DownloadError("The download of \"" + address + "\" could not be written");
        if (result != CURLE_OK)
            throw DownloadError("The download of \"" + address +
                                "\" failed: " + (errorText[0] ? errorText : curl_easy_strerror(result)));
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        // curl gives the redirect's target as an absolute address, so a relative one needs no
        // handling here.
        if (!isRedirect(status) || hop >= limits.maximumRedirects ||
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
            return status;
        // Copied because `location` belongs to the handle, which is destroyed at the end of this
        // round.
        current = location;
    }
}

}  // namespace

}  // namespace vorlith::platform

// The module's entries, looked up by name after the module is loaded; both throw
// `DownloadError` and `CancellationError`.
extern "C" void vorlithHttpsRequest(const std::string& address, const vorlith::platform::DownloadLimits& limits,
                                    vorlith::platform::HttpsResponse& response) {
    vorlith::platform::Body body;
    // If the transfer throws, `response` is left as the caller passed it.
    response.status = vorlith::platform::transfer(address, limits, body);
    response.body = std::move(body.bytes);
}

extern "C" long vorlithHttpsDownloadToFile(const std::string& address, const vorlith::platform::DownloadLimits& limits,
                                           int file) {
    vorlith::platform::Body body;
    body.file = file;
    return vorlith::platform::transfer(address, limits, body);
}
