/*
 * Checks puppet animation with numbers small enough to work out by hand. Most tests take one path:
 * a one-bone skeleton is built, JSON entries are read into layers against it, and a pose is mixed
 * from clip positions in seconds and weights, then read back from the bone's world matrix. Posing
 * writes into the puppet, so a second pose in the same test starts from the matrices the first one
 * left. Matrix splitting is tested without a puppet, and the positions and weights derived from a
 * scene time are tested apart from the mixing.
 */
#include "scene/frame/WESceneFramePuppets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Animation = WEPuppetSkeleton::Animation;

// One bone at `bind` with one clip (id 7) of `frames` frames at `fps` whose key n puts the
// bone at x = n (so the mixed x is the frame position).
std::shared_ptr<WEScenePuppet> oneBone(Animation::Mode mode, std::int64_t frames, double fps,
                                       const WESceneMatrix& bind = sceneIdentity()) {
    WEPuppetSkeleton::Bone bone;
    bone.name = "b";
    bone.local = bind;
    Animation clip;
    clip.id = 7;
    clip.mode = mode;
    clip.fps = fps;
    clip.frames = frames;
    clip.tracks = 1;
    // Runs to `frames` inclusive, so a clip of 30 frames has 31 keys. The single mode case that
    // ends on x = 30 needs that last key.
    for (std::int64_t n = 0; n <= frames; ++n) {
        // Nine floats make one key: translation first, no rotation in the middle, unit scale last.
        const float k[9] = {static_cast<float>(n), 0, 0, 0, 0, 0, 1, 1, 1};
        clip.keys.insert(clip.keys.end(), k, k + 9);
    }
    auto puppet = std::make_shared<WEScenePuppet>();
    puppet->skeleton = std::make_shared<WEPuppetSkeleton>(
        std::vector{bone}, std::vector<WEPuppetSkeleton::Attachment>{}, std::vector{clip});
    // The world matrix starts at the bind pose, so the first pose reports a change only if the mix
    // moves the bone away from it.
    puppet->world = {bind};
    return puppet;
}

std::vector<WEScenePuppetLayer> readLayers(const WEScenePuppet& puppet, const Json& entries,
                                           std::vector<std::string>* notes = nullptr) {
    // Takes the notes when the caller passes no list, since the reader needs one to write to.
    std::vector<std::string> own;
    return scenepuppet::layers(entries, *puppet.skeleton, WESceneValues{}, notes ? *notes : own);
}

