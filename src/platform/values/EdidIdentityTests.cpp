/*
 * Checks `displayUuidFromEdid` on synthetic EDIDs that differ in one chosen byte or in length, so
 * each expectation isolates a single rule: the id's text form, its repeatability, its dependence
 * on the serial, or a reason for refusal.
 */
#include "platform/values/EdidIdentity.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace vorlith::platform {
namespace {

std::vector<std::uint8_t> edidWithSerial(std::uint8_t serial) {
    // 256 bytes make a base block and one extension block. The 0x11 filler leaves the checksum
    // unset, so these tests also rely on the id not needing a valid one.
    std::vector<std::uint8_t> edid(256, 0x11);
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), edid.begin());
    edid[12] = serial;  // serial number, first byte
    return edid;
}

TEST(EdidIdentity, IsAStableUpperCaseVersionFiveUuidOfTheBaseBlock) {
    auto first = displayUuidFromEdid(edidWithSerial(1));
    ASSERT_TRUE(first);
    EXPECT_TRUE(
        std::regex_match(*first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-5[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << *first;
    EXPECT_EQ(displayUuidFromEdid(edidWithSerial(1)), first);
    EXPECT_NE(displayUuidFromEdid(edidWithSerial(2)), first);
    // Extension blocks after the base block do not change the id.
    auto extended = edidWithSerial(1);
    extended[200] = 0x99;
    EXPECT_EQ(displayUuidFromEdid(extended), first);
}

TEST(EdidIdentity, RejectsWhatIsNoEdid) {
    auto noHeader = edidWithSerial(1);
    noHeader[0] = 0x01;
    auto short127 = edidWithSerial(1);
    // The header stays intact, so only the length can cause the refusal.
    short127.resize(127);
    for (const auto& bytes : {std::vector<std::uint8_t>{}, noHeader, short127})
        EXPECT_FALSE(displayUuidFromEdid(bytes));
}

}  // namespace
}  // namespace vorlith::platform
