/*
 * Checks the property-list reader, both writers, the date conversion and the depth walk against
 * each other and against libplist. One set of sample values exists twice, as a libplist tree and
 * as an expected Value, so a mistake shared by our reader and writer still shows. The refusal
 * tests mostly compare the message of PropertyListError as well as its type, so input refused for
 * another reason fails them. Some inputs are assembled byte by byte, because their offsets,
 * references or depth have to be exact. The tests share no state, and the random one uses a fixed
 * seed.
 */
#include "platform/plist/PropertyList.h"

#include "platform/plist/BinaryPropertyListNesting.h"
#include "testing/PlistNode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vorlith::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Value = PropertyListValue;

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Fixtures are written by libplist itself, not by the code under test.
using LibplistNode = testing::PlistNode;

// Keys and values must match expectedEveryKind() entry by entry, so a change here needs the same
// change there. Setting or appending a node hands it to its parent, which is why only the root
// goes into the LibplistNode.
LibplistNode everyKindFixture() {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "text", plist_new_string("Grüße"));
    plist_dict_set_item(root, "count", plist_new_uint(42));
    // libplist gets the bit pattern of -7, which is 2^64 - 7 as unsigned; the reader is expected
    // to give back the signed number.
    plist_dict_set_item(root, "negative", plist_new_uint(static_cast<std::uint64_t>(-7)));
    plist_dict_set_item(root, "ratio", plist_new_real(0.25));
    plist_dict_set_item(root, "flag", plist_new_bool(1));
    // The length is passed separately because the data starts with a NUL byte.
    plist_dict_set_item(root, "bytes", plist_new_data("\x00\x01\x02", 3));
    // 100 seconds after the 2001 reference date, which expectedEveryKind() states as 100'000'000
    // microseconds.
    plist_dict_set_item(root, "when", plist_new_date(100, 0));
    plist_dict_set_item(root, "object", plist_new_uid(9));
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_string("a"));
    plist_array_append_item(list, plist_new_dict());
    plist_dict_set_item(root, "list", list);
    return LibplistNode(root);
}

Value expectedEveryKind() {
    return Value(Value::Dictionary{
        {"text", Value::ofString("Grüße")},
        {"count", Value::ofInteger(42)},
        {"negative", Value::ofInteger(-7)},
        {"ratio", Value::ofReal(0.25)},
        {"flag", Value::ofBoolean(true)},
        {"bytes", Value::ofData({0, 1, 2})},
        {"when", Value::ofDate({100'000'000})},
        {"object", Value::ofUid({9})},
        {"list", Value(Value::Array{Value::ofString("a"), Value(Value::Dictionary{})})},
    });
}

TEST(PropertyListTests, readsWhatLibplistWritesInBothFormats) {
    const LibplistNode fixture = everyKindFixture();
    EXPECT_EQ(readPropertyList(fixture.binary()), expectedEveryKind());
    // XML dates carry whole seconds and XML has no UID element of its own; both survive
    // here because the fixture's date is whole and libplist writes UIDs as a dictionary.
    const Value fromXml = readPropertyList(fixture.xml());
    // Must stop the test on failure, since the pointer is dereferenced below.
    ASSERT_NE(fromXml.dictionary(), nullptr);
    // Copies the map, because dictionary() points into a temporary that is gone after this
    // statement.
    Value::Dictionary expected = *expectedEveryKind().dictionary();
    Value::Dictionary actual = *fromXml.dictionary();
    // The UID is taken out of both sides, so this comparison says nothing about the form in which
    // XML brings it back.
    expected.erase("object");
    actual.erase("object");
    EXPECT_EQ(actual, expected);
}