TEST(WEScenePuppetPose, FramePositionsFollowTheClipMode) {
    struct Case {
        const char* name;
        Animation::Mode mode;
        // In seconds, while x is the frame it should land on.
        double position;
        double x;
    };
    // The clip lasts 30 / 30 = 1 s. At 1.5 s the frame is 45: loop gives 45 - 30 = 15 and mirror
    // 60 - 45 = 15, the same value. The 1.2 s case tells them apart: frame 36 mirrors to 24, where
    // a loop would give 6.
    const Case cases[] = {
        {"loop at 1.5 s", Animation::Mode::loop, 1.5, 15},
        {"loop before the start wraps", Animation::Mode::loop, -0.5, 15},
        {"mirror on the way back", Animation::Mode::mirror, 1.5, 15},
        {"mirror past one pass", Animation::Mode::mirror, 1.2, 24},
        {"single past its end holds the last frame", Animation::Mode::single, 5, 30},
        {"single before its start holds the first", Animation::Mode::single, -1, 0},
        {"between frames mixes", Animation::Mode::loop, 0.25 / 30, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto puppet = oneBone(c.mode, 30, 30);
        const auto layers = readLayers(*puppet, Json::array({{{"animation", 7}}}));
        ASSERT_EQ(layers.size(), 1u);
        scenepuppet::pose(*puppet, layers, {c.position}, {1});
        // Matrices are stored column by column, so element 12 is the x translation.
        EXPECT_NEAR(puppet->world[0][12], c.x, 1e-9);
    }
}

TEST(WEScenePuppetPose, WeightsAndLayerKinds) {
    // A weight above 1 acts as 1; NaN, 0 and a missing weight leave the layer out.
    for (const auto& [weights, x] : std::vector<std::pair<std::vector<double>, double>>{
             {{1.5}, 10}, {{0.5}, 5}, {{std::nan("")}, 0}, {{0}, 0}, {{}, 0}}) {
        auto puppet = oneBone(Animation::Mode::loop, 30, 30);
        const auto layers = readLayers(*puppet, Json::array({{{"animation", 7}}}));
        // Frame 10 has x = 10 and the bind pose x = 0, so half weight gives 5.
        scenepuppet::pose(*puppet, layers, {10.0 / 30}, weights);
        EXPECT_NEAR(puppet->world[0][12], x, 1e-9);
    }
    // An additive layer whose keys equal the bind pose changes nothing.
    auto puppet = oneBone(Animation::Mode::loop, 30, 30);
    const auto additive = readLayers(*puppet, Json::array({{{"animation", 7}, {"additive", true}}}));
    ASSERT_TRUE(additive[0].additive);
    // Position 0 reads key 0, which equals the identity bind pose, so the offset is zero at
    // whatever weight.
    EXPECT_FALSE(scenepuppet::pose(*puppet, additive, {0}, {0.7}));
    // And adds its offset from the bind pose otherwise, on top of a normal layer.
    const auto both = readLayers(*puppet, Json::array({{{"animation", 7}}, {{"animation", 7}, {"additive", true}}}));
    // The normal layer puts the bone at x = 4; the additive one adds half of its offset of 2,
    // giving 5.
    EXPECT_TRUE(scenepuppet::pose(*puppet, both, {4.0 / 30, 2.0 / 30}, {1, 0.5}));
    EXPECT_NEAR(puppet->world[0][12], 5, 1e-9);
    // The same inputs again: nothing changed.
    EXPECT_FALSE(scenepuppet::pose(*puppet, both, {4.0 / 30, 2.0 / 30}, {1, 0.5}));
}

TEST(WEScenePuppetPose, DecomposesMatrices) {
    // Rotated a quarter turn about z, scaled (2, 3, 4), moved (5, 6, 7).
    const WESceneMatrix rotated{0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1};
    const auto pose = WEScenePuppetPose::of(rotated);
    EXPECT_NEAR(pose.scale[0], 2, 1e-12);
    EXPECT_NEAR(pose.scale[1], 3, 1e-12);
    // A quaternion holds the half angle: for a quarter turn both z and w are sin 45° = cos 45° =
    // √0.5.
    EXPECT_NEAR(pose.rotation.z, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(pose.rotation.w, std::sqrt(0.5), 1e-12);
    const auto back = pose.matrix();
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(back[i], rotated[i], 1e-12) << i;

    // A reflection can't be expressed as a rotation, so the sign goes into the x scale.
    const auto mirrored = WEScenePuppetPose::of({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(mirrored.scale[0], -1);
    // An x column of length zero has no direction to take a rotation from; the result falls back
    // to no rotation and keeps the zero scale.
    const auto flat = WEScenePuppetPose::of({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(flat.rotation.w, 1);
    EXPECT_EQ(flat.scale[0], 0);
}

TEST(WEScenePuppetLayers, ReadsEntriesWithTheirNotes) {
    auto puppet = oneBone(Animation::Mode::loop, 30, 30);
    std::vector<std::string> notes;
    Json entries = Json::array(
        {{{"name", "walk"}, {"animation", 9}},
         {{"animation", "x"}},
         5,
         {{"animation", 7}, {"rate", 2}, {"blend", 3}, {"visible", false}, {"blendin", true}, {"blendtime", 1000}}});
    for (int i = 0; i < 70; ++i) entries.push_back({{"animation", 7}});
    const auto layers = readLayers(*puppet, entries, &notes);
    // The bare 5 is dropped without a note; a missing name or an unusable animation id shows as
    // "?".
    EXPECT_EQ(notes, (std::vector<std::string>{"animation layer walk: animation 9 not in the puppet",
                                               "animation layer ?: animation ? not in the puppet"}));
    ASSERT_EQ(layers.size(), 61u);  // the first 64 entries, three of them left out
    // The index is the place in the original list, not among the layers kept.
    EXPECT_EQ(layers[0].index, 3);
    EXPECT_EQ(layers[0].rate, 2);
    // Blend 3 is held to 1 and, below, a blend time of 1000 to 600.
    EXPECT_EQ(layers[0].blend, 1);
    EXPECT_FALSE(layers[0].visible);
    EXPECT_EQ(layers[0].blendIn, 600);
    // Without a "blendtime" the fade lasts 0.5.
    EXPECT_EQ(readLayers(*puppet, Json::array({{{"animation", 7}, {"blendin", true}}}))[0].blendIn, 0.5);
}

TEST(WEScenePuppetLayers, InputsFadeInAndStopAtTheEnd) {
    WESceneEngineCore::Record record;
    auto puppet = oneBone(Animation::Mode::single, 30, 30);
    record.puppets = {puppet};
    const auto layers = readLayers(*puppet, Json::array({{{"animation", 7}, {"blendin", true}}}));
    const auto early = scenepuppet::inputs(record, 0, layers, 0.25);
    EXPECT_EQ(early.positions, std::vector<double>{0.25});
    // Halfway through the default fade: 0.25 / 0.5 = 0.5.
    EXPECT_EQ(early.weights, std::vector<double>{0.5});
    EXPECT_TRUE(early.moving);
    const auto done = scenepuppet::inputs(record, 0, layers, 2);
    EXPECT_EQ(done.weights, std::vector<double>{1});
    // At 2 s the fade is over and the 1 s single clip has ended, so nothing can change any more.
    EXPECT_FALSE(done.moving);
}

TEST(WEScenePuppetBones, TwelveFloatsPerBoneOfWorldTimesInverseBind) {
    auto puppet = oneBone(Animation::Mode::loop, 30, 30, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1});
    const auto layers = readLayers(*puppet, Json::array({{{"animation", 7}}}));
    // Keys replace the bind pose rather than add to it: key 3 puts the bone at x = 3, not 5.
    scenepuppet::pose(*puppet, layers, {3.0 / 30}, {1});
    const auto data = scenepuppet::boneData(*puppet);
    ASSERT_EQ(data.size(), 12u);
    // Posed at x = 3 from a bind at x = 2: a skin offset of 1.
    EXPECT_EQ(data, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0}));
}

}  // namespace
}  // namespace vorlith
