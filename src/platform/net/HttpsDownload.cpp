#include "platform/net/HttpsDownload.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vorlith::platform {

namespace {

struct Body {
    std::vector<std::uint8_t> bytes;
    std::size_t maximumBytes = 0;
    bool overflowed = false;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
    auto* body = static_cast<Body*>(context);
    const std::size_t length = size * count;
    if (length > body->maximumBytes - body->bytes.size()) {
        body->overflowed = true;
        return 0;  // anything but `length` makes curl abort the transfer
    }
    body->bytes.insert(body->bytes.end(), data, data + length);
    return length;
}

std::string urlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
    std::string result = text;
    curl_free(text);
    return result;
}

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::vector<std::uint8_t> httpsDownload(const std::string& address, const DownloadLimits& limits) {
    initialiseOnce();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        throw DownloadError("\"" + address + "\" is not a web address");
    const std::string scheme = urlPart(url.get(), CURLUPART_SCHEME);
    if (limits.httpsOnly ? scheme != "https" : (scheme != "https" && scheme != "http"))
        throw DownloadError("\"" + address + "\" is not an https address");
    const std::string host = urlPart(url.get(), CURLUPART_HOST);
    if (host.empty() || (limits.acceptsHost && !limits.acceptsHost(host)))
        throw DownloadError("Downloads from \"" + host + "\" are not allowed");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) throw DownloadError("The download of \"" + address + "\" could not start");
    CURL* curl = handle.get();
    Body body;
    body.maximumBytes = limits.maximumBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    // The parsed address itself, so the host fetched is the host checked.
    curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, limits.httpsOnly ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maximumBytes));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode result = curl_easy_perform(curl);
    if (body.overflowed || result == CURLE_FILESIZE_EXCEEDED)
        throw DownloadError("\"" + address + "\" is larger than " + std::to_string(limits.maximumBytes) + " bytes");
    if (result != CURLE_OK)
        throw DownloadError("The download of \"" + address +
                            "\" failed: " + (errorText[0] ? errorText : curl_easy_strerror(result)));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) throw DownloadError("\"" + address + "\" answered with status " + std::to_string(status));
    return std::move(body.bytes);
}

}  // namespace vorlith::platform
