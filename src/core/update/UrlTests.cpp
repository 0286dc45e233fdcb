#include "core/update/Url.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

TEST(Url, ReadsSchemeAndHost) {
    struct Case {
        std::string_view text;
        std::string_view scheme;
        std::string_view host;
    };
    const Case cases[] = {
        {"https://example.com", "https", "example.com"},
        {"HTTPS://Example.COM/Path?q=1#f", "https", "example.com"},
        {"https://user:pass@example.com:8443/x", "https", "example.com"},
        {"https://example.com:/x", "https", "example.com"},
        {"https://ex%61mple.com/", "https", "example.com"},
        {"https://[::1]:443/", "https", "[::1]"},
        {"file:///etc/hosts", "file", ""},
        {"https://example.com/a%20b?x=%2F&y=a:b@c/?d", "https", "example.com"},
    };
    for (const auto& [text, scheme, host] : cases) {
        const auto url = Url::parse(text);
        ASSERT_TRUE(url.has_value()) << text;
        EXPECT_EQ(url->scheme(), scheme) << text;
        EXPECT_EQ(url->host(), host) << text;
        EXPECT_EQ(url->text(), text);
    }
}

TEST(Url, RefusesTextThatParsersCouldReadDifferently) {
    const std::string_view refused[] = {
        "example.com/path",                  // relative
        "https:example.com",                 // no authority
        "://example.com",                    // no scheme
        "1https://example.com",              // scheme must start with a letter
        "https://a@b@example.com/",          // two user parts
        "https://example.com\\@evil.com/",   // backslash
        "https://exa mple.com/",             // space
        "https://example.com/a b",           // space in the path
        "https://evil.com%00.example.com/",  // decoded NUL in the host
        "https://evil.com%2F.example.com/",  // decoded "/" in the host
        "https://example.com%/",             // broken escape
        "https://example.com%4/",            // short escape
        "https://example.com:99999/",        // port out of range
        "https://example.com:4a3/",          // port not decimal
        "https://[::1/",                     // unclosed literal
        "https://\xC3\xA9xample.com/",       // non-ASCII
        "https://example.com/#a#b",          // second "#"
        "https://example.com/<script>",      // angle brackets
    };
    for (const auto text : refused) EXPECT_FALSE(Url::parse(text).has_value()) << text;
}

}  // namespace
}  // namespace vorlith
