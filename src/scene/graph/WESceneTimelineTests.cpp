/*
 * Checks how an animated property's JSON becomes tracks of keys, how a track is evaluated, and how
 * playhead seconds turn into frames. Two builders, key and property, make the JSON, so that a case
 * spells out little beyond what it is about. Parsing and curve figures are tested on the static
 * keys and value directly; options, wrapping and the relative offset go through make. No state
 * passes from one test to the next.
 */
#include "scene/graph/WESceneTimeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Key = WESceneTimeline::Key;

// A one-component property of these keys, 10 frames at 10 a second unless said otherwise.
Json property(const Json& keys, const Json& options = {{"fps", 10}, {"length", 10}}, const Json& value = 0) {
    // The keys go in as track c0 alone, so make takes the result for one component and refuses it
    // for two. A caller's options replace the default object whole, so fps and length have to be
    // given again.
    return {{"value", value}, {"animation", {{"options", options}, {"c0", keys}}}};
}

// Extras are merged last and update overwrites, so an extra called frame or value would replace
// the argument.
Json key(double frame, double value, const Json& extra = Json::object()) {
    Json made = {{"frame", frame}, {"value", value}};
    made.update(extra);
    return made;
}

// The worked examples: keys at frames 0 and 10 holding 0 and 1, with handles on the keys (a
// straight line, to the bisection's tolerance), with easing handles, and with a step.
TEST(WESceneTimelineValues, CubicSegmentsSolvedByBisection) {
    // The front handle shapes the segment leaving a key, the back handle the one arriving. With y
    // at 0 both ends flatten: frame 2 gives 0.06396, against 0.199609 on the straight line.
    const Json ease =
        Json::array({key(0, 0, {{"front", {{"x", 1}, {"y", 0}}}}), key(10, 1, {{"back", {{"x", -1}, {"y", 0}}}})});
    // The flag sits on the later key and holds the earlier value up to that key's frame: 9 still
    // gives 0, 10 gives 1.
    const Json stepped = Json::array({key(0, 0), key(10, 1, {{"step", true}})});
    const struct {
        const char* name;
        Json keys;
        std::int64_t frame;
        double value;
    } cases[] = {
        {"straight, frame 5", Json::array({key(0, 0), key(10, 1)}), 5, 0.49925},
        {"straight, frame 2", Json::array({key(0, 0), key(10, 1)}), 2, 0.199609},
        {"straight, before the first key", Json::array({key(0, 0), key(10, 1)}), -3, 0},
        {"straight, at the last key", Json::array({key(0, 0), key(10, 1)}), 10, 1},
        {"straight, after the last key", Json::array({key(0, 0), key(10, 1)}), 14, 1},
        {"eased, frame 2", ease, 2, 0.06396},
        {"eased, frame 5", ease, 5, 0.49925},
        {"eased, frame 8", ease, 8, 0.93526},
        {"stepped, frame 0", stepped, 0, 0},
        {"stepped, frame 9", stepped, 9, 0},
        {"stepped, frame 10", stepped, 10, 1},
        {"disabled handles are on the keys",
         Json::array({key(0, 0, {{"front", {{"enabled", false}, {"x", 1}}}}),
                      key(10, 1, {{"back", {{"x", -1}, {"enabled", false}}}})}),
         2, 0.199609},
        {"no keys", Json::array(), 4, 0},
    };
    for (const auto& c : cases) {
        // The expected figures are the bisection's own: the straight line gives 0.49925 at frame
        // 5, so an exact solver's 0.5 would miss the 1e-5 margin.
        const auto keys = WESceneTimeline::keys(c.keys);
        EXPECT_NEAR(WESceneTimeline::value(keys, c.frame), c.value, 1e-5) << c.name;  // the figures to five places
    }

    // Between whole frames the two frames' values are mixed, not the curve's.
    const auto timeline = WESceneTimeline::make(property(ease), 1);
    ASSERT_TRUE(timeline);
    const auto keys = WESceneTimeline::keys(ease);
    const double mean = 0.5 * (WESceneTimeline::value(keys, 2) + WESceneTimeline::value(keys, 3));
    EXPECT_DOUBLE_EQ(timeline->values(2.5)[0], mean);
    // A playhead that is not a number yields 0. Frames outside the track hold the nearest key's
    // value, 0 before it and 1 after frame 10.
    EXPECT_EQ(timeline->values(std::numeric_limits<double>::quiet_NaN())[0], 0);
    EXPECT_EQ(timeline->values(-4)[0], 0);
    EXPECT_EQ(timeline->values(40)[0], 1);
}

