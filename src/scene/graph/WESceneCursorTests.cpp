/*
 * Drives the cursor state through whole steps against a board of rectangles and checks the calls
 * that come out. A test sets the pointer or queues buttons, then calls `step`, which passes the
 * board's own hit test to the cursor. State stays in the board between steps, so the order of
 * steps within a test matters. Most checks compare only hook and object, and a few look at the
 * points as well.
 */
#include "scene/graph/WESceneCursor.h"

#include <gtest/gtest.h>

#include <cmath>

#include <map>

namespace vorlith {
namespace {

using Hook = WESceneCursor::Hook;
using CursorPoint = WESceneCursor::Point;

// Rectangles in output pixels standing in for layers, topmost first; world = pixel / 2.
struct CursorBoard {
    struct Area {
        std::int64_t object;
        double x0, y0, x1, y1;
    };
    std::vector<Area> areas;
    WESceneCursor cursor;
    std::optional<CursorPoint> pointer;
    bool gone = false;
    bool scene = false;

    // Edges count as inside, and overlapping areas are all hit, in list order. The local point is
    // measured from the area's top-left corner, in unscaled pixels, so it differs from the world
    // point.
    WESceneCursor::Answer hit(const CursorPoint& p) const {
        WESceneCursor::Answer answer{{p[0] / 2, p[1] / 2}, {}};
        for (const Area& a : areas)
            if (p[0] >= a.x0 && p[0] <= a.x1 && p[1] >= a.y0 && p[1] <= a.y1)
                answer.hits.push_back({a.object, {p[0] - a.x0, p[1] - a.y0}, std::nullopt});
        return answer;
    }
    std::vector<WESceneCursor::Call> step() {
        return cursor.calls(pointer, gone, scene, [this](const CursorPoint& p) { return hit(p); });
    }
    void button(bool down, std::optional<CursorPoint> at, bool off = false) {
        cursor.buttons.push_back({down, at, off});
    }
};

// Keeps only hook and object, so an expected sequence stays short while its order is still
// checked.
std::vector<std::pair<Hook, std::int64_t>> cursorShape(const std::vector<WESceneCursor::Call>& calls) {
    std::vector<std::pair<Hook, std::int64_t>> out;
    for (const auto& c : calls) out.emplace_back(c.hook, c.object);
    return out;
}

TEST(WESceneCursorTests, HoverEntersMovesAndLeaves) {
    CursorBoard board;
    board.areas = {{7, 0, 0, 100, 100}};
    board.pointer = CursorPoint{10, 10};
    EXPECT_EQ(cursorShape(board.step()),
              (std::vector<std::pair<Hook, std::int64_t>>{{Hook::enter, 7}, {Hook::move, 7}}));
    // The pointer equals the last point and never went away, so the step makes no call.
    EXPECT_TRUE(board.step().empty()) << "a pointer that stands still makes no move";
    board.pointer = CursorPoint{20, 30};
    const auto moved = board.step();
    ASSERT_EQ(cursorShape(moved), (std::vector<std::pair<Hook, std::int64_t>>{{Hook::move, 7}}));
    EXPECT_EQ(moved[0].local, (CursorPoint{20, 30}));
    // World is half the pixel position: 20, 30 becomes 10, 15. Local stays 20, 30 because the area
    // starts at 0, 0.
    EXPECT_EQ(moved[0].world, (CursorPoint{10, 15}));
    board.pointer = CursorPoint{200, 30};
    const auto left = board.step();
    ASSERT_EQ(cursorShape(left), (std::vector<std::pair<Hook, std::int64_t>>{{Hook::leave, 7}}));
    EXPECT_EQ(left[0].local, left[0].world) << "a call about an object not under the point";
}

TEST(WESceneCursorTests, GoneLeavesAndComingBackAtTheSamePlaceEntersWithoutMove) {
    CursorBoard board;
    board.areas = {{3, 0, 0, 50, 50}};
    board.pointer = CursorPoint{5, 5};
    board.step();
    board.gone = true;
    // The pointer is still set here, which shows that `gone` takes precedence. The leave call
    // reports the last point as its screen position.
    const auto left = board.step();
    ASSERT_EQ(cursorShape(left), (std::vector<std::pair<Hook, std::int64_t>>{{Hook::leave, 3}}));
    EXPECT_EQ(left[0].screen, (CursorPoint{5, 5}));
    // The first gone step emptied the hover list, so a second one has nothing left to leave.
    EXPECT_TRUE(board.step().empty());
    board.gone = false;
    // The point hasn't changed, so there is an enter but no move.
    EXPECT_EQ(cursorShape(board.step()), (std::vector<std::pair<Hook, std::int64_t>>{{Hook::enter, 3}}));
}

TEST(WESceneCursorTests, PressesReleasesAndClicks) {
    using Calls = std::vector<std::pair<Hook, std::int64_t>>;
    struct Case {
        const char* name;
        // Fills the button queue only. The board's pointer stays unset, so every expected call
        // comes from the buttons.
        std::function<void(CursorBoard&)> queue;
        Calls expected;
    };
    const std::vector<Case> cases = {
        {"press and release on A",
         [](CursorBoard& b) {
             b.button(true, CursorPoint{10, 10});
             b.button(false, CursorPoint{10, 10});
         },
         {{Hook::enter, 1}, {Hook::move, 1}, {Hook::down, 1}, {Hook::up, 1}, {Hook::click, 1}}},
        {"press on A, release over B",
         [](CursorBoard& b) {
             b.button(true, CursorPoint{10, 10});
             // 210 lies in the second area. Object 1 is left but still gets a move and an up
             // because it was pressed, each after those of object 2, which is under the pointer.
             // Neither is clicked, as no object had both press and release.
             b.button(false, CursorPoint{210, 10});
         },
         {{Hook::enter, 1},
          {Hook::move, 1},
          {Hook::down, 1},
          {Hook::leave, 1},
          {Hook::enter, 2},
          {Hook::move, 2},
          {Hook::move, 1},
          {Hook::up, 2},
          {Hook::up, 1}}},
        {"two presses without a release",
         [](CursorBoard& b) {
             b.button(true, CursorPoint{10, 10});
             // The second press is at the same point, so it adds no move. It first releases object
             // 1 without a click, then presses it again.
             b.button(true, CursorPoint{10, 10});
         },
         {{Hook::enter, 1}, {Hook::move, 1}, {Hook::down, 1}, {Hook::up, 1}, {Hook::down, 1}}},
        {"a release from away without a position",
         [](CursorBoard& b) {
             b.button(true, CursorPoint{10, 10});
             // The place falls back to the press point, yet object 1 is left and released as if
             // off the pointer, without a click.
             b.button(false, std::nullopt, true);
         },
         {{Hook::enter, 1}, {Hook::move, 1}, {Hook::down, 1}, {Hook::leave, 1}, {Hook::up, 1}}},
    };
    for (const Case& c : cases) {
        // A fresh board for each case, so no hover or press state leaks into the next.
        CursorBoard board;
        board.areas = {{1, 0, 0, 100, 100}, {2, 200, 0, 300, 100}};
        c.queue(board);
        EXPECT_EQ(cursorShape(board.step()), c.expected) << c.name;
        EXPECT_TRUE(board.cursor.buttons.empty());
    }
}

TEST(WESceneCursorTests, SceneHooksGetNoEnterOrLeave) {
    CursorBoard board;
    board.scene = true;
    board.pointer = CursorPoint{10, 10};
    // The buttons are at 4, 4 and the pointer at 10, 10, so the step ends with a second move. The
    // release adds none, being at the same point as the press.
    board.button(true, CursorPoint{4, 4});
    board.button(false, CursorPoint{4, 4});
    EXPECT_EQ(cursorShape(board.step()),
              (std::vector<std::pair<Hook, std::int64_t>>{
                  {Hook::move, -1}, {Hook::down, -1}, {Hook::up, -1}, {Hook::click, -1}, {Hook::move, -1}}));
}

TEST(WESceneCursorTests, CallsAsJSON) {
    const WESceneCursor::Call press{Hook::down, 7, {512, 288.25}, {40, 12.5}, {960, 540}, true, std::nullopt};
    // Covers the values that need care in text: a very small number, non-finite ones that become
    // 0, and quotes in a name that must be escaped.
    const WESceneCursor::Call odd{Hook::move, -1, {0.1, 1e-05}, {NAN, INFINITY}, {1, 2}, false, "arm \"left\""};
    EXPECT_EQ(WESceneCursor::json({press, odd}),
              "[[3,7,512.0,288.25,40.0,12.5,960.0,540.0,1,null],"
              "[2,-1,0.1,1e-05,0,0,1.0,2.0,0,\"arm \\\"left\\\"\"]]");
    // These bytes aren't valid UTF-8, so the name is written as null and the call itself survives.
    const WESceneCursor::Call broken{Hook::up, 1, {0, 0}, {0, 0}, {0, 0}, false, std::string("\xff\xfe")};
    EXPECT_EQ(WESceneCursor::json({broken}), "[[4,1,0.0,0.0,0.0,0.0,0.0,0.0,0,null]]");
    // 5 is the last valid hook index and 6 the first one refused.
    EXPECT_EQ(WESceneCursor::hook(5), Hook::click);
    EXPECT_FALSE(WESceneCursor::hook(6));
}

}  // namespace
}  // namespace vorlith
