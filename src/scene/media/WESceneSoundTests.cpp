/*
 * Checks how sound objects in a scene become playable sounds, and in what order their tracks are
 * drawn. The reading tests write small files to a temporary folder, build a scene graph from JSON
 * and compare the resulting sounds and the notes about rejected entries. The order tests need no
 * files: they draw from an order with a given mode, track count, pause range and seed, and compare
 * random draws with a generator written out in the test.
 */
#include "scene/media/WESceneSound.h"

#include "scene/graph/WESceneGraph.h"
#include "scene/graph/WESceneTestScenes.h"
#include "scene/load/WESceneFiles.h"
#include "testing/SoundFiles.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorlith {
namespace {

using testing::flatWav;
using Mode = WESceneSound::Mode;

// A scene on disk for one test. root must stay declared before project and assets, because their
// initializers build on it.
struct SoundScene {
    testing::TemporaryFolder root;
    std::filesystem::path project = root / "item";
    std::filesystem::path assets = root / "assets";

    SoundScene() {
        std::filesystem::create_directories(project);
        std::filesystem::create_directories(assets);
    }
    void put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        testing::scene::writeBytes(project / name, bytes);
    }
    std::pair<std::vector<WESceneSound>, std::vector<std::string>> read(const std::vector<nlohmann::json>& objects,
                                                                        const WESceneValues& values = {}) const {
        WESceneFiles files(project, assets);
        const WESceneGraph graph(testing::scene::sceneJSON(objects), values, false);
        return WESceneSound::sounds(graph, files, values);
    }
};

// extra is merged last, so it can replace the name "Rain" as well as add settings. Left out, it is
// a null JSON value, which update would reject by throwing, hence the is_object check.
nlohmann::json soundObject(std::int64_t id, const nlohmann::json& sound, const nlohmann::json& extra = {}) {
    nlohmann::json object = {{"id", id}, {"name", "Rain"}, {"sound", sound}};
    if (extra.is_object()) object.update(extra);
    return object;
}

TEST(WESceneSoundReading, TakesTheUsableFilesAndNotesTheOthers) {
    SoundScene scene;
    // The last argument counts frames whatever the channel number: 4800 at 48000 Hz is 0.1 s in
    // stereo too.
    scene.put("a.wav", flatWav(48000, 2, 4800));
    scene.put("b.wav", flatWav(48000, 1, 2400));      // exactly 0.05 s
    scene.put("short.wav", flatWav(48000, 1, 2352));  // 0.049 s
    scene.put("noise.mp3", std::vector<std::uint8_t>(300, 0x41));
    scene.put("empty.wav", {});
    // The number 7 and the empty string are passed over without a track or a note. Object 13 gives
    // its sound as a plain string instead of a list, and the last object has a null id but still
    // yields a sound.
    const auto [sounds, notes] = scene.read({
        soundObject(12, {"a.wav", 7, "", "b.wav", "short.wav", "noise.mp3", "empty.wav", "gone.wav"}),
        soundObject(13, "a.wav", {{"name", ""}}),
        soundObject(14, {"gone.wav"}),
        {{"name", "no id"}, {"sound", {"a.wav"}}, {"id", nullptr}},
    });
    ASSERT_EQ(sounds.size(), 3u);
    ASSERT_EQ(sounds[0].tracks.size(), 2u);
    EXPECT_EQ(sounds[0].tracks[0].path, "a.wav");
    EXPECT_NEAR(sounds[0].tracks[0].duration, 0.1, 1e-9);
    EXPECT_EQ(sounds[0].tracks[1].path, "b.wav");
    EXPECT_EQ(sounds[0].name, "Rain");
    EXPECT_EQ(sounds[0].object, 0);
    EXPECT_EQ(sounds[1].object, 1);
    ASSERT_EQ(sounds[1].tracks.size(), 1u);
    // object is the position in the scene's list, not the id. Object 14, at position 2, has no
    // usable file and gives no sound, so the positions run 0, 1, 3.
    EXPECT_EQ(sounds[2].object, 3);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "sound Rain (id 12): short.wav left out: shorter than 0.05 s",
                         "sound Rain (id 12): noise.mp3 can't be decoded: its format is not supported",
                         "sound Rain (id 12): empty.wav can't be decoded: its format is not supported",
                         // Said once, by the first object that lists it.
                         "sound Rain (id 12): gone.wav not found",
                     }));
}

