#include "platform/net/HttpsDownload.h"

#include "testing/AllocationPeak.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace vorlith::platform {
namespace {

// A plain-text HTTP server on 127.0.0.1 that answers every connection with one scripted
// response and counts what it sent, so a test can tell a cut transfer from a whole one.
class LocalHttpServer {
public:
    struct Response {
        std::string head;  // status line and headers, without the blank line
        std::size_t bodyBytes = 0;
    };

    explicit LocalHttpServer(Response response) : response_(std::move(response)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~LocalHttpServer() { finish(); }

    // Stops accepting, waits for the connection being served to end and returns how many
    // body bytes went out in all.
    std::size_t finish() {
        if (thread_.joinable()) {
            ::shutdown(listener_, SHUT_RDWR);
            ::close(listener_);
            thread_.join();
        }
        return sent_;
    }

    std::string url(const std::string& path = "/cover") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int connections() const { return connections_; }

private:
    void serve() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            ++connections_;
            char request[4096];
            (void)::recv(connection, request, sizeof request, 0);
            const std::string head = response_.head + "\r\nConnection: close\r\n\r\n";
            (void)::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
            const std::string chunk(64 * 1024, 'x');
            std::size_t left = response_.bodyBytes;
            while (left > 0) {
                const std::size_t size = std::min(left, chunk.size());
                const ssize_t written = ::send(connection, chunk.data(), size, MSG_NOSIGNAL);
                if (written <= 0) break;  // the client hung up
                sent_ += static_cast<std::size_t>(written);
                left -= static_cast<std::size_t>(written);
            }
            ::close(connection);
        }
    }

    Response response_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<std::size_t> sent_ = 0;
    std::atomic<int> connections_ = 0;
};

DownloadLimits plainLimits(std::size_t maximumBytes) {
    DownloadLimits limits;
    limits.maximumBytes = maximumBytes;
    limits.httpsOnly = false;
    limits.timeout = std::chrono::seconds(20);
    return limits;
}

std::string lengthHeader(std::size_t bytes) { return "\r\nContent-Length: " + std::to_string(bytes); }

TEST(HttpsDownload, RefusesAddressesBeforeConnecting) {
    LocalHttpServer server({"HTTP/1.1 200 OK" + lengthHeader(3), 3});
    DownloadLimits https;
    https.maximumBytes = 100;
    https.acceptsHost = [](std::string_view) { return true; };
    EXPECT_THROW(httpsDownload(server.url(), https), DownloadError);  // not https
    DownloadLimits picky = plainLimits(100);
    picky.acceptsHost = [](std::string_view host) { return host == "i.scdn.co"; };
    EXPECT_THROW(httpsDownload(server.url(), picky), DownloadError);  // host refused
    EXPECT_THROW(httpsDownload("ftp://127.0.0.1/x", plainLimits(100)), DownloadError);
    EXPECT_THROW(httpsDownload("not an address", plainLimits(100)), DownloadError);
    EXPECT_EQ(server.connections(), 0);
}

TEST(HttpsDownload, AcceptsExactlyTheCapAndRefusesOneByteMore) {
    constexpr std::size_t cap = 256 * 1024;
    struct Case {
        const char* name;
        std::string head;
        std::size_t bodyBytes;
        bool accepted;
    } cases[] = {
        {"exactly the cap", "HTTP/1.1 200 OK" + lengthHeader(cap), cap, true},
        {"one byte more, announced", "HTTP/1.1 200 OK" + lengthHeader(cap + 1), cap + 1, false},
        {"one byte more, unannounced", "HTTP/1.1 200 OK", cap + 1, false},
        {"not modified", "HTTP/1.1 304 Not Modified", 0, false},
        {"not found", "HTTP/1.1 404 Not Found" + lengthHeader(3), 3, false},
        {"a redirect is not followed", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere" + lengthHeader(0),
         0, false},
    };
    for (const auto& item : cases) {
        LocalHttpServer server({item.head, item.bodyBytes});
        if (item.accepted) {
            EXPECT_EQ(httpsDownload(server.url(), plainLimits(cap)).size(), item.bodyBytes) << item.name;
        } else {
            EXPECT_THROW(httpsDownload(server.url(), plainLimits(cap)), DownloadError) << item.name;
        }
        EXPECT_EQ(server.connections(), 1) << item.name;
    }
}

TEST(HttpsDownload, AnEndlessBodyIsCutAtTheCapWithoutBeingBuffered) {
    constexpr std::size_t cap = 1024 * 1024;
    constexpr std::size_t offered = 512 * 1024 * 1024;
    LocalHttpServer server({"HTTP/1.1 200 OK", offered});
    testing::AllocationPeak peak;
    try {
        httpsDownload(server.url(), plainLimits(cap));
        ADD_FAILURE() << "an endless body was accepted";
    } catch (const DownloadError& error) {
        EXPECT_NE(std::string(error.what()).find("larger than 1048576 bytes"), std::string::npos) << error.what();
    }
    if (testing::AllocationPeak::available()) {
        EXPECT_LT(peak.peakBytes(), 4 * cap);
    }
    // The server's sends fail once the client has gone, long before all of it is sent.
    EXPECT_LT(server.finish(), offered / 4);
}

}  // namespace
}  // namespace vorlith::platform
