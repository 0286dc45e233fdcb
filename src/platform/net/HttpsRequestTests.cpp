#include "platform/net/HttpsDownload.h"

#include "platform/process/CancellationError.h"
#include "testing/ErrorMessage.h"
#include "testing/LocalHttpsServer.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vorlith::platform {
namespace {

using testing::LocalHttpsServer;

class HttpsRequestTest : public ::testing::Test {
protected:
    DownloadLimits limits(std::size_t maximumBytes = 1024) const {
        DownloadLimits result;
        result.maximumBytes = maximumBytes;
        result.certificateAuthorities = server.certificateAuthorities().string();
        result.acceptsHost = [](std::string_view host) { return host == "127.0.0.1"; };
        result.maximumRedirects = 3;
        return result;
    }
    std::string text(const std::vector<std::uint8_t>& bytes) const { return {bytes.begin(), bytes.end()}; }

    testing::TemporaryFolder folder;
    LocalHttpsServer server{folder.path()};
};

TEST_F(HttpsRequestTest, TrustsOnlyTheGivenAuthority) {
    server.route("/a", {.body = "hello"});
    EXPECT_EQ(text(httpsDownload(server.url("/a"), limits())), "hello");

    DownloadLimits system = limits();
    system.certificateAuthorities.clear();
    EXPECT_NE(testing::messageOf<DownloadError>([&] { (void)httpsDownload(server.url("/a"), system); }), "(no error)");
}

TEST_F(HttpsRequestTest, FollowsRedirectsOnlyToAcceptedHttpsAddresses) {
    server.route("/final", {.body = "payload"});
    server.route("/hop", {.status = 302, .headers = "Location: /final\r\n"});
    server.route("/to-http",
                 {.status = 301, .headers = "Location: " + server.url("/final").replace(0, 5, "http") + "\r\n"});
    server.route("/to-other-host",
                 {.status = 307, .headers = "Location: " + server.url("/final", "localhost") + "\r\n"});
    server.route("/loop", {.status = 302, .headers = "Location: /loop\r\n"});

    EXPECT_EQ(text(httpsDownload(server.url("/hop"), limits())), "payload");
    EXPECT_NE(testing::messageOf<DownloadError>([&] {
                  (void)httpsDownload(server.url("/to-http"), limits());
              }).find("is not an https address"),
              std::string::npos);
    EXPECT_NE(testing::messageOf<DownloadError>([&] {
                  (void)httpsDownload(server.url("/to-other-host"), limits());
              }).find("Downloads from \"localhost\" are not allowed"),
              std::string::npos);
    EXPECT_EQ(server.requests("/final"), 1);

    // Past the allowed hops the redirect is the answer, and that is not a 200.
    try {
        (void)httpsDownload(server.url("/loop"), limits());
        ADD_FAILURE() << "a redirect loop was taken for a download";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.reason(), DownloadError::Reason::status);
        EXPECT_EQ(error.status(), 302);
    }
    EXPECT_EQ(server.requests("/loop"), 4);
    EXPECT_EQ(httpsRequest(server.url("/missing"), limits()).status, 404);
}

TEST_F(HttpsRequestTest, WritesToAFileWithinTheCapAndReportsProgress) {
    server.route("/archive", {.body = std::string(3000, 'a')});
    server.route("/oversize", {.body = std::string(3001, 'a')});
    server.route("/endless", {.endlessBytes = 64 << 20});
    const auto destination = folder / "download";
    DownloadLimits capped = limits(3000);
    std::uint64_t lastProgress = 0;
    capped.progress = [&](std::uint64_t received) { lastProgress = received; };

    httpsDownloadToFile(server.url("/archive"), capped, destination);
    EXPECT_EQ(std::filesystem::file_size(destination), 3000u);
    EXPECT_EQ(lastProgress, 3000u);
    EXPECT_EQ(std::filesystem::status(destination).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    for (const char* path : {"/oversize", "/endless"}) {
        try {
            httpsDownloadToFile(server.url(path), capped, destination);
            ADD_FAILURE() << path << " was taken whole";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.reason(), DownloadError::Reason::tooLarge) << path;
        }
        EXPECT_LE(std::filesystem::file_size(destination), 3000u) << path;
    }
    EXPECT_LT(server.sentBytes("/endless"), std::size_t{64} << 20);
}

TEST_F(HttpsRequestTest, ACancelledTransferEndsWithCancellation) {
    server.route("/endless", {.endlessBytes = 1 << 20});
    std::atomic<bool> cancelled = false;
    DownloadLimits cancellable = limits(8 << 20);
    cancellable.cancelled = &cancelled;
    cancellable.progress = [&](std::uint64_t received) {
        if (received > 16 * 1024) cancelled = true;
    };
    EXPECT_THROW(httpsDownloadToFile(server.url("/endless"), cancellable, folder / "download"), CancellationError);
}

}  // namespace
}  // namespace vorlith::platform
