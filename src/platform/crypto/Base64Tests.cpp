#include "platform/crypto/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlith::platform {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, RoundTripsTheRfcVectors) {
    struct Case {
        std::string_view plain;
        std::string_view encoded;
    };
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(encodeBase64(bytesOf(plain)), encoded) << plain;
        EXPECT_EQ(decodeBase64(encoded), bytesOf(plain)) << encoded;
    }
}

TEST(Base64, UsesTheStandardAlphabetForEveryByte) {
    std::vector<std::uint8_t> all(256);
    for (std::size_t index = 0; index < all.size(); ++index) all[index] = static_cast<std::uint8_t>(index);
    const std::string text = encodeBase64(all);
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    EXPECT_EQ(decodeBase64(text), all);
}

TEST(Base64, RefusesEverythingButStrictPaddedText) {
    const std::string_view refused[] = {
        "Zm9vYg==\n",  // trailing line break
        "Zm9v\nYmFy",  // line break inside
        " Zm9v",       // leading space
        "Zm9vYg",      // padding left out
        "Zm9vYg=",     // padding cut short
        "Zm9vY===",    // three padding characters
        "Zm=vYmFy",    // padding in the middle
        "====",        // padding only
        "Zm9v-_Fy",    // URL-safe alphabet
        "Zm9v*mFy",    // not base64 at all
        "Zh==",        // leftover bits set: only "Zg==" encodes "f"
        "Zm9=",        // leftover bits set in a one-pad group
        std::string_view("Zm\0v", 4),
    };
    for (const std::string_view text : refused) EXPECT_FALSE(decodeBase64(text).has_value()) << text;
}

}  // namespace
}  // namespace vorlith::platform