TEST(WESceneSoundReading, AFileReferencedManyTimesIsLeftOutWithOneNote) {
    SoundScene scene;
    scene.put("s.mp3", std::vector<std::uint8_t>(300, 0x41));
    scene.put("a.wav", flatWav(8000, 1, 800));
    const std::vector<nlohmann::json> manyTimes(64, "s.mp3");
    const auto [sounds, notes] = scene.read({
        soundObject(1, manyTimes),
        soundObject(2, {"s.mp3", "gone.wav", "a.wav", "gone.wav"}),
        soundObject(3, {"a.wav", "a.wav"}),
    });
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "sound Rain (id 1): s.mp3 can't be decoded: its format is not supported",
                         "sound Rain (id 2): gone.wav not found",
                     }));
    // A good file stays a track wherever it is listed.
    ASSERT_EQ(sounds.size(), 2u);
    // Object 1 has nothing usable, so the first sound is object 2, whose one good entry is a.wav.
    EXPECT_EQ(sounds[0].tracks.size(), 1u);
    EXPECT_EQ(sounds[1].tracks.size(), 2u);
}

TEST(WESceneSoundReading, ReadsGapsModeAndSilentStart) {
    SoundScene scene;
    scene.put("a.wav", flatWav(8000, 1, 800));
    WESceneValues values;
    values.user.insert_or_assign("gap", WEValue::number(7200));
    struct Case {
        nlohmann::json extra;
        std::pair<double, double> gaps;
        Mode mode;
        bool silent;
    };
    // Gaps default to 1 and 5. A reversed pair is put in order, -3 is raised to 0, the user value
    // 7200 is held to 3600, and the text "inf" falls back to the default. "Random" matches despite
    // its capital, while "shuffle" and the number 2 give loop. The text "false" does not make a
    // sound start silent.
    const std::vector<Case> cases = {
        {nlohmann::json::object(), {1, 5}, Mode::loop, false},
        {{{"mintime", 10}, {"maxtime", 2}}, {2, 10}, Mode::loop, false},
        {{{"mintime", -3}, {"playbackmode", "Random"}}, {0, 5}, Mode::random, false},
        {{{"maxtime", {{"user", "gap"}}}, {"playbackmode", "shuffle"}}, {1, 3600}, Mode::loop, false},
        {{{"mintime", "inf"}, {"playbackmode", "single"}, {"startsilent", true}}, {1, 5}, Mode::single, true},
        {{{"playbackmode", 2}, {"startsilent", "false"}}, {1, 5}, Mode::loop, false},
    };
    for (const Case& c : cases) {
        const auto [sounds, notes] = scene.read({soundObject(1, "a.wav", c.extra)}, values);
        ASSERT_EQ(sounds.size(), 1u) << c.extra.dump();
        EXPECT_EQ(sounds[0].gaps, c.gaps) << c.extra.dump();
        EXPECT_EQ(sounds[0].mode, c.mode) << c.extra.dump();
        EXPECT_EQ(sounds[0].startsSilent, c.silent) << c.extra.dump();
    }
}

TEST(WESceneSoundReading, KeepsAtMost32SoundsAnd256FilesEach) {
    SoundScene scene;
    scene.put("a.wav", flatWav(8000, 1, 800));
    // The object without a usable file takes none of the 32 places. Ids 0 to 31 fill them, so id
    // 32 is the first refused. Id 200 is refused whole and gets no separate note about its 257
    // files.
    std::vector<nlohmann::json> objects = {soundObject(100, {"gone.wav"})};
    for (int i = 0; i < 33; ++i) objects.push_back(soundObject(i, {"a.wav"}));
    objects.push_back(soundObject(200, std::vector<std::string>(257, "a.wav")));
    const auto [sounds, notes] = scene.read(objects);
    EXPECT_EQ(sounds.size(), 32u);
    EXPECT_EQ(notes, (std::vector<std::string>{"sound Rain (id 100): gone.wav not found",
                                               "sound Rain (id 32) left out: over 32 sound objects",
                                               "sound Rain (id 200) left out: over 32 sound objects"}));

    const auto [many, manyNotes] = scene.read({soundObject(5, std::vector<std::string>(257, "a.wav"))});
    ASSERT_EQ(many.size(), 1u);
    EXPECT_EQ(many[0].tracks.size(), 256u);
    EXPECT_EQ(manyNotes, (std::vector<std::string>{"sound Rain (id 5): files past 256 left out"}));
}

// order is taken by value, so the caller's own order does not advance. Fewer than count entries
// come back when the order runs out.
std::vector<WESceneSoundOrder::Next> draws(WESceneSoundOrder order, int count) {
    std::vector<WESceneSoundOrder::Next> out;
    for (int i = 0; i < count; ++i) {
        const auto next = order.next();
        if (!next) break;
        out.push_back(*next);
    }
    return out;
}

