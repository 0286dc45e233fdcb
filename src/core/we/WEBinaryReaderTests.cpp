/*
 * Checks the reader by feeding it small hand-made buffers and comparing the values, the exact
 * error messages and the position afterwards. Failing reads go through `failure`, which turns the
 * thrown error into text that can be compared. The position matters as much as the message: a
 * short read or a missing NUL leaves it alone, while a range failure has already moved it. Each
 * reader is just a view, so the vector or writer behind it is declared first and outlives it.
 */
#include "core/we/WEBinaryReader.h"

#include "testing/ByteWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace vorlith {
namespace {

using testing::ByteWriter;

// Takes ints so that a braced list can hold values such as 0xFF without a cast at each one;
// anything above 255 would keep just its low byte.
std::vector<std::uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (const int value : values) out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

// Runs `read` and returns the message of the WEFormatError it throws.
std::string failure(const std::function<void()>& read) {
    // Only WEFormatError is caught, so an exception of another type escapes and fails the test by
    // itself.
    try {
        read();
    } catch (const WEFormatError& error) {
        return error.description();
    }
    // A read that unexpectedly succeeds yields this text, which then shows up in the failed
    // comparison.
    return "(no error)";
}

// The fields lie back to back: 4 + 4 + 2 + 1 + 4 + 4 + 2 = 21 bytes. 00 00 00 80 is 0x80000000,
// the lowest 32-bit integer, so it proves the sign is extended to 64 bits. 00 00 80 3F is
// 0x3F800000, or 1.0, and 0x7FC00000 is a NaN that must pass through unchecked.
TEST(WEBinaryReader, AssemblesLittleEndianValues) {
    const auto data = bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF,
                               0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0xC0, 0x7F, 0x34, 0x12});
    WEBinaryReader reader(data);
    EXPECT_EQ(reader.int32("a"), -1);
    EXPECT_EQ(reader.int32("b"), -2147483648LL);
    EXPECT_EQ(reader.uint16("c"), 65535);
    EXPECT_EQ(reader.uint8("d"), 255);
    EXPECT_EQ(reader.float32("e"), 1.0f);
    EXPECT_TRUE(std::isnan(reader.float32("f")));
    EXPECT_EQ(reader.uint16("g"), 0x1234);
    EXPECT_EQ(reader.remaining(), 0);
    EXPECT_EQ(reader.offset(), 21);
}

TEST(WEBinaryReader, ShortReadsNameTheFieldAndLeaveThePosition) {
    const std::vector<std::uint8_t> data(12, 0);
    WEBinaryReader reader(data);
    EXPECT_EQ(reader.bytes(12, "all").size(), 12u);
    // Asking for zero bytes at the very end is allowed, because 0 is not greater than the 0
    // remaining.
    EXPECT_EQ(reader.bytes(0, "nothing").size(), 0u);
    EXPECT_EQ(failure([&] { reader.uint8("puppet flags"); }), "puppet flags: needs 1 bytes, 0 left");

    WEBinaryReader fresh(data);
    EXPECT_EQ(failure([&] { fresh.bytes(800, "puppet vertices"); }), "puppet vertices: needs 800 bytes, 12 left");
    // A negative count has to be refused before it is cast to an unsigned size, where it would
    // become huge.
    EXPECT_EQ(failure([&] { fresh.bytes(-5, "puppet indices"); }), "puppet indices: needs -5 bytes, 12 left");
    fresh.bytes(10, "head");
    // With 10 of 12 bytes used, a four-byte read falls short by two; the name comes from a
    // callable here, the form used for names with indices.
    EXPECT_EQ(failure([&] { fresh.int32([] { return "bone " + std::to_string(3) + " flags"; }); }),
              "bone 3 flags: needs 4 bytes, 2 left");
    EXPECT_EQ(failure([&] { fresh.float32("f"); }), "f: needs 4 bytes, 2 left");
    // Neither of the two failed reads has moved the position past the 10 bytes taken before them.
    EXPECT_EQ(fresh.offset(), 10);
}

TEST(WEBinaryReader, BuildsTheWhatTextOnlyOnFailure) {
    ByteWriter writer;
    writer.i32(7);
    WEBinaryReader reader(writer.span());
    int calls = 0;
    // Counts its own calls, so any text built during a successful read would show up as a nonzero
    // count.
    const auto what = [&] {
        ++calls;
        return std::string("entry count");
    };
    EXPECT_EQ(reader.int32(what, 0, 100000), 7);
    EXPECT_EQ(calls, 0);
}