TEST(PropertyListTests, binaryRoundTripKeepsEveryKindAndSignedExtremes) {
    Value::Dictionary dictionary = *expectedEveryKind().dictionary();
    dictionary.emplace("min", Value::ofInteger(std::numeric_limits<std::int64_t>::min()));
    dictionary.emplace("max", Value::ofInteger(std::numeric_limits<std::int64_t>::max()));
    // One day before the reference date: 86,400 seconds as negative microseconds.
    dictionary.emplace("before2001", Value::ofDate({-86'400'000'000}));
    dictionary.emplace("", Value::ofString(""));
    const Value value(dictionary);
    const auto bytes = writeBinaryPropertyList(value);
    // Guards the iterator arithmetic below, which needs at least eight bytes.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
    EXPECT_EQ(readPropertyList(bytes), value);

    const std::string xml = writeXmlPropertyList(value);
    EXPECT_THAT(xml, HasSubstr("<plist"));
    const Value fromXml = readPropertyList(bytesOf(xml));
    ASSERT_NE(fromXml.dictionary(), nullptr);
    // For XML only the smallest integer and the non-ASCII text are compared, not the whole tree as
    // for binary.
    EXPECT_EQ(fromXml.dictionary()->at("min"), value.dictionary()->at("min"));
    EXPECT_EQ(fromXml.dictionary()->at("text"), value.dictionary()->at("text"));
}

TEST(PropertyListTests, datesConvertAtTheReferenceEpoch) {
    const auto unixReference = std::chrono::system_clock::time_point(std::chrono::seconds(978'307'200));
    EXPECT_EQ(PlistDate::fromTimePoint(unixReference).microseconds, 0);
    // 1,500,000 microseconds are 1,500 milliseconds, so the fraction of a second has to survive
    // the conversion.
    EXPECT_EQ(PlistDate{1'500'000}.toTimePoint(), unixReference + std::chrono::milliseconds(1500));
}

TEST(PropertyListTests, refusesWhatItCannotRead) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    const auto binary = writeBinaryPropertyList(expectedEveryKind());
    std::vector<std::uint8_t> truncated(binary.begin(),
                                        binary.begin() + static_cast<std::ptrdiff_t>(binary.size() / 2));
    std::vector<std::uint8_t> badTrailer = binary;
    // The trailer is the last 32 bytes and keeps the offset size in its byte 6, hence size - 32 +
    // 6 = size - 26.
    badTrailer[badTrailer.size() - 26] = 0;  // offset size 0
    const std::string xml = writeXmlPropertyList(expectedEveryKind());
    const Case cases[] = {
        {"empty", {}, "empty"},
        {"text", bytesOf("hello, world"), "isn't a binary or XML property list"},
        {"signature only", bytesOf("bplist00"), "too short"},
        {"truncated binary", truncated, "not a binary property list"},
        {"bad trailer", badTrailer, "offset size 0"},
        {"truncated XML", bytesOf(xml.substr(0, xml.size() / 2)), "isn't a binary or XML property list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)readPropertyList(c.bytes);
            // Records a failure without throwing, so the remaining cases still run. An exception
            // of another type is not caught here and fails the test.
            ADD_FAILURE() << "read succeeded";
        } catch (const PropertyListError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }
    }
}

// The depth counts the root: 1 gives a single empty array, and 256 gives 256 arrays, exactly the
// limit. The inner pointer owns nothing, as each child belongs to the array it was appended to.
LibplistNode nestedArrays(int depth) {
    plist_t root = plist_new_array();
    plist_t inner = root;
    for (int level = 1; level < depth; ++level) {
        plist_t child = plist_new_array();
        plist_array_append_item(inner, child);
        inner = child;
    }
    return LibplistNode(root);
}

TEST(PropertyListTests, nestingIsCappedInBothFormats) {
    const LibplistNode allowed = nestedArrays(kMaxPropertyListDepth);
    EXPECT_NO_THROW((void)readPropertyList(allowed.binary()));
    EXPECT_NO_THROW((void)readPropertyList(allowed.xml()));

    // Deep enough to overflow libplist's recursive reader and free were they not refused
    // first. Built by hand: libplist's own tree code could not hold them.
    constexpr std::uint32_t kHostileDepth = 1'000'000;
    std::string xml = "<?xml version=\"1.0\"?><plist>";
    for (std::uint32_t level = 0; level < kHostileDepth; ++level) xml += "<array>";
    for (std::uint32_t level = 0; level < kHostileDepth; ++level) xml += "</array>";
    xml += "</plist>";
    // The expected message speaks of the number of arrays, not of depth, so XML like this is
    // refused by a different rule from the binary input below.
    EXPECT_THAT([&] { (void)readPropertyList(bytesOf(xml)); },
                ::testing::ThrowsMessage<PropertyListError>(HasSubstr("more than 20000 arrays")));

    // Object i is an array holding object i + 1; 4-byte offsets and references.
    std::vector<std::uint8_t> binary = bytesOf("bplist00");
    std::vector<std::uint64_t> offsets;
    // Appends the lowest `size` bytes of the number, most significant first: bigEndian(1, 4) adds
    // 00 00 00 01.
    const auto bigEndian = [&binary](std::uint64_t number, int size) {
        for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
            binary.push_back(static_cast<std::uint8_t>(number >> shift));
    };
    for (std::uint32_t object = 0; object < kHostileDepth; ++object) {
        offsets.push_back(binary.size());
        // The last object is an empty array (0xA0), which ends the chain. The others are
        // one-element arrays (0xA1) with a 4-byte reference, five bytes each, so object 0 is at
        // offset 8 and object 1 at 13.
        if (object + 1 == kHostileDepth) {
            binary.push_back(0xA0);
        } else {
            binary.push_back(0xA1);
            bigEndian(object + 1, 4);
        }
    }
    // Must be taken before the table is appended: 8 + 999,999 * 5 + 1 = 5,000,004.
    const std::uint64_t tableOffset = binary.size();
    for (const std::uint64_t offset : offsets) bigEndian(offset, 4);
    // Starts the 32-byte trailer: six zero bytes, then the offset size and the reference size. The
    // object count, the top object and the table offset follow, eight bytes each.
    binary.insert(binary.end(), {0, 0, 0, 0, 0, 0, 4, 4});
    bigEndian(kHostileDepth, 8);
    bigEndian(0, 8);
    bigEndian(tableOffset, 8);
    EXPECT_THAT([&] { (void)readPropertyList(binary); },
                ::testing::ThrowsMessage<PropertyListError>(HasSubstr("nested deeper than 256 levels")));

    // Starts with one array and wraps it 256 times, which makes 257 levels, one more than allowed.
    Value deep = Value(Value::Array{});
    for (int level = 0; level < kMaxPropertyListDepth; ++level) deep = Value(Value::Array{deep});
    EXPECT_THROW((void)writeBinaryPropertyList(deep), PropertyListError);
}

TEST(PropertyListTests, depthWalkRefusesCyclesAndStrayReferences) {
    // bplist00, object 0 = array of one reference to object 0, offset table, trailer.
    std::vector<std::uint8_t> cycle = bytesOf("bplist00");
    cycle.insert(cycle.end(), {0xA1, 0x00});  // object 0 at offset 8: [ref 0]
    cycle.push_back(0x08);                    // offset table: object 0 at 8
    const std::uint8_t trailer[32] = {0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      /*offset size*/ 1,
                                      /*reference size*/ 1,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      /*objects*/ 1,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      /*top*/ 0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      /*table at*/ 10};
    cycle.insert(cycle.end(), std::begin(trailer), std::end(trailer));
    // The message matters here: following the cycle until the depth limit of 16 stopped it would
    // give a different refusal.
    EXPECT_THAT([&] { (void)binaryPropertyListDepth(cycle, 16); },
                ::testing::ThrowsMessage<PropertyListError>(HasSubstr("contains itself")));

    std::vector<std::uint8_t> stray = cycle;
    // Byte 9 is the reference inside object 0, after the 8-byte signature and the 0xA1 marker. The
    // trailer still declares one object, so 0 is the only valid number.
    stray[9] = 5;  // a reference to an object that does not exist
    EXPECT_THAT([&] { (void)binaryPropertyListDepth(stray, 16); },
                ::testing::ThrowsMessage<PropertyListError>(HasSubstr("reference out of range")));

    // The root dictionary, its list and the empty dictionary in that list make three levels.
    EXPECT_EQ(binaryPropertyListDepth(writeBinaryPropertyList(expectedEveryKind()), 16), 3);
}

TEST(PropertyListTests, refusesToWriteWhatTheFormatCannotHold) {
    // In order: a NUL in text, a byte that never occurs in UTF-8, a NUL in a key, and a date about
    // 36,500 years after 2001. The explicit lengths keep the NULs, where a plain literal would
    // end.
    const Value cases[] = {
        Value::ofString(std::string("a\0b", 3)),
        Value::ofString("\xff"),
        Value(Value::Dictionary{{std::string("k\0", 2), Value::ofInteger(1)}}),
        Value::ofDate({std::int64_t{1} << 60}),
    };
    for (const Value& value : cases) {
        EXPECT_THROW((void)writeBinaryPropertyList(value), PropertyListError);
        EXPECT_THROW((void)writeXmlPropertyList(value), PropertyListError);
    }
}

// A bounded stand-in for the fuzzer in the test suite: mutated and random inputs may only
// ever be read or refused with PropertyListError.
TEST(PropertyListTests, mutatedInputsAreReadOrRefused) {
    const LibplistNode fixture = everyKindFixture();
    const std::vector<std::vector<std::uint8_t>> seeds = {fixture.binary(), fixture.xml(), nestedArrays(40).binary()};
    std::mt19937 random(20240611);  // fixed, so a failure reproduces
    int read = 0;
    for (int round = 0; round < 20'000; ++round) {
        std::vector<std::uint8_t> input = seeds[static_cast<std::size_t>(round) % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 8);
        // Erasing or truncating can leave nothing, and the modulo below would then divide by zero.
        for (int edit = 0; edit < edits && !input.empty(); ++edit) {
            const std::size_t at = random() % input.size();
            switch (random() % 4) {
                case 0: input[at] = static_cast<std::uint8_t>(random()); break;
                case 1: input[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
                case 2: input.erase(input.begin() + static_cast<std::ptrdiff_t>(at)); break;
                default: input.resize(at); break;
            }
        }
        // Every tenth round drops the edited seed for 0 to 63 random bytes, so empty input occurs
        // too.
        if (round % 10 == 0) {
            input.resize(random() % 64);
            for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
        }
        try {
            // What was read must also be writable or be refused with the same error type; any
            // other exception leaves the loop and fails the test.
            const Value value = readPropertyList(input);
            (void)writeBinaryPropertyList(value);
            ++read;
        } catch (const PropertyListError&) {
        }
    }
    // Without this the test would also pass if each input were refused.
    EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace vorlith::platform
