#include "core/models/DisplayInfo.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vorlith {
namespace {

DisplayInfo display(std::string id, double x, bool primary = false) {
    DisplayInfo info;
    info.id = std::move(id);
    info.frame = Rect{x, 0, 1920, 1080};
    info.isPrimary = primary;
    return info;
}

TEST(DisplayInfoTest, AValueIsAllEightFieldsAndKeepsItsID) {
    const auto left = display("8D3A1C52-0E67-4D4B-9B8E-2B2F4C1D9A10", 0);
    auto moved = left;
    moved.frame.x = -1920;
    EXPECT_NE(left, moved);
    EXPECT_EQ(left.id, moved.id);
    EXPECT_EQ(left, DisplayInfo(left));

    // Equal values must hash alike for the second `left` to be dropped; `moved` stays because
    // equality tells it apart, even if the hashes collide.
    const std::unordered_set<DisplayInfo> set = {left, moved, left};
    EXPECT_EQ(set.size(), 2u);
}

TEST(DisplayInfoTest, AFallbackIDNamesTheDisplayNumber) {
    EXPECT_EQ(DisplayInfo::fallbackID(69733382), "display-69733382");
    EXPECT_EQ(DisplayInfo::fallbackID(0), "display-0");
    EXPECT_TRUE(DisplayInfo::isFallbackID(DisplayInfo::fallbackID(4294967295u)));
    EXPECT_FALSE(DisplayInfo::isFallbackID("8D3A1C52-0E67-4D4B-9B8E-2B2F4C1D9A10"));
}

TEST(DisplayInfoTest, DisplayOrderPutsThePrimaryFirstThenLeftEdgesStably) {
    std::vector<DisplayInfo> displays = {display("right", 3840), display("tie-1", 1920), display("main", 1920, true),
                                         display("tie-2", 1920), display("left", -1920)};
    // A frame given with a negative width still has its left edge at its smaller x.
    displays.push_back(display("flipped", 0));
    // The left edge is -1000 - 2000 = -3000, ahead of "left" at -1920; sorting by the raw x of
    // -1000 would swap the two.
    displays.back().frame = Rect{-1000, 0, -2000, 1080};
    sortInDisplayOrder(displays);
    std::vector<std::string> ids;
    for (const auto& entry : displays) ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"main", "flipped", "left", "tie-1", "tie-2", "right"}));
}

}  // namespace
}  // namespace vorlith