// A key is kept when its frame, cut to a whole number, lies after the last key kept. In 0, 5, 5,
// 3, 8 the second 5 and the 3 fail, then 8 is measured against 5 and stays.
TEST(WESceneTimelineKeys, KeysOutOfOrderOrRepeatedAreDroppedNotSorted) {
    const struct {
        const char* name;
        Json keys;
        std::vector<std::int64_t> frames;
    } cases[] = {
        {"0, 5, 5, 3, 8", Json::array({key(0, 1), key(5, 2), key(5, 3), key(3, 4), key(8, 5)}), {0, 5, 8}},
        {"a Boolean frame", Json::array({key(0, 1), {{"frame", true}, {"value", 2}}, key(4, 3)}), {0, 4}},
        {"a Boolean value", Json::array({key(0, 1), {{"frame", 2}, {"value", false}}}), {0}},
        {"a negative first frame", Json::array({key(-1, 1), key(2, 2)}), {2}},
        {"fractions are cut toward zero", Json::array({key(0.9, 1), key(2.7, 2)}), {0, 2}},
        {"beyond the magnitude limit", Json::array({key(0, 1), key(2147483647.0, 2), key(6, 3)}), {0, 6}},
        {"not objects", Json::array({1, "x", key(3, 1)}), {3}},
    };
    // A refused key leaves no trace in the ordering: once 2147483647 is turned down, frame 6 is
    // still accepted after 0.
    for (const auto& c : cases) {
        std::vector<std::int64_t> frames;
        for (const Key& k : WESceneTimeline::keys(c.keys)) frames.push_back(k.frame);
        EXPECT_EQ(frames, c.frames) << c.name;
    }
    // At most the first 1,024 elements are read.
    Json many = Json::array();
    // Frames rise with the index, so the ordering rule drops none of them and the count shows the
    // cap alone.
    for (int i = 0; i < 1500; ++i) many.push_back(key(i, i));
    EXPECT_EQ(WESceneTimeline::keys(many).size(), 1024u);
    // A step key has no handles.
    const auto stepped =
        WESceneTimeline::keys(Json::array({key(0, 0), key(4, 1, {{"step", true}, {"back", {{"x", 3}}}})}));
    ASSERT_EQ(stepped.size(), 2u);
    EXPECT_TRUE(stepped[1].step);
    EXPECT_EQ(stepped[1].back, (std::array<double, 2>{0, 0}));
}

// The closing key stands at the option length and repeats the first key, so the loop has no jump.
// Keys past the length go first and the rest are counted afterwards: 0 and 100 with length 60
// leave one key, which gets no partner.
TEST(WESceneTimelineKeys, WraploopClosesTheTrack) {
    // Neither value nor handle is zero, so a closing key left at its defaults would fail. The
    // front handle (0.5, 2) has to return negated as the back handle (-0.5, -2), which carries the
    // slope across the wrap.
    const Json first = key(0, 7, {{"front", {{"x", 0.5}, {"y", 2}}}});
    const struct {
        const char* name;
        Json keys;
        std::int64_t length;
        std::vector<std::int64_t> frames;
    } cases[] = {
        {"a key past the end is dropped and one at the end added",
         Json::array({first, key(30, 1), key(100, 2)}),
         60,
         {0, 30, 60}},
        {"a key at the end takes the first value", Json::array({first, key(30, 1)}), 30, {0, 30}},
        {"one key left: nothing added", Json::array({first, key(100, 1)}), 60, {0}},
    };
    for (const auto& c : cases) {
        const auto timeline =
            WESceneTimeline::make(property(c.keys, {{"fps", 30}, {"length", c.length}, {"wraploop", true}}), 1);
        ASSERT_TRUE(timeline) << c.name;
        std::vector<std::int64_t> frames;
        for (const Key& k : timeline->tracks[0]) frames.push_back(k.frame);
        EXPECT_EQ(frames, c.frames) << c.name;
        // With a single key, back() would be the first key itself, not a closing one.
        if (frames.size() >= 2) {
            const Key& closing = timeline->tracks[0].back();
            EXPECT_EQ(closing.value, 7) << c.name;
            EXPECT_EQ(closing.back, (std::array<double, 2>{-0.5, -2})) << c.name;
            EXPECT_EQ(WESceneTimeline::value(timeline->tracks[0], c.length),
                      WESceneTimeline::value(timeline->tracks[0], 0))
                << c.name;
        }
    }
}

