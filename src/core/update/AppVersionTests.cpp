#include "core/update/AppVersion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vorlith {
namespace {

TEST(AppVersion, ReadsComponentsAndPrintsAtLeastTwo) {
    struct Case {
        std::string text;
        std::vector<std::int64_t> components;
        std::string description;
    };
    const Case cases[] = {
        {" v2.0.1\n", {2, 0, 1}, "2.0.1"},
        {"V3", {3}, "3.0"},
        {"v1.4", {1, 4}, "1.4"},
        {"1.2.3.4", {1, 2, 3, 4}, "1.2.3.4"},
        {"007.010", {7, 10}, "7.10"},
        {"\t\r\n 0 \u00A0\u3000", {0}, "0.0"},  // Unicode spaces are trimmed as well
        {"9223372036854775807", {9223372036854775807}, "9223372036854775807.0"},
        // Twenty digits whose value fits: leading zeros are allowed at any length.
        {"00000000000000000001.2", {1, 2}, "1.2"},
    };
    for (const auto& [text, components, description] : cases) {
        const auto version = AppVersion::parse(text);
        ASSERT_TRUE(version.has_value()) << text;
        EXPECT_EQ(version->components(), components) << text;
        EXPECT_EQ(version->description(), description) << text;
    }
}

TEST(AppVersion, RefusesWhatIsNotDottedDigits) {
    const std::string refused[] = {
        "vv3",
        "v",
        "",
        "   ",
        "1.",
        ".1",
        "1..2",
        "1.2-beta",
        "1.2 3",
        "+1",
        "-1",
        "1.x",
        "9223372036854775808",   // one past the largest signed 64-bit value
        "10000000000000000000",  // twenty digits without leading zeros
        "\u0661.2",              // Arabic-Indic digit one
        "１.2",                  // full-width digit one
        "1.2\u200B",             // zero-width space is not white space
        "v 1",
        "1 .2",
        std::string("1\0.2", 4),
    };
    for (const auto& text : refused) EXPECT_FALSE(AppVersion::parse(text).has_value()) << text;
}

TEST(AppVersion, ComparesAsIfPaddedWithZeros) {
    const auto version = [](std::string_view text) { return *AppVersion::parse(text); };
    EXPECT_EQ(version("1.2"), version("1.2.0"));
    EXPECT_EQ(version("1.2"), version("1.2.0.0"));
    EXPECT_GT(version("1.2.1"), version("1.2"));
    EXPECT_FALSE(version("1.0.0") < version("1"));
    EXPECT_GT(version("1.10"), version("1.9"));
    EXPECT_GT(version("2"), version("1.99.99"));
    EXPECT_LT(version("1.2.0.0.1"), version("1.2.1"));
    EXPECT_NE(version("1.0.1"), version("1"));

    // A strict weak order over a shuffled list sorts the same way every time.
    std::vector<AppVersion> versions = {version("2"),   version("1.10"), version("1.9.9"),
                                        version("0.1"), version("1.9"),  version("10")};
    std::ranges::sort(versions);
    std::vector<std::string> printed;
    for (const auto& each : versions) printed.push_back(each.description());
    EXPECT_EQ(printed, (std::vector<std::string>{"0.1", "1.9", "1.9.9", "1.10", "2.0", "10.0"}));
}

}  // namespace
}  // namespace vorlith
