#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vorlith::testing {

// An HTTPS server on 127.0.0.1 for one test. Its certificate is made at start for
// "localhost" and 127.0.0.1 and written, as the only authority a client should trust for
// it, to `certificateAuthorities()`: nothing of the system's trust is touched. Each path
// answers with a scripted response; one connection is served at a time.
class LocalHttpsServer {
public:
    struct Response {
        long status = 200;
        // Extra header lines, each ending in "\r\n" (a redirect's "Location: …\r\n").
        std::string headers = {};
        std::string body = {};
        // Declared length when it differs from the body's: a larger one and a closed
        // connection make a truncated download.
        std::size_t declaredLength = npos;
        // Sends this many bytes past the body without declaring a length: a body that does
        // not end.
        std::size_t endlessBytes = 0;
    };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Writes the certificate into `folder`.
    explicit LocalHttpsServer(const std::filesystem::path& folder);
    ~LocalHttpsServer();
    LocalHttpsServer(const LocalHttpsServer&) = delete;
    LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

    void route(const std::string& path, Response response);
    // "https://<host>:<port><path>".
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;
    const std::filesystem::path& certificateAuthorities() const { return certificate_; }
    // How many requests asked for `path`.
    int requests(const std::string& path) const;
    // Body bytes sent for `path`, in all.
    std::size_t sentBytes(const std::string& path) const;

private:
    void serve();
    void answer(void* connection);

    struct Tls;
    std::unique_ptr<Tls> tls_;
    std::filesystem::path certificate_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Response> routes_;
    std::map<std::string, int> requests_;
    std::map<std::string, std::size_t> sent_;
    std::thread thread_;
};

}  // namespace vorlith::testing
