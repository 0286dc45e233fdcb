/*
 * These tests follow now-playing media through setMedia, which stores it, hides or restores the
 * notes about media features, updates the covers and passes the changes to the scripts. A fake
 * script host records each dispatch, so the tests can compare the exact event texts. The feed
 * keeps what was given apart from what the scripts were told, and events are the difference
 * between the two. The result of setMedia says whether a new frame is needed.
 */
#include "scene/engine/WESceneEngineCore.h"
#include "scene/engine/WESceneEngineTestSupport.h"
#include "scene/script/FakeWESceneScripts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::scene::imageObject;
using testing::scene::SceneItem;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;

const std::string kHidden = "a (id 1): cover (the media information is off)";

// An ID of 0 means no cover. The cover is 2 by 2 pixels at 4 bytes each, hence 16 bytes. The bytes
// are the same for every ID, so only the ID tells two covers apart.
WESceneMedia song(const std::string& title, std::int64_t coverID = 0) {
    WESceneMedia media;
    media.title = title;
    media.playback = WESceneMedia::Playback::playing;
    if (coverID > 0) media.cover = WESceneMedia::Cover{coverID, 2, 2, std::vector<std::uint8_t>(16, 9)};
    return media;
}

// A loaded scene with one cover slot, a media note from its build, and a scripted host
// whose scripts export media hooks.
struct MediaScene {
    SceneItem item;
    std::shared_ptr<WESceneEngineCore> engine;
    std::shared_ptr<FakeWESceneScripts> host = std::make_shared<FakeWESceneScripts>();

    // The draw and the notes have to be in the fake before load, while the host is attached
    // afterwards. Without the cover slot the scene shows no covers, which leaves the script hooks
    // as the only use of media.
    explicit MediaScene(bool coverSlot = true) {
        item.scene(sceneJSON({imageObject(1, "a")}));
        auto draw = item.draw(0, 0);
        if (coverSlot) draw.slots = {{0, WESceneDraw::Slot::Source::texture, nullptr, true}};
        item.fake->plan.draws = {draw};
        item.fake->plan.steps = {draw};
        item.fake->builderNotes = {"first", kHidden};
        engine = item.load();
        // With no hooks, deliverMedia would update what was told but dispatch nothing.
        host->mediaHooks = 1;
        engine->record().scripts = host;
    }
    // The media texts handed to the scripts, in order.
    std::vector<std::string> told() const {
        std::vector<std::string> texts;
        for (const auto& call : host->hostCalls) {
            if (call.entry == "media") texts.push_back(call.arguments[0].get<std::string>());
        }
        return texts;
    }
};

TEST(WESceneEngineMedia, TellsTheScriptsOnlyWhatChanged) {
    MediaScene scene(false);
    EXPECT_FALSE(scene.engine->setMedia(song("One")));
    // Here given equals told, so deliverMedia returns before it builds any events.
    EXPECT_FALSE(scene.engine->setMedia(song("One")));  // the same media: nothing new
    WESceneMedia paused = song("One");
    paused.playback = WESceneMedia::Playback::paused;
    scene.engine->setMedia(paused);
    scene.engine->setMedia(std::nullopt);
    // The first delivery compares against nothing and so carries all three events: enabled,
    // properties and playback state. Pausing then sends the state alone, going from 1 to 2, and
    // turning media off sends only the enabled event.
    EXPECT_THAT(scene.told(),
                ElementsAre(R"([[0,{"enabled":true}],[2,{"title":"One","artist":"","subTitle":"","albumTitle":"",)"
                            R"("albumArtist":"","genres":"","contentType":""}],[1,{"state":1}]])",
                            R"([[1,{"state":2}]])", R"([[0,{"enabled":false}]])"));
    EXPECT_TRUE(scene.engine->usesMedia());
    scene.host->mediaHooks = 0;
    EXPECT_FALSE(scene.engine->usesMedia());
}

TEST(WESceneEngineMedia, ChangesWhileTheScriptsCannotHearArriveMergedLater) {
    MediaScene scene(false);
    scene.engine->setMedia(song("One"));
    scene.host->isOff = true;
    scene.engine->setMedia(song("Two"));
    scene.engine->setMedia(song("Three"));
    EXPECT_EQ(scene.told().size(), 1u);
    // What was told must stay at the first song while the host is off, because the later events
    // are worked out against it.
    EXPECT_EQ(scene.engine->record().mediaFeed.told, song("One"));
    scene.host->isOff = false;
    scene.engine->deliverMedia();
    ASSERT_EQ(scene.told().size(), 2u);
    // Three replaced Two in the feed before delivery, so the scripts get one step from One to
    // Three.
    EXPECT_NE(scene.told()[1].find(R"("title":"Three")"), std::string::npos);
}

TEST(WESceneEngineMedia, NotesAboutMissingMediaHideWhileItIsOn) {
    MediaScene scene;
    auto& r = scene.engine->record();
    EXPECT_THAT(r.diagnostics, ElementsAre("first", kHidden));
    scene.engine->setMedia(song("One"));
    EXPECT_THAT(r.diagnostics, ElementsAre("first"));
    EXPECT_THAT(r.mediaFeed.hidden, ElementsAre(kHidden));
    // Turning media off puts the hidden notes back at the end of the list, skipping a line that is
    // already there. The last call checks that they can be hidden a second time.
    scene.engine->setMedia(std::nullopt);
    EXPECT_THAT(r.diagnostics, ElementsAre("first", kHidden));
    EXPECT_TRUE(r.mediaFeed.hidden.empty());
    scene.engine->setMedia(song("One"));
    EXPECT_THAT(r.diagnostics, ElementsAre("first"));
}

TEST(WESceneEngineMedia, NewCoversAskForAFrame) {
    MediaScene scene;
    auto& feed = scene.engine->record().mediaFeed;
    EXPECT_TRUE(scene.engine->setMedia(song("One", 7)));
    EXPECT_EQ(feed.currentID, 7);
    EXPECT_TRUE(feed.changed);
    feed.changed = false;
    // The title still goes to the scripts, but a cover with the same ID is no change to the
    // picture, so no frame is asked for.
    EXPECT_FALSE(scene.engine->setMedia(song("Two", 7)));  // the same picture
    EXPECT_TRUE(scene.engine->setMedia(song("Two", 8)));
    EXPECT_EQ(feed.previousID, 7);
    EXPECT_TRUE(scene.engine->setMedia(std::nullopt));  // off: both covers released
    EXPECT_FALSE(feed.current || feed.previous);
}

}  // namespace
}  // namespace vorlith
