/*
 * Pins down how JSON text is parsed and how values are then read out of the tree with strict type
 * checks. The value tests parse a small document, keep it alive in a local and read through its
 * root, comparing values, paths or whole error descriptions. The document tests go through
 * expectParseError, or catch the error themselves, to check the depth limit, UTF-8 validation and
 * the reported line and column. Because descriptions are compared as text, a change to the wording
 * or path format of JsonError shows up here.
 */
#include "platform/json/Json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <string>

namespace vorlith::platform {
namespace {

using ::testing::HasSubstr;

// Parses `text` and expects a JsonError whose description contains `fragment`.
void expectParseError(std::string_view text, const std::string& fragment) {
    // An exception of another type is not caught here, so it leaves the helper and fails the
    // calling test.
    try {
        (void)JsonDocument::parse(text);
        ADD_FAILURE() << "parsed without error";
    } catch (const JsonError& error) {
        EXPECT_THAT(error.what(), HasSubstr(fragment));
    }
}

// One row of the mismatch table: document is parsed, read is run on its root, and the JsonError it
// must throw is compared with message. The name only labels a failure.
struct MismatchCase {
    const char* name;
    const char* document;
    std::function<void(const JsonValue&)> read;
    const char* message;  // the whole description
};

TEST(JsonValueTest, MismatchesNameThePathAndWhatWasFound) {
    // The range rows sit one step outside the limits: 2147483648 is the int maximum plus one, and
    // -2147483649 the minimum minus one. The 2^63 row matters because the int64 maximum is not
    // representable as a double and rounds up to 2^63, so comparing a real with the converted
    // maximum by <= would let it through. Found reals appear in their shortest text, which is why
    // 3e9 is reported as 3e+09 while 2^63 is spelled out in digits.
    const MismatchCase cases[] = {
        {"Boolean as number", R"({"volume": true})", [](const JsonValue& v) { (void)v.number("volume"); },
         "$.volume: expected a number, found a Boolean"},
        {"number as Boolean", R"({"muted": 0})", [](const JsonValue& v) { (void)v.boolean("muted"); },
         "$.muted: expected a Boolean, found a number"},
        {"string as number", R"({"volume": "1"})", [](const JsonValue& v) { (void)v.number("volume"); },
         "$.volume: expected a number, found a string"},
        {"fraction as integer", R"({"count": 1.5})", [](const JsonValue& v) { (void)v.integer("count"); },
         "$.count: expected an integer, found 1.5"},
        {"fraction as 64-bit integer", R"({"count": -0.25})", [](const JsonValue& v) { (void)v.int64("count"); },
         "$.count: expected an integer, found -0.25"},
        {"Boolean as integer", R"({"count": false})", [](const JsonValue& v) { (void)v.integer("count"); },
         "$.count: expected an integer, found a Boolean"},
        {"above int", R"({"count": 2147483648})", [](const JsonValue& v) { (void)v.integer("count"); },
         "$.count: expected an integer between -2147483648 and 2147483647, found 2147483648"},
        {"below int", R"({"count": -2147483649})", [](const JsonValue& v) { (void)v.integer("count"); },
         "$.count: expected an integer between -2147483648 and 2147483647, found -2147483649"},
        {"real above int", R"({"count": 3e9})", [](const JsonValue& v) { (void)v.integer("count"); },
         "$.count: expected an integer between -2147483648 and 2147483647, found 3e+09"},
        {"unsigned above int64", R"({"size": 9223372036854775808})", [](const JsonValue& v) { (void)v.int64("size"); },
         "$.size: expected an integer between -9223372036854775808 and 9223372036854775807, found "
         "9223372036854775808"},
        {"huge real as int64", R"({"size": 1e300})", [](const JsonValue& v) { (void)v.int64("size"); },
         "$.size: expected an integer between -9223372036854775808 and 9223372036854775807, found 1e+300"},
        {"2^63 as real", R"({"size": 9223372036854775808.0})", [](const JsonValue& v) { (void)v.int64("size"); },
         "$.size: expected an integer between -9223372036854775808 and 9223372036854775807, found "
         "9223372036854775808"},
        {"null as string", R"({"name": null})", [](const JsonValue& v) { (void)v.string("name"); },
         "$.name: expected a string, found null"},
        {"null for an optional", R"({"name": null})", [](const JsonValue& v) { (void)v.optionalString("name"); },
         "$.name: expected a string, found null"},
        {"wrong type for an optional", R"({"rate": "fast"})",
         [](const JsonValue& v) { (void)v.optionalNumber("rate"); }, "$.rate: expected a number, found a string"},
        {"missing key", R"({"nam": "x"})", [](const JsonValue& v) { (void)v.string("name"); },
         "$: missing key \"name\""},
        {"missing key deep", R"({"items": [{}, {}, {}, {"id": 1}]})",
         [](const JsonValue& v) { (void)v["items"].at(3).string("addedAt"); }, "$.items[3]: missing key \"addedAt\""},
        {"wrong type deep", R"({"items": [{"addedAt": 5}]})",
         [](const JsonValue& v) { (void)v["items"].elements()[0].string("addedAt"); },
         "$.items[0].addedAt: expected a string, found a number"},
        {"key that is no identifier", R"({"odd key": {"2x": []}})",
         [](const JsonValue& v) { (void)v["odd key"]["2x"].asString(); },
         "$[\"odd key\"][\"2x\"]: expected a string, found an array"},
        {"key with quote", R"({"say \"hi\"": 1})", [](const JsonValue& v) { (void)v["say \"hi\""].asBool(); },
         "$[\"say \\\"hi\\\"\"]: expected a Boolean, found a number"},
        {"key of an array", R"([1])", [](const JsonValue& v) { (void)v.find("a"); },
         "$: expected an object, found an array"},
        {"elements of an object", R"({"list": {}})", [](const JsonValue& v) { (void)v["list"].elements(); },
         "$.list: expected an array, found an object"},
        {"index past the end", R"({"pair": [1, 2]})", [](const JsonValue& v) { (void)v["pair"].at(2); },
         "$.pair: expected an element at index 2, found 2 elements"},
        {"size of a scalar", R"("text")", [](const JsonValue& v) { (void)v.size(); },
         "$: expected an array or an object, found a string"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Kept in a local because JsonValue holds a bare pointer into the document's tree; the
        // document has to live until the read is over. Parsing stays outside the try, so a row
        // whose document does not parse cannot pass as a mismatch.
        const auto document = JsonDocument::parse(testCase.document);
        try {
            testCase.read(document.root());
            ADD_FAILURE() << "read without error";
        } catch (const JsonError& error) {
            // The whole description is compared, so a wrong path fails as surely as a wrong type
            // name.
            EXPECT_STREQ(error.what(), testCase.message);
        }
    }
}

