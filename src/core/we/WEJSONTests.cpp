/*
 * Checks the reader through its public entry point, WEJSON::object, in both modes: what is
 * accepted, what is refused and which values come out. Tables of short inputs cover the grammar,
 * while separate tests cover exact integers, the depth cap and the byte overload. Where the thread
 * matters, parseCounting() compares the worker counter before and after a call, and a direct
 * WEJSONParser::parse supplies the expected result.
 */
#include "core/we/WEJSON.h"

#include "core/we/WEJSONParser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlith {
namespace {

using nlohmann::json;
using Options = WEJSON::Options;

// Builds the long bracket runs; a count of 0 gives an empty string.
std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Parses and reports whether a worker thread was used.
struct Outcome {
    std::optional<json> value;
    bool onWorker;
};

// The counter covers the whole program, so the answer holds only while no other thread is parsing
// between the two readings.
Outcome parseCounting(std::string_view text, Options options = Options::none) {
    const std::uint64_t before = WEJSONParser::workerParseCount();
    auto value = WEJSON::object(text, options);
    return {std::move(value), WEJSONParser::workerParseCount() != before};
}

TEST(WEJSON, AcceptsDocumentsInBothModes) {
    struct Case {
        const char* text;
        const char* expected;  // as strict JSON
    };
    // These inputs are plain JSON and must give the same tree in both modes. The last row pins
    // down that a repeated name keeps its later value.
    const Case cases[] = {
        {R"({"a": 1, "b": [true, false, null], "c": "x"})", R"({"a":1,"b":[true,false,null],"c":"x"})"},
        {"[]", "[]"},
        {" \t\r\n{ } ", "{}"},
        {R"(["\u00e9\ud83d\ude00\n\/"])", "[\"é😀\\n/\"]"},
        {"[-0.5e1, 1E+2, 0, -12]", "[-5.0,100.0,0,-12]"},
        {R"({"a": 1, "a": 2})", R"({"a":2})"},
    };
    for (const auto& testCase : cases) {
        for (const Options options : {Options::none, Options::json5}) {
            const auto value = WEJSON::object(std::string_view(testCase.text), options);
            ASSERT_TRUE(value.has_value()) << testCase.text;
            // The library's own parser supplies the expected tree. Its equality compares integers
            // and doubles by value, so the kind of a number is left to
            // KeepsBooleansApartAndIntegersExact.
            EXPECT_EQ(*value, json::parse(testCase.expected)) << testCase.text;
        }
    }
}

TEST(WEJSON, RefusesWhatEachModeDoesNotAllow) {
    struct Case {
        const char* text;
        bool json5Accepts;
    };
    // Strict mode must refuse every row; the flag says whether JSON5 takes it. Rows marked false
    // in spite of JSON5's looser rules, such as "[01]" or "[1,,2]", mark where that looseness
    // ends.
    const Case cases[] = {
        {"", false},
        {"   ", false},
        {"1", false},  // a top-level scalar
        {"\"text\"", false},
        {"true", false},
        {"{", false},
        {"[1,]]", false},
        {"[1 2]", false},
        {"{\"a\" 1}", false},
        {"[01]", false},  // leading zeros, in JSON5 as well
        {"[-007]", false},
        {"[00.5]", false},
        {"[\"\\ud800\"]", false},   // lone surrogate
        {"[\"a\nb\"]", false},      // raw line break in a string
        {"[\"\xC3\x28\"]", false},  // invalid UTF-8
        {"[1e400]", false},         // beyond every double
        {"[.]", false},
        {"[1] x", false},
        {"/* c */ [1]", true},
        {"[1, // c\n 2]", true},
        {"[1, 2,]", true},
        {"{a: 1, $b_2: 2,}", true},
        {"{'a': 'b'}", true},
        {"[0x1F, +1, .5, 5., Infinity, -Infinity, NaN]", true},
        {"[\"a\\\nb\"]", true},  // line continuation
        {"[\"\\x41\\v\"]", true},
        {"[\"\\'\"]", true},
        {"\xC2\xA0[1]", true},  // a no-break space counts as white space
        {"/* unterminated [1]", false},
        {"[1 / 2]", false},
        {"{,}", false},
        {"[,]", false},
        {"[1,,2]", false},
    };
    for (const auto& testCase : cases) {
        EXPECT_FALSE(WEJSON::object(std::string_view(testCase.text), Options::none).has_value()) << testCase.text;
        EXPECT_EQ(WEJSON::object(std::string_view(testCase.text), Options::json5).has_value(), testCase.json5Accepts)
            << testCase.text;
    }
}

TEST(WEJSON, Json5ValuesAreRead) {
    const auto value =
        WEJSON::object(std::string_view("{unquoted: 'single \"q\"', hex: 0x10, neg: -0xA, lead: .25, trail: 3., "
                                        "plus: +2, inf: Infinity, nan: NaN, s: 'a\\x41\\u0042', trailing: [1,],}"),
                       Options::json5);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ((*value)["unquoted"], "single \"q\"");
    EXPECT_EQ((*value)["hex"], 16);
    // Takes the hexadecimal path with a sign: the magnitude 10 is read unsigned and then negated.
    EXPECT_EQ((*value)["neg"], -10);
    EXPECT_DOUBLE_EQ((*value)["lead"].get<double>(), 0.25);
    EXPECT_DOUBLE_EQ((*value)["trail"].get<double>(), 3.0);
    EXPECT_EQ((*value)["plus"], 2);
    EXPECT_TRUE(std::isinf((*value)["inf"].get<double>()));
    EXPECT_TRUE(std::isnan((*value)["nan"].get<double>()));
    EXPECT_EQ((*value)["s"], "aAB");
    // The comma before the bracket must not add an element, so the array holds just the 1.
    EXPECT_EQ((*value)["trailing"], json::array({1}));
}

TEST(WEJSON, KeepsBooleansApartAndIntegersExact) {
    // The large values sit at the edges of 64 bits: 18446744073709551615 is the largest unsigned
    // value and -9223372036854775808 the smallest signed one.
    const auto value = WEJSON::object(std::string_view(
        R"([true, 1, 0, false, 18446744073709551615, 12345678901234567890, -9223372036854775808, 1.0, 1e-400])"));
    ASSERT_TRUE(value.has_value());
    const json& array = *value;
    EXPECT_TRUE(array[0].is_boolean());
    EXPECT_TRUE(array[1].is_number_integer());
    EXPECT_FALSE(array[1].is_boolean());
    EXPECT_TRUE(array[3].is_boolean());
    EXPECT_EQ(array[4].get<std::uint64_t>(), 18446744073709551615ULL);
    // Above the signed maximum, so it has to be kept as unsigned. A double could not hold all 20
    // digits, and the dump would show it.
    EXPECT_EQ(array[5].dump(), "12345678901234567890");
    EXPECT_EQ(array[6].get<std::int64_t>(), INT64_MIN);
    // The decimal point alone makes this a floating-point value, although 1.0 is a whole number.
    EXPECT_TRUE(array[7].is_number_float());
    EXPECT_EQ(array[8].get<double>(), 0.0);  // an underflow reads as zero
}

TEST(WEJSON, ChoosesTheWorkerByCountingOpeningBrackets) {
    struct Case {
        std::string text;
        bool onWorker;
    };
    // The rows with 32 and 33 brackets pin the threshold: 32 opening brackets stay on the calling
    // thread, one more moves to the worker.
    const Case cases[] = {
        {"", false},
        {repeat("[", 32) + repeat("]", 32), false},
        {repeat("[", 33) + repeat("]", 33), true},
        // Brackets inside strings count; closing ones never do.
        {"{\"a\": \"" + repeat("[", 40) + "\"}", true},
        {repeat("}", 40), false},
        // Invalid input on the worker still returns.
        {repeat("{", 40), true},
    };
    for (const auto& testCase : cases) {
        const Outcome outcome = parseCounting(testCase.text);
        EXPECT_EQ(outcome.onWorker, testCase.onWorker) << testCase.text;
        // The choice of thread must not change the result. For invalid rows both sides are empty
        // and compare equal.
        EXPECT_EQ(outcome.value, WEJSONParser::parse(testCase.text, Options::none)) << testCase.text;
    }
    // The 40 brackets were counted although they are only text, and they must still come back
    // unchanged as the string's value.
    const Outcome stringOfBrackets = parseCounting("{\"a\": \"" + repeat("[", 40) + "\"}");
    ASSERT_TRUE(stringOfBrackets.value.has_value());
    EXPECT_EQ((*stringOfBrackets.value)["a"], repeat("[", 40));
}

TEST(WEJSON, ParsesDeepDocumentsAndRefusesEndlessOnes) {
    constexpr std::size_t depth = 5000;
    const Outcome deep = parseCounting(repeat("[", depth) + "7" + repeat("]", depth));
    EXPECT_TRUE(deep.onWorker);
    ASSERT_TRUE(deep.value.has_value());
    // Points into deep.value, which has to stay alive during the walk. The loop uses no stack per
    // level, whereas comparing two such trees with == would recurse 5000 deep.
    const json* level = &*deep.value;
    std::size_t levels = 0;
    while (level->is_array()) {
        // Stops the test before the index below could reach into an empty array.
        ASSERT_EQ(level->size(), 1u);
        level = &(*level)[0];
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(*level, 7);

    // Objects take another route than arrays, through memberName() and a keyed slot, so they get a
    // deep document of their own.
    const std::string objects = repeat("{\"k\":", depth) + "1" + repeat("}", depth);
    EXPECT_TRUE(WEJSON::object(objects, Options::json5).has_value());

    // Beyond the depth cap, and a 2 MB run of brackets, give nothing without crashing.
    const std::size_t tooDeep = WEJSONParser::maxDepth + 1;
    // The brackets balance, so depth is the only reason for refusal.
    EXPECT_FALSE(WEJSON::object(repeat("[", tooDeep) + repeat("]", tooDeep)).has_value());
    // Never closed, but refused as soon as the cap is passed, long before the end of the run.
    EXPECT_FALSE(WEJSON::object(repeat("[", 2'000'000)).has_value());
    EXPECT_FALSE(WEJSON::object(repeat("[", 2'000'000), Options::json5).has_value());
}

TEST(WEJSON, ReadsBytesLikeText) {
    const std::string text = "{\"a\": [1, 2]}";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(WEJSON::object(std::span<const std::uint8_t>(bytes)), WEJSON::object(std::string_view(text)));
}

}  // namespace
}  // namespace vorlith
