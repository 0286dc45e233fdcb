/*
 * Checks that `Uuid` text and bytes convert both ways, that parsing is strict, and that random ids
 * carry their fixed bits. It also covers ordering and hashing, on which ordered and hashed
 * containers of ids depend.
 */
#include "platform/values/Uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vorlith {
namespace {

TEST(UuidTest, ReadsTheCanonicalFormInEitherCase) {
    const Uuid::Bytes expected{0x12, 0x3E, 0x45, 0x67, 0xE8, 0x9B, 0x12, 0xD3,
                               0xA4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};
    for (const char* text : {"123E4567-E89B-12D3-A456-426614174000", "123e4567-e89b-12d3-a456-426614174000",
                             "123e4567-E89b-12D3-a456-426614174000"}) {
        SCOPED_TRACE(text);
        const auto uuid = Uuid::fromString(text);
        ASSERT_TRUE(uuid.has_value());
        EXPECT_EQ(uuid->bytes(), expected);
        EXPECT_EQ(uuid->toString(), "123E4567-E89B-12D3-A456-426614174000");
    }
    EXPECT_EQ(Uuid().toString(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(Uuid::fromString("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF")->toString(),
              "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
}

TEST(UuidTest, RefusesEverythingButTheCanonicalForm) {
    // The first five entries fail on length alone. The other five are 36 characters long and reach
    // the per-character checks; the moved hyphen, for example, leaves a digit at position 23.
    const char* const cases[] = {
        "",
        "123E4567-E89B-12D3-A456-42661417400",     // one digit short
        "123E4567-E89B-12D3-A456-4266141740000",   // one digit long
        "123E4567E89B12D3A456426614174000",        // no hyphens
        "{123E4567-E89B-12D3-A456-426614174000}",  // braces
        "123E4567-E89B-12D3-A4564-26614174000",    // hyphen moved
        "123E4567-E89B-12D3-A456_426614174000",    // wrong separator
        "123G4567-E89B-12D3-A456-426614174000",    // not hexadecimal
        " 23E4567-E89B-12D3-A456-426614174000",    // space
        "+23E4567-E89B-12D3-A456-426614174000",    // sign
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Uuid::fromString(text), std::nullopt);
    }
    // A NUL in place of the last digit.
    EXPECT_EQ(Uuid::fromString(std::string_view("123E4567-E89B-12D3-A456-42661417400\0", 36)), std::nullopt);
}

TEST(UuidTest, RandomIdentifiersAreVersionFourAndDistinct) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid uuid = Uuid::random();
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        // The top two bits must be binary 10, so the byte lies between 0x80 and 0xBF.
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
        EXPECT_EQ(Uuid::fromString(uuid.toString()), uuid);
        // `insert` reports false for a duplicate, so this fails if two of the 64 ids are equal.
        EXPECT_TRUE(seen.insert(uuid).second);
    }
}

TEST(UuidTest, OrdersByBytes) {
    const auto low = *Uuid::fromString("00000000-0000-0000-0000-0000000000FF");
    // Here byte 14 is 0x01 and byte 15 is 0x00, against 0x00 and 0xFF in `low`. The earlier byte
    // decides, so the order matches that of the upper-case text.
    const auto high = *Uuid::fromString("00000000-0000-0000-0000-000000000100");
    EXPECT_LT(low, high);
    EXPECT_NE(low, high);
    // Equal ids must hash equally, or a hashed set would miss them.
    EXPECT_EQ(std::hash<Uuid>()(low), std::hash<Uuid>()(*Uuid::fromString(low.toString())));
}

}  // namespace
}  // namespace vorlith