TEST(JsonValueTest, IntegersAcceptIntegralValuesAtTheEdgesOfTheirRange) {
    // A real is accepted as an integer when it has no fraction and is in range: 1.0 reads as 1 and
    // -4e3 as -4000. The lower int64 limit is -2^63, a power of two that a double holds exactly,
    // so smallestReal is accepted although its positive counterpart is refused in the table above.
    const auto document = JsonDocument::parse(R"({
        "int64Max": 9223372036854775807, "int64Min": -9223372036854775808,
        "intMax": 2147483647, "intMin": -2147483648,
        "integralReal": 1.0, "negativeReal": -4e3, "zero": -0, "smallestReal": -9223372036854775808.0
    })");
    const auto root = document.root();
    EXPECT_EQ(root.int64("int64Max"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(root.int64("int64Min"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(root.integer("intMax"), std::numeric_limits<int>::max());
    EXPECT_EQ(root.integer("intMin"), std::numeric_limits<int>::min());
    EXPECT_EQ(root.integer("integralReal"), 1);
    EXPECT_EQ(root.int64("negativeReal"), -4000);
    EXPECT_EQ(root.integer("zero"), 0);
    EXPECT_EQ(root.int64("smallestReal"), std::numeric_limits<std::int64_t>::min());
    // Integers are numbers too.
    EXPECT_EQ(root.number("intMax"), 2147483647.0);
}

TEST(JsonValueTest, OptionalsAreEmptyOnlyWhenTheKeyIsAbsent) {
    const auto document = JsonDocument::parse(R"({"flag": false, "rate": 0.5, "count": 7, "name": ""})");
    const auto root = document.root();
    // An empty optional does not compare equal to false, so this tells a present false from an
    // absent key. The empty string below works the same way.
    EXPECT_EQ(root.optionalBoolean("flag"), false);
    EXPECT_EQ(root.optionalNumber("rate"), 0.5);
    // The same 7 is read at both integer widths; the width is chosen by the accessor, not stored
    // in the document.
    EXPECT_EQ(root.optionalInteger("count"), 7);
    EXPECT_EQ(root.optionalInt64("count"), 7);
    EXPECT_EQ(root.optionalString("name"), "");
    EXPECT_EQ(root.optionalBoolean("absent"), std::nullopt);
    EXPECT_EQ(root.optionalNumber("absent"), std::nullopt);
    EXPECT_EQ(root.optionalInteger("absent"), std::nullopt);
    EXPECT_EQ(root.optionalInt64("absent"), std::nullopt);
    EXPECT_EQ(root.optionalString("absent"), std::nullopt);
    EXPECT_TRUE(root.has("name"));
    EXPECT_FALSE(root.has("absent"));
}

TEST(JsonValueTest, KeysAMappingDoesNotAskForAreIgnored) {
    const auto document = JsonDocument::parse(R"({"name": "Lake", "futureField": {"x": [null]}, "b": 1, "B": 2})");
    const auto root = document.root();
    EXPECT_EQ(root.string("name"), "Lake");
    // The size counts the members nobody read as well: name, futureField, b and B make 4.
    EXPECT_EQ(root.size(), 4U);
    // Keys compare byte by byte, so B (0x42) comes before b (0x62), whatever their order in the
    // text.
    EXPECT_EQ(root.keys(), (std::vector<std::string>{"B", "b", "futureField", "name"}));
}

TEST(JsonValueTest, ChildrenCarryTheirPaths) {
    const auto document = JsonDocument::parse(R"({"items": [{"addedAt": "x"}], "a b": {"_c1": 1}})");
    const auto root = document.root();
    EXPECT_EQ(root.path(), "$");
    EXPECT_EQ(root["items"].at(0)["addedAt"].path(), "$.items[0].addedAt");
    // A key with a space is written in brackets and quotes, while _c1 counts as an identifier and
    // follows a dot. Both styles can occur in one path.
    EXPECT_EQ(root["a b"]["_c1"].path(), "$[\"a b\"]._c1");
    EXPECT_EQ(root["items"].elements().at(0).path(), "$.items[0]");
}

TEST(JsonDocumentTest, NestingIsCappedWithoutRecursion) {
    // Builds balanced, otherwise valid arrays, so the two calls below differ in depth alone: 256
    // levels pass and 257 are refused.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW((void)JsonDocument::parse(nested(kMaxJsonDepth)));
    expectParseError(nested(kMaxJsonDepth + 1), "nesting deeper than 256 levels");
    // Far beyond what a recursive parser or destructor would survive.
    expectParseError(std::string(1'000'000, '['), "line 1, column 257: nesting deeper");
    // Two opening braces in a row are already a syntax error, since a key must follow the first.
    // Expecting the nesting message means that the depth limit is reported ahead of that error.
    expectParseError(std::string(1'000'000, '{'), "nesting deeper");
    // Brackets inside strings are text, not nesting, even after escaped quotes.
    const std::string inString = "[\"\\\"" + std::string(1000, '[') + "\"]";
    // The escaped quote decodes to one character and the 1000 brackets follow it, giving 1001.
    // Taking that quote for the end of the string would turn the brackets into nesting far beyond
    // the limit.
    EXPECT_EQ(JsonDocument::parse(inString).root().at(0).asString().size(), 1001U);
}

TEST(JsonDocumentTest, InvalidUtf8IsRefused) {
    const char* const cases[] = {
        "\"\xFF\"",              // never valid in UTF-8
        "\"\xC0\xAF\"",          // overlong '/'
        "\"\xED\xA0\x80\"",      // an encoded surrogate
        "\"\xE2\x82\"",          // cut short
        "\"\x80\"",              // stray continuation byte
        "\"\xF4\x90\x80\x80\"",  // above U+10FFFF
        "\"\\uD800\"",           // an unpaired surrogate escape
        "\"\\uDC00\\uD800\"",    // a pair in the wrong order
        "[\xFF]",                // outside a string
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        expectParseError(text, "line 1, column");
    }
    // The valid counterpart: the escapes D83D and DE00 form a surrogate pair for the single code
    // point U+1F600, which becomes four UTF-8 bytes, while the raw two-byte character passes
    // through unchanged.
    EXPECT_EQ(JsonDocument::parse("\"\\uD83D\\uDE00 \xC3\xA9\"").root().asString(), "\xF0\x9F\x98\x80 \xC3\xA9");
}

TEST(JsonDocumentTest, SyntaxErrorsGiveLineAndColumn) {
    // Columns count from 1 within the line. After two spaces, the quoted key, the colon and a
    // space, tru fills columns 8 to 10, so the line break that cuts the literal short is column
    // 11.
    expectParseError("{\n  \"a\": tru\n}", "line 2, column 11: syntax error");
    expectParseError("[1, 2,]", "line 1, column 7:");
    expectParseError("{\"a\": 1} x", "line 1, column 10:");
    expectParseError("", "line 1, column 1:");
    // When the text ends too early, the position is one past its last character: three characters
    // give column 4, and the empty text above gives column 1.
    expectParseError("[1,", "line 1, column 4:");
    expectParseError("{\"a\" 1}", "line 1, column 6:");
    // 1e400 is well formed but beyond the largest double, about 1.8e308, so it is refused rather
    // than read as infinity.
    expectParseError("[1e400]", "number overflow");
    // The C++ literal puts a raw tab into the text; JSON requires control characters inside
    // strings to be escaped.
    expectParseError("[\"tab\there\"]", "line 1, column");
}

TEST(JsonDocumentTest, SyntaxErrorMessagesStayShortAndPrintable) {
    // The bracket and the quote take columns 1 and 2 and the letters columns 3 to 100002, which
    // puts the bad byte at column 100003.
    const std::string text = "[\"" + std::string(100'000, 'a') + "\xFF\"]";
    try {
        (void)JsonDocument::parse(text);
        FAIL() << "parsed without error";
    } catch (const JsonError& error) {
        const std::string message = error.what();
        // A description that quoted the text read so far would exceed 100000 characters, so this
        // bounds what may be echoed from the input.
        EXPECT_LT(message.size(), 300U);
        // The offending byte must not be copied raw, or the description itself would be invalid
        // UTF-8.
        EXPECT_EQ(message.find('\xFF'), std::string::npos);
        EXPECT_THAT(message, HasSubstr("line 1, column 100003"));
    }
}

TEST(JsonDocumentTest, ParsesFromBytesAndKeepsTheTree) {
    const std::string text = R"({"a": [1, 2.5, "x", null, true]})";
    // A container of std::uint8_t is needed to reach the span overload; the other tests here use
    // the text one.
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto document = JsonDocument::parse(std::span<const std::uint8_t>(bytes));
    // The tree now belongs to moved, so everything below reads through it and document is left
    // alone.
    const auto moved = std::move(document);
    // The library's own parser serves as the reference for the whole tree.
    EXPECT_EQ(moved.tree(), nlohmann::json::parse(text));
    // The view returned by root is a temporary, but list points into the tree owned by moved and
    // stays valid as long as that does.
    const auto list = moved.root()["a"];
    EXPECT_TRUE(list.isArray());
    EXPECT_TRUE(list.at(0).isNumber());
    EXPECT_TRUE(list.at(2).isString());
    EXPECT_TRUE(list.at(3).isNull());
    EXPECT_TRUE(list.at(4).isBool());
    EXPECT_TRUE(moved.root().isObject());
    EXPECT_EQ(list.at(3).typeName(), "null");
}

}  // namespace
}  // namespace vorlith::platform
