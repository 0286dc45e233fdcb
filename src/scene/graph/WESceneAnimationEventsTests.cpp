/*
 * Checks which JSON entries become events and which events a step reports in each playback mode.
 * The table cases call `passed` on hand-built event lists, so they don't depend on the JSON
 * reader. They compare names only, which pins both the order and the number of meetings.
 */
#include "scene/graph/WESceneAnimationEvents.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Mode = WESceneTimeline::Mode;

WESceneAnimationEvents eventsAt(std::vector<std::pair<std::int64_t, std::string>> frames) {
    WESceneAnimationEvents e;
    for (auto& [frame, name] : frames) e.events.push_back({frame, name});
    return e;
}

std::vector<std::string> namesOf(const std::vector<WESceneAnimationEvents::Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
}

TEST(WESceneAnimationEventsTests, ReadsTheEventListAndDropsBadEntries) {
    nlohmann::json raw = {{"value", 1}, {"animation", {{"options", {{"events", nlohmann::json::array()}}}}}};
    auto& list = raw["animation"]["options"]["events"];
    list.push_back({{"frame", 12.7}, {"name", "a"}});
    // Equal to the limit, which is exclusive, so it is dropped.
    list.push_back({{"frame", 2147483647}, {"name", "too far"}});
    list.push_back({{"frame", "3"}, {"name", "text frame"}});
    // A negative frame is kept, and a name that isn't text becomes empty instead of costing the
    // entry.
    list.push_back({{"frame", -4}, {"name", 5}});
    list.push_back(7);
    const auto read = WESceneAnimationEvents::read(&raw);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->events, (std::vector<WESceneAnimationEvents::Event>{{12, "a"}, {-4, ""}}));

    for (int i = 0; i < 70; ++i) list.push_back({{"frame", i}});
    // The list already holds 5 entries, 2 of them usable, so 59 of the 70 new ones fit under the
    // limit of 64.
    EXPECT_EQ(WESceneAnimationEvents::read(&raw)->events.size(), 2u + 59u) << "only the first 64 entries are read";

    // The events sit directly under "animation" here, without the "options" level, and so are not
    // found.
    const auto noOptions = nlohmann::json::parse(R"({"animation":{"events":[{"frame":1}]}})");
    EXPECT_FALSE(WESceneAnimationEvents::read(&noOptions));
    const auto allBad = nlohmann::json::parse(R"({"animation":{"options":{"events":[{"name":"x"}]}}})");
    EXPECT_FALSE(WESceneAnimationEvents::read(&allBad));
    EXPECT_FALSE(WESceneAnimationEvents::read(nullptr));
}

TEST(WESceneAnimationEventsTests, WhatAPlayheadPassesInEachMode) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::string>> events;
        double from, to;
        std::int64_t length;
        Mode mode;
        std::vector<std::string> passed;
    };
    // The steps are chosen around borders. From 1 to 121 with length 60, a loop meets frame 0 at
    // 60 and 120, while a mirror, whose round is 120 long, meets it only at 120. In single mode
    // 200 is clamped to 100, so the end frame counts, and "mid" comes first although it is listed
    // last.
    const std::vector<Case> cases = {
        {"loop passes frame 0 at 60", {{0, "start"}}, 30, 60, 60, Mode::loop, {"start"}},
        {"loop not yet at 59", {{0, "start"}}, 0, 59, 60, Mode::loop, {}},
        {"loop twice in a long step", {{0, "start"}}, 1, 121, 60, Mode::loop, {"start", "start"}},
        {"mirror: the way there and back", {{20, "e"}}, 0, 120, 60, Mode::mirror, {"e", "e"}},
        {"mirror: frame 0 once a period", {{0, "z"}}, 1, 121, 60, Mode::mirror, {"z"}},
        {"mirror: frame 60 once a period", {{60, "m"}}, 0, 120, 60, Mode::mirror, {"m"}},
        {"single clamps to the end",
         {{100, "end"}, {0, "start"}, {75, "mid"}},
         50,
         200,
         100,
         Mode::single,
         {"mid", "end"}},
        {"backward, descending", {{10, "a"}, {20, "b"}}, 25, 5, 60, Mode::loop, {"b", "a"}},
        {"single backward", {{10, "a"}, {0, "zero"}}, 30, -5, 60, Mode::single, {"a", "zero"}},
        {"same position", {{10, "a"}}, 10, 10, 60, Mode::loop, {}},
        {"no length", {{10, "a"}}, 0, 20, 0, Mode::loop, {}},
        {"not finite", {{10, "a"}}, 0, INFINITY, 60, Mode::loop, {}},
    };
    // The case name is printed on failure, since the loop gives every case the same source line.
    for (const Case& c : cases)
        EXPECT_EQ(namesOf(eventsAt(c.events).passed(c.from, c.to, c.length, c.mode)), c.passed) << c.name;

    // Frame 1 comes round 100 times in this step, at 1, 11 and so on up to 991, and the result is
    // cut to 16.
    const auto many = eventsAt({{1, "x"}}).passed(0, 1000, 10, Mode::loop);
    EXPECT_EQ(many.size(), 16u) << "at most 16 a step";
    // The event carries its own frame, not the unrolled position at which it was met.
    EXPECT_EQ(many[0].frame, 1);
}

}  // namespace
}  // namespace vorlith