TEST(WESceneSoundOrderTest, LoopAndSingleWalkTheTracksInOrder) {
    using N = WESceneSoundOrder::Next;
    // The pause range of 1 to 5 has no effect in these modes: each expected pause is 0. Loop wraps
    // from track 2 to 0, and single ends after one pass.
    EXPECT_EQ(draws({Mode::loop, 3, {1, 5}, {}, {}}, 5), (std::vector<N>{{0, 0}, {1, 0}, {2, 0}, {0, 0}, {1, 0}}));
    EXPECT_EQ(draws({Mode::single, 3, {1, 5}, {}, {}}, 5), (std::vector<N>{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_TRUE(draws({Mode::loop, 0, {1, 5}, {}, {}}, 5).empty());
}

TEST(WESceneSoundOrderTest, RandomFollowsSplitMix64) {
    // The reference generator, written out: state += golden ratio, then the mix.
    const auto reference = [](std::uint64_t& state) {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    std::uint64_t state = 0;
    WESceneRandom random;
    EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFull);  // the published first output for seed 0
    // Skips the output already taken from random above, so both generators are at the same step in
    // the loop.
    reference(state);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(random.next(), reference(state));

    const std::uint64_t seed = WESceneSoundOrder::seed(7, 2);
    // The product passes 32 bits, 7 × 2654435769 + 2 = 18581050385, so the seed has to be computed
    // in 64 bits.
    EXPECT_EQ(seed, 7ull * 0x9E3779B9ull + 2);
    WESceneSoundOrder order{Mode::random, 4, {2, 10}, {seed}, {}};
    std::uint64_t expected = seed;
    // The first call takes one draw for the track and has no pause before it; later calls take
    // three draws.
    const auto first = order.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->track, static_cast<std::int64_t>(reference(expected) % 4));
    EXPECT_EQ(first->pause, 0);
    std::int64_t last = first->track;
    for (int i = 0; i < 20; ++i) {
        reference(expected);  // d1, drawn and unused after the first call
        // The step from the last track is 1 to 3, never 4, so a track cannot follow itself. From
        // track 2 with a remainder of 2, (2 + 1 + 2) % 4 gives track 1.
        const std::int64_t track = static_cast<std::int64_t>((last + 1 + reference(expected) % 3) % 4);
        // The top 24 bits of the draw fit a float exactly and scale to a fraction below 1, which
        // keeps the pause under 10. A value of 2^23 becomes 0.5, so the pause is 2 + 0.5 × 8 = 6.
        const double pause =
            2 + static_cast<double>(static_cast<float>(reference(expected) >> 40) * 0x1p-24f) * (10 - 2);
        const auto next = order.next();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->track, track);
        EXPECT_NE(next->track, last);
        EXPECT_DOUBLE_EQ(next->pause, pause);
        EXPECT_GE(next->pause, 2);
        EXPECT_LT(next->pause, 10);
        last = track;
    }
    // Two loads of one scene hear the same sequence.
    WESceneSoundOrder again{Mode::random, 4, {2, 10}, {seed}, {}};
    EXPECT_EQ(draws(again, 10), draws({Mode::random, 4, {2, 10}, {seed}, {}}, 10));
}

TEST(WESceneSoundOrderTest, RandomWithOneTrackStillDrawsAPause) {
    // Equal gap limits pin the pause to 1 whatever is drawn, so the expected values need no
    // generator.
    WESceneSoundOrder order{Mode::random, 1, {1, 1}, {3}, {}};
    const auto all = draws(order, 3);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], (WESceneSoundOrder::Next{0, 0}));
    EXPECT_EQ(all[1], (WESceneSoundOrder::Next{0, 1}));
    // One track: d1 and the pause, two draws after the first call.
    std::uint64_t state = 3;
    WESceneRandom check{state};
    // Three calls use 1 + 2 + 2 = 5 draws. order is still at seed 3 here, because draws advanced a
    // copy.
    for (int i = 0; i < 5; ++i) check.next();
    order.next();
    order.next();
    order.next();
    EXPECT_EQ(order.random.state, check.state);
}

TEST(WESceneSoundOrderTest, RandomWithTwoTracksAlternates) {
    // With two tracks the only step that avoids a repeat is 1, so the draw cannot change the
    // alternation.
    const auto all = draws({Mode::random, 2, {0, 0}, {99}, {}}, 8);
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_NE(all[i].track, all[i - 1].track);
}

}  // namespace
}  // namespace vorlith
