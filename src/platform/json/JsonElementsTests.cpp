/*
 * Checks that a root array is read one element at a time, that the element count reaches its
 * callback, and that malformed input and failing visitors end in the right error. The read helper
 * runs forEachJsonElement over a text and records what both callbacks receive, so a test can
 * compare that with an expected list. Tests that need an element's contents, or how far a read
 * got, pass their own lambdas.
 */
#include "platform/json/JsonElements.h"

#include "platform/json/Json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform {
namespace {

using ::testing::HasSubstr;

// The span borrows the text's memory, so the text has to outlive the read; the literals and the
// named string used here do.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Read {
    std::vector<std::size_t> counts;
    // Each element as path=type.
    std::vector<std::string> elements;
};

Read read(std::string_view text) {
    Read result;
    forEachJsonElement(
        bytesOf(text), [&](std::size_t count) { result.counts.push_back(count); },
        [&](const JsonValue& element) { result.elements.push_back(element.path() + "=" + element.typeName()); });
    return result;
}

TEST(JsonElementsTest, HandsOutEachElementInOrderWithItsPathAfterTheCount) {
    struct Case {
        const char* document;
        std::size_t count;
        std::vector<std::string> elements;
    };
    // The last row puts commas inside nested containers and a string, and a bracket after an
    // escaped quote, so counting bare commas would give more than the 5 elements.
    const Case cases[] = {
        {"[]", 0, {}},
        {" [ \n ] ", 0, {}},
        {"[1]", 1, {"$[0]=a number"}},
        {R"([{"a":[1,2,{"b":"x,y"}]}, [3, 4], "s\",]", null, true])",
         5,
         {"$[0]=an object", "$[1]=an array", "$[2]=a string", "$[3]=null", "$[4]=a Boolean"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.document);
        const Read result = read(testCase.document);
        // Comparing with a one-entry vector also checks that count ran exactly once, even for an
        // empty array.
        EXPECT_EQ(result.counts, std::vector<std::size_t>{testCase.count});
        EXPECT_EQ(result.elements, testCase.elements);
    }
}

// An element's members are whole when it is handed out, and a mapping reads them as from a
// document.
TEST(JsonElementsTest, AnElementIsWholeWhenHandedOut) {
    std::vector<std::string> names;
    forEachJsonElement(
        bytesOf(R"([{"name":"one","tags":["a","b"]},{"name":"two","tags":[]}])"), [](std::size_t) {},
        [&](const JsonValue& element) {
            names.push_back(element.string("name") + "/" + std::to_string(element["tags"].size()));
        });
    EXPECT_EQ(names, (std::vector<std::string>{"one/2", "two/0"}));
}

TEST(JsonElementsTest, RefusesWhatIsNoArrayOfWellFormedJson) {
    struct Case {
        const char* document;
        const char* message;
    };
    // The column is that of the character that cannot stand there: in [1,] the closing bracket is
    // the 4th character, in [1] [2] the second array starts at the 5th.
    const Case cases[] = {
        {R"({"a":1})", "$: expected an array, found an object"},
        {R"("text")", "$: expected an array, found a string"},
        {"3", "$: expected an array, found a number"},
        {"[1,]", "line 1, column 4"},
        {"[1] [2]", "line 1, column 5"},
        {"[\n{\"a\":}]", "line 2, column 6"},
        {"", "line 1, column 1"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.document);
        try {
            (void)read(testCase.document);
            ADD_FAILURE() << "read without error";
        } catch (const JsonError& error) {
            EXPECT_THAT(error.what(), HasSubstr(testCase.message));
        }
    }
    // Nesting is refused before any element is handed out.
    const std::string deep = "[" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth + 1, ']');
    // The text is balanced at kMaxJsonDepth + 1 levels, so depth alone is at fault.
    std::size_t visited = 0;
    EXPECT_THROW(forEachJsonElement(
                     bytesOf(deep), [](std::size_t) {}, [&](const JsonValue&) { ++visited; }),
                 JsonError);
    EXPECT_EQ(visited, 0u);
}

// A mapping that refuses an element stops the read with its own error.
TEST(JsonElementsTest, WhatTheVisitThrowsPassesThrough) {
    std::size_t visited = 0;
    try {
        forEachJsonElement(
            bytesOf(R"([{"id":1},{"id":"x"},{"id":3}])"), [](std::size_t) {},
            [&](const JsonValue& element) {
                // Counted before the read that throws, so the refused second element is included
                // and the total is 2; the third is not reached.
                ++visited;
                (void)element["id"].asInt();
            });
        ADD_FAILURE() << "read without error";
    } catch (const JsonError& error) {
        EXPECT_STREQ(error.what(), "$[1].id: expected an integer, found a string");
    }
    EXPECT_EQ(visited, 2u);
}

}  // namespace
}  // namespace vorlith::platform
