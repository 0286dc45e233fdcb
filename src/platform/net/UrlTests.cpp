#include "platform/net/Url.h"

#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

TEST(Url, SplitsSchemeHostAndPath) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        const char* path;
    } cases[] = {
        {"https://i.scdn.co/image/ab67", "https", "i.scdn.co", "/image/ab67"},
        {"HTTPS://Example.COM", "HTTPS", "Example.COM", ""},
        {"https://user:pass@host.example:8443/a?b#c", "https", "host.example", "/a?b#c"},
        // The last '@' ends the user information: the host is what follows it.
        {"https://scdn.co@evil.example/x", "https", "evil.example", "/x"},
        {"https://[::1]:443/x", "https", "::1", "/x"},
        {"file:///tmp/cover.png", "file", "", "/tmp/cover.png"},
        {"data:image/png;base64,AAAA", "data", "", "image/png;base64,AAAA"},
    };
    for (const auto& item : cases) {
        const auto url = Url::parse(item.text);
        ASSERT_TRUE(url) << item.text;
        EXPECT_EQ(url->scheme, item.scheme) << item.text;
        EXPECT_EQ(url->host, item.host) << item.text;
        EXPECT_EQ(url->path, item.path) << item.text;
        EXPECT_EQ(url->text, item.text);
    }
}

TEST(Url, RefusesWhatIsNoAbsoluteAddress) {
    for (const char* text : {"", "no scheme", "/relative/path", ":nothing", "1http://x", "ht tp://x", "https://x y",
                             "https://host\n.example", "https://host:80a/", "https://[::1/"})
        EXPECT_FALSE(Url::parse(text)) << text;
}

}  // namespace
}  // namespace vorlith::platform