// The range check runs after the four bytes are taken, so each failure moves on to the next value:
// -1 fails and leaves the offset at 4, 100001 fails next, and 100000 passes because the upper
// bound is inclusive.
TEST(WEBinaryReader, RangeChecksKeepTheBytesConsumed) {
    ByteWriter writer;
    writer.i32(-1).i32(100001).i32(100000);
    WEBinaryReader reader(writer.span());
    EXPECT_EQ(failure([&] { reader.int32("entry count", 0, 100000); }), "entry count -1 is outside 0...100000");
    EXPECT_EQ(reader.offset(), 4);
    EXPECT_EQ(failure([&] { reader.int32("entry count", 0, 100000); }), "entry count 100001 is outside 0...100000");
    EXPECT_EQ(reader.int32("entry count", 0, 100000), 100000);
}

TEST(WEBinaryReader, CStringsStopAtTheFirstNulWithinTheLimit) {
    {
        ByteWriter writer;
        writer.cString("abcdefgh").cString("");
        WEBinaryReader reader(writer.span());
        EXPECT_EQ(reader.cString(16, "name"), "abcdefgh");
        // Eight characters plus the NUL make 9; the empty string after it takes one more byte, its
        // NUL.
        EXPECT_EQ(reader.offset(), 9);
        EXPECT_EQ(reader.cString(16, "name"), "");
        EXPECT_EQ(reader.offset(), 10);
        // Nothing is left here, so the search window is empty and the read fails without
        // searching; the message gives the limit, not the bytes remaining.
        EXPECT_EQ(failure([&] { reader.cString(16, "name"); }), "name: no NUL within 16 bytes");
    }
    {
        ByteWriter writer;
        // The limit excludes the NUL: the window is 17 bytes, just enough for 16 characters and
        // their terminator.
        writer.cString(std::string(16, 'x'));
        WEBinaryReader reader(writer.span());
        EXPECT_EQ(reader.cString(16, "name"), std::string(16, 'x'));
    }
    {
        ByteWriter writer;
        // One character more puts the NUL at index 17, just outside the 17-byte window, so the
        // read fails even though a NUL exists.
        writer.cString(std::string(17, 'x'));
        WEBinaryReader reader(writer.span());
        EXPECT_EQ(failure([&] { reader.cString(16, "puppet material path"); }),
                  "puppet material path: no NUL within 16 bytes");
        EXPECT_EQ(reader.offset(), 0);
    }
    {
        ByteWriter writer;
        // A lone 0xFF is never valid UTF-8, so the repair replaces it with U+FFFD, encoded as EF
        // BF BD.
        writer.raw("a\xFF").u8(0);
        WEBinaryReader reader(writer.span());
        EXPECT_EQ(reader.cString(16, "name"), "a\xEF\xBF\xBD");
    }
}

TEST(WEBinaryReader, SizedStringsReportLengthAndBody) {
    {
        ByteWriter writer;
        writer.sizedString("PKGV0001");
        WEBinaryReader reader(writer.span());
        EXPECT_EQ(reader.sizedString(32, "package magic"), "PKGV0001");
        EXPECT_EQ(reader.remaining(), 0);
    }
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    // The first three cases fail on the length itself and so carry the " length" suffix: too few
    // bytes for it, above the limit, and negative. The last has a valid length of 300 but a body
    // of 20 bytes, so the error names the plain field.
    const Case cases[] = {
        {ByteWriter().u16(0).bytes(), "entry 4 path length: needs 4 bytes, 2 left"},
        {ByteWriter().i32(5000).bytes(), "entry 4 path length 5000 is outside 0...2048"},
        {ByteWriter().i32(-1).bytes(), "entry 4 path length -1 is outside 0...2048"},
        {ByteWriter().i32(300).fill(20).bytes(), "entry 4 path: needs 300 bytes, 20 left"},
    };
    for (const auto& testCase : cases) {
        WEBinaryReader reader(testCase.bytes);
        EXPECT_EQ(failure([&] { reader.sizedString(2048, [] { return std::string("entry 4 path"); }); }),
                  testCase.message);
    }
}

// A reader made from a slice counts from zero and stops at the slice's end, although the outer
// buffer goes on with three more bytes. The outer reader has passed 5 + 4 of 12 bytes, leaving 3.
TEST(WEBinaryReader, CountsWithinASlice) {
    ByteWriter writer;
    writer.fill(5, 0xAA).i32(42).fill(3, 0xBB);
    WEBinaryReader outer(writer.span());
    outer.bytes(5, "skip");
    WEBinaryReader inner(outer.bytes(4, "block"));
    EXPECT_EQ(inner.offset(), 0);
    EXPECT_EQ(inner.remaining(), 4);
    EXPECT_EQ(inner.int32("value"), 42);
    EXPECT_EQ(failure([&] { inner.uint8("more"); }), "more: needs 1 bytes, 0 left");
    EXPECT_EQ(outer.remaining(), 3);
}

}  // namespace
}  // namespace vorlith