TEST(WESceneTimelineOptions, RelativeModesAndRejectedAnimations) {
    // "relative" offsets every key by the property's value, whatever it holds; a fourth
    // component is never offset.
    Json four = {{"value", "1 2 3 4"},
                 {"animation",
                  {{"options", {{"fps", 10}, {"length", 10}}},
                   {"relative", false},
                   {"c0", Json::array({key(0, 10)})},
                   {"c1", Json::array({key(0, 10)})},
                   {"c2", Json::array({key(0, 10)})},
                   {"c3", Json::array({key(0, 10)})}}}};
    // The member is false here and the offset still applies: 10 plus 1, 2 and 3 gives 11, 12 and
    // 13.
    const auto relative = WESceneTimeline::make(four, 4);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->values(0), (std::vector<double>{11, 12, 13, 10}));
    four["animation"].erase("relative");
    EXPECT_EQ(WESceneTimeline::make(four, 4)->values(0), (std::vector<double>{10, 10, 10, 10}));

    const Json keys = Json::array({key(0, 0)});
    // The capital M shows that the case of the name does not matter; a mode that is not text falls
    // back to loop.
    EXPECT_EQ(WESceneTimeline::make(property(keys, {{"fps", 30}, {"length", 60}, {"mode", "Mirror"}}), 1)->mode,
              WESceneTimeline::Mode::mirror);
    EXPECT_EQ(WESceneTimeline::make(property(keys, {{"fps", 30}, {"length", 60}, {"mode", 1}}), 1)->mode,
              WESceneTimeline::Mode::loop);
    EXPECT_TRUE(WESceneTimeline::make(property(keys, {{"fps", 30}, {"length", 60}, {"startpaused", true}}), 1)->paused);
    EXPECT_FALSE(WESceneTimeline::make(property(keys, {{"fps", 30}, {"length", 60}, {"startpaused", 1}}), 1)->paused);
    // Refused in turn: a length under one frame, a zero rate, a Boolean rate, a length beyond the
    // magnitude limit and a missing length.
    for (const Json& options :
         {Json{{"fps", 30}, {"length", 0.5}}, Json{{"fps", 0}, {"length", 60}}, Json{{"fps", true}, {"length", 60}},
          Json{{"fps", 30}, {"length", 2147483647.0}}, Json{{"fps", 30}}}) {
        EXPECT_FALSE(WESceneTimeline::make(property(keys, options), 1)) << options.dump();
    }
    EXPECT_FALSE(WESceneTimeline::make(property(keys), 2)) << "one track for two components";

    // Playhead seconds to frames: length 60 at 30 frames a second lasts 2 s.
    const auto at = [&](const char* mode, double seconds) {
        return WESceneTimeline::make(property(keys, {{"fps", 30}, {"length", 60}, {"mode", mode}}), 1)->frames(seconds);
    };
    // 2.5 s is frame 75, and 75 less one length of 60 is 15.
    EXPECT_DOUBLE_EQ(at("loop", 2.5), 15);
    // Mirror runs backward after frame 60: 3 s is frame 90, 30 past the end, so 60 - 30 = 30.
    EXPECT_DOUBLE_EQ(at("mirror", 3), 30);
    EXPECT_DOUBLE_EQ(at("mirror", 2.5), 45);
    EXPECT_DOUBLE_EQ(at("single", 5), 60);
    EXPECT_DOUBLE_EQ(at("single", -1), 0);
    // Time before zero wraps from the end, where a plain remainder would stay negative: frame -15
    // becomes 60 - 15 = 45.
    EXPECT_DOUBLE_EQ(at("loop", -0.5), 45);
}

}  // namespace
}  // namespace vorlith
