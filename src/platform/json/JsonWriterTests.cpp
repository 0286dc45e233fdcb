/*
 * Compares the writer's text character by character with the expected pretty and compact forms,
 * then feeds it back through JsonDocument to check that nothing is lost. sampleTree supplies the
 * tree shared by the exact-text test and the round trip, so a change to it must be carried into
 * the expected string. The remaining tests cover what the writer refuses and check that its depth
 * limit agrees with the reader's.
 */
#include "platform/json/JsonWriter.h"

#include "platform/json/Json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace vorlith::platform {
namespace {

using ::testing::HasSubstr;

nlohmann::json sampleTree() {
    nlohmann::json tree = nlohmann::json::object();
    tree["title"] = "Lake \xC3\xA9t\xC3\xA9 / \xF0\x9F\x8C\x8A";  // "Lake été / 🌊"
    tree["escapes"] = "quote\" backslash\\ \b\f\n\r\t \x01\x1f \x7f";
    // Mixes integers and reals. 1.0 is written as 1 under the default options, and the two limits
    // check that neither end of the 64-bit ranges passes through a double.
    tree["numbers"] = nlohmann::json::array({0, -7, 0.5, 1.0, 1e300, 0.1, std::numeric_limits<std::int64_t>::min(),
                                             std::numeric_limits<std::uint64_t>::max()});
    tree["nested"] = {{"on", true}, {"off", false}, {"nothing", nullptr}, {"list", nlohmann::json::array({1, {2}})}};
    tree["emptyObject"] = nlohmann::json::object();
    tree["emptyArray"] = nlohmann::json::array();
    // Sorted by bytes: upper case before '_' before lower case before anything non-ASCII.
    tree["\xC3\xA9"] = 1;
    // Added late although it comes first in the output, so insertion order cannot pass for sorted
    // order.
    tree["Z"] = 2;
    tree["_"] = 3;
    return tree;
}

TEST(JsonWriterTest, WritesTheStoresPrettyForm) {
    const std::string expected =
        "{\n"
        "  \"Z\" : 2,\n"
        "  \"_\" : 3,\n"
        "  \"emptyArray\" : [],\n"
        "  \"emptyObject\" : {},\n"
        "  \"escapes\" : \"quote\\\" backslash\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f \x7f\",\n"
        "  \"nested\" : {\n"
        "    \"list\" : [\n"
        "      1,\n"
        "      [\n"
        "        2\n"
        "      ]\n"
        "    ],\n"
        "    \"nothing\" : null,\n"
        "    \"off\" : false,\n"
        "    \"on\" : true\n"
        "  },\n"
        "  \"numbers\" : [\n"
        "    0,\n"
        "    -7,\n"
        "    0.5,\n"
        "    1,\n"
        "    1e+300,\n"
        "    0.1,\n"
        "    -9223372036854775808,\n"
        "    18446744073709551615\n"
        "  ],\n"
        "  \"title\" : \"Lake \xC3\xA9t\xC3\xA9 \\/ \xF0\x9F\x8C\x8A\",\n"
        "  \"\xC3\xA9\" : 1\n"
        "}";
    EXPECT_EQ(writeJson(sampleTree()), expected);
}

TEST(JsonWriterTest, WritesTheCompactForm) {
    // nlohmann reads a brace list as an object when its entries are pairs starting with a string,
    // and otherwise as an array: b holds an array, a an object.
    const nlohmann::json tree = {{"b", {1, 2}}, {"a", {{"url", "file:///x"}}}, {"e", nlohmann::json::object()}};
    EXPECT_EQ(writeJson(tree, {.pretty = false}), R"({"a":{"url":"file:\/\/\/x"},"b":[1,2],"e":{}})");
}

TEST(JsonWriterTest, WritesScalarsAtTheTop) {
    EXPECT_EQ(writeJson(nlohmann::json(2.5)), "2.5");
    EXPECT_EQ(writeJson(nlohmann::json("a/b")), "\"a\\/b\"");
    EXPECT_EQ(writeJson(nlohmann::json(nullptr)), "null");
    EXPECT_EQ(writeJson(nlohmann::json::array()), "[]");
}

TEST(JsonWriterTest, WhatItWritesReadsBackTheSame) {
    const nlohmann::json tree = sampleTree();
    for (const bool pretty : {true, false}) {
        SCOPED_TRACE(pretty ? "pretty" : "compact");
        const auto document = JsonDocument::parse(writeJson(tree, {.pretty = pretty}));
        // 1.0 comes back as the integer 1, yet the trees are equal because nlohmann compares
        // numbers of different kinds by value.
        EXPECT_EQ(document.tree(), tree);
    }
    // Shortest round-trip reals come back bit for bit.
    for (const double value : {0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, -2.5e-8, 123456789.125}) {
        const auto document = JsonDocument::parse(writeJson(nlohmann::json::array({value})));
        EXPECT_EQ(document.root().at(0).asDouble(), value);
    }
}

TEST(JsonWriterTest, RefusesWhatJsonCannotHold) {
    for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW((void)writeJson(nlohmann::json{{"volume", value}}), JsonEncodeError);
    }
    try {
        (void)writeJson(nlohmann::json::array({"ok", "bad \xC3"}));
        FAIL() << "wrote invalid UTF-8";
    } catch (const JsonEncodeError& error) {
        EXPECT_THAT(error.what(), HasSubstr("not valid UTF-8"));
    }
    // nlohmann can hold raw bytes as a value of their own kind, for which JSON has no notation.
    EXPECT_THROW((void)writeJson(nlohmann::json::binary({1, 2})), JsonEncodeError);
}

TEST(JsonWriterTest, WritesNoDeeperThanTheReaderAccepts) {
    const auto nested = [](int depth) {
        nlohmann::json tree = nlohmann::json::array();
        // The tree starts as one empty array and gains a level per pass, so depth - 1 passes give
        // the requested depth.
        for (int level = 1; level < depth; ++level) {
            nlohmann::json outer = nlohmann::json::array();
            outer.push_back(std::move(tree));
            tree = std::move(outer);
        }
        return tree;
    };
    // The two limits must meet: at 256 levels the writer succeeds and the reader accepts the
    // result, and one more level is refused on writing. Raising only the writer's limit would
    // allow files that cannot be read back.
    const std::string deepest = writeJson(nested(kMaxJsonDepth), {.pretty = false});
    EXPECT_NO_THROW((void)JsonDocument::parse(deepest));
    EXPECT_THROW((void)writeJson(nested(kMaxJsonDepth + 1)), JsonEncodeError);
}

}  // namespace
}  // namespace vorlith::platform
