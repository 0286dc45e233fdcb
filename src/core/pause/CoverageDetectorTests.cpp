/*
 * Checks which displays count as covered by a window and which as maximised, using hand-made
 * window lists and no platform calls. Two tables feed one window at a time to the detector and
 * compare the outcome with a flag; the remaining tests look at several displays, an unknown
 * frontmost application and frames too small to shrink. The process numbers only need to differ
 * from one another, since they are compared just for equality.
 */
#include "core/pause/CoverageDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorlith {
namespace {

constexpr std::int32_t kOwnPID = 100;
constexpr std::int32_t kOtherPID = 200;
constexpr std::int32_t kFrontPID = 300;

// Makes a window that counts unless the caller changes it: another process, an owner that is not
// part of the system, an ordinary level. Opacity and visibility keep the defaults of the snapshot
// type.
WindowSnapshot windowAt(Rect bounds, int layer = 0, std::int32_t pid = kOtherPID) {
    return WindowSnapshot{.ownerPID = pid, .ownerName = "Editor", .layer = layer, .bounds = bounds};
}

const Rect kDisplay{0, 0, 1920, 1080};

// One row of either table; `name` is printed when the expectation fails.
struct CoverCase {
    const char* name;
    WindowSnapshot window;
    bool covers;
};

TEST(CoverageDetectorCovered, WhichWindowsCoverADisplay) {
    // Window bounds grow by one point on each side before the comparison, and edges may coincide.
    // A left edge at 1 becomes 0 and covers; at 2 it becomes 1 and leaves a gap. A height of 1078
    // ends at 1079 after growing, short of 1080. For levels, 0 to 23 count for any application,
    // while the status and shielding levels count only for the frontmost one, so level 26 fails
    // even in front.
    const CoverCase cases[] = {
        {"exactly the display", windowAt(kDisplay), true},
        {"one point larger on every side", windowAt({-1, -1, 1922, 1082}), true},
        {"one point short on the left", windowAt({1, 0, 1919, 1080}), true},
        {"two points short on the left", windowAt({2, 0, 1918, 1080}), false},
        {"two points short at the bottom", windowAt({0, 0, 1920, 1078}), false},
        {"layer 23", windowAt(kDisplay, 23), true},
        {"layer 24, the main menu", windowAt(kDisplay, 24), false},
        {"negative layer", windowAt(kDisplay, -1), false},
        {"desktop level", windowAt(kDisplay, -2147483623), false},
        {"status level, not frontmost", windowAt(kDisplay, CoverageDetector::statusLevel), false},
        {"status level, frontmost", windowAt(kDisplay, CoverageDetector::statusLevel, kFrontPID), true},
        {"shielding level, frontmost", windowAt(kDisplay, CoverageDetector::shieldingLevel, kFrontPID), true},
        {"shielding level, not frontmost", windowAt(kDisplay, CoverageDetector::shieldingLevel), false},
        {"level 26, frontmost", windowAt(kDisplay, 26, kFrontPID), false},
        {"our own window", windowAt(kDisplay, 0, kOwnPID), false},
        {"alpha 0",
         [] {
             // The altered windows here differ from a covering one in a single field, so that
             // field alone decides the result.
             auto w = windowAt(kDisplay);
             w.alpha = 0;
             return w;
         }(),
         false},
        {"not on screen",
         [] {
             auto w = windowAt(kDisplay);
             w.isOnScreen = false;
             return w;
         }(),
         false},
        {"the Dock",
         [] {
             auto w = windowAt(kDisplay);
             // The system's windows are told apart by owner name; the process number here is still
             // that of an ordinary application.
             w.ownerName = "Dock";
             return w;
         }(),
         false},
        {"Control Center",
         [] {
             auto w = windowAt(kDisplay);
             w.ownerName = "Control Center";
             return w;
         }(),
         false},
        {"NaN bounds", windowAt({std::nan(""), 0, 1920, 1080}), false},
    };
    for (const auto& test : cases) {
        // The frontmost process is the same for the whole table, so a row is frontmost only if its
        // window carries that number.
        auto covered = CoverageDetector::coveredDisplays({test.window}, {{"A", kDisplay}}, kOwnPID, kFrontPID);
        EXPECT_EQ(covered.count("A") == 1, test.covers) << test.name;
    }
}

TEST(CoverageDetectorCovered, TheFrontmostExceptionNeedsAKnownFrontmostApplication) {
    // The same window covers the display in the table above; without a frontmost process, the
    // status level no longer qualifies.
    auto covered = CoverageDetector::coveredDisplays({windowAt(kDisplay, CoverageDetector::statusLevel, kFrontPID)},
                                                     {{"A", kDisplay}}, kOwnPID, std::nullopt);
    EXPECT_TRUE(covered.empty());
}

TEST(CoverageDetectorCovered, AWindowLeavingTheInsetFreeStillCoversTheUsableRectangle) {
    // The usable rectangle starts below a 32-point inset at the top.
    const Rect usable{0, 32, 1512, 950};
    auto covered =
        CoverageDetector::coveredDisplays({windowAt({0, 32, 1512, 950})}, {{"A", usable}}, kOwnPID, std::nullopt);
    EXPECT_EQ(covered, CoverageDetector::DisplayKeys{"A"});
}

TEST(CoverageDetectorCovered, EachDisplayIsJudgedOnItsOwn) {
    // The displays stand side by side: the second starts at 1920 and the third at 1920 + 2560 =
    // 4480.
    const CoverageDetector::DisplayRects displays{
        {"left", {0, 0, 1920, 1080}}, {"right", {1920, 0, 2560, 1440}}, {"third", {4480, 0, 1920, 1080}}};
    // A window spanning the first two covers neither of the others' rectangles wrongly.
    std::vector<WindowSnapshot> windows{windowAt({1920, 0, 2560, 1440}), windowAt({0, 0, 800, 600})};
    // The second window lies inside the left display without filling it, so only the right one is
    // covered. Windows are tested singly; their areas are never joined.
    auto covered = CoverageDetector::coveredDisplays(windows, displays, kOwnPID, std::nullopt);
    EXPECT_EQ(covered, CoverageDetector::DisplayKeys{"right"});
    // A width of 6400 reaches the right edge of the third display, 4480 + 1920, and 1440 is the
    // tallest height, so this one window covers all three.
    windows.push_back(windowAt({0, 0, 6400, 1440}));
    covered = CoverageDetector::coveredDisplays(windows, displays, kOwnPID, std::nullopt);
    EXPECT_EQ(covered, (CoverageDetector::DisplayKeys{"left", "right", "third"}));
}

TEST(CoverageDetectorMaximized, WhichWindowsFillAVisibleFrame) {
    // The visible frame leaves a 32-point panel at the top.
    const Rect visible{0, 32, 1920, 1048};
    // With a tolerance of 24 the frame shrinks to x from 24 to 1896 and y from 56 to 1056, and the
    // window must contain that. A left edge at 20 or 24 still does, one at 30 does not. The
    // windows themselves are not grown here, and there is no exception for a frontmost
    // application, so the status level fails.
    const CoverCase cases[] = {
        {"the visible frame", windowAt(visible), true},
        {"20 points free on the left", windowAt({20, 32, 1900, 1048}), true},
        {"24 points free on the left", windowAt({24, 32, 1896, 1048}), true},
        {"30 points free on the left", windowAt({30, 32, 1890, 1048}), false},
        {"layer 23", windowAt(visible, 23), true},
        {"status level even when frontmost", windowAt(visible, CoverageDetector::statusLevel, kFrontPID), false},
        {"negative layer", windowAt(visible, -5), false},
        {"our own window", windowAt(visible, 0, kOwnPID), false},
        {"alpha 0",
         [] {
             auto w = windowAt({0, 32, 1920, 1048});
             w.alpha = 0;
             return w;
         }(),
         false},
        {"the Dock",
         [] {
             auto w = windowAt({0, 32, 1920, 1048});
             w.ownerName = "Dock";
             return w;
         }(),
         false},
    };
    for (const auto& test : cases) {
        auto maximized = CoverageDetector::maximizedDisplays({test.window}, {{"A", visible}}, kOwnPID, 24);
        EXPECT_EQ(maximized.count("A") == 1, test.covers) << test.name;
    }
}

TEST(CoverageDetectorMaximized, AFrameTooSmallToShrinkIsNeverMaximized) {
    // Shrinking by 24 on both sides leaves a width of 40 - 48 = -8 for this frame and exactly 0
    // for "B". Both are skipped before any window is looked at; otherwise the huge window would
    // contain what is left and count as filling them.
    const Rect narrow{0, 0, 40, 800};
    auto maximized = CoverageDetector::maximizedDisplays({windowAt({-100, -100, 4000, 4000})},
                                                         {{"A", narrow}, {"B", {0, 0, 48, 800}}}, kOwnPID, 24);
    EXPECT_TRUE(maximized.empty());
}

}  // namespace
}  // namespace vorlith
