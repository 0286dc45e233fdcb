/*
 * Drives a WallpaperManager through lists of playbacks, one per display, and checks what reaches
 * its renderers, desktop windows and press catchers. The fixture gives the manager a fake renderer
 * factory, fake surfaces and a hand-driven loop, so fades end only when a test advances time.
 * Renderers write their calls to one shared log as "r1", "r2" and so on in creation order, which
 * lets a test check order across renderers. Tests usually apply a first state, clear the log,
 * change something and compare what was added. Global points and window frames have y growing
 * upwards, while scene regions and the points sent to renderers are display-local with y growing
 * down from the top.
 */
#include "app/desktop/WallpaperManager.h"

#include "app/desktop/FakeRenderer.h"
#include "app/desktop/FakeRendererFactory.h"
#include "platform/windowing/FakeCatcherSurface.h"
#include "platform/windowing/FakeDesktopSurface.h"
#include "testing/ManualLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using ::testing::ElementsAre;
using testing::FakeRenderer;
using testing::FakeRendererFactory;
using testing::FakeSceneRenderer;
using testing::FakeWebRenderer;

// The number also ends up in the string id, so display 1 is "DISPLAY-1", the key that captures and
// loop events use.
DisplayInfo display(std::uint32_t number, Rect frame) {
    DisplayInfo info;
    info.id = "DISPLAY-" + std::to_string(number);
    info.displayID = number;
    info.frame = frame;
    return info;
}

// The number fills only the last byte of the id, so two calls with the same number give items with
// equal ids. Tests rely on this to build a playback a second time and have it count as unchanged.
WallpaperItem item(std::uint8_t number, WallpaperKind kind = WallpaperKind::video) {
    WallpaperItem value;
    Uuid::Bytes bytes{};
    bytes[15] = number;
    value.id = Uuid(bytes);
    value.kind = kind;
    return value;
}

// Windows and catchers are destroyed when the manager drops them; the test keeps the fakes
// alive through these so that it can still look at them.
class SharedDesktopSurface final : public platform::DesktopSurface {
public:
    // The manager owns this wrapper through a unique_ptr, while the fake behind it is shared with
    // the fixture. Dropping the window therefore destroys only the wrapper, and flags such as
    // closed stay readable.
    explicit SharedDesktopSurface(std::shared_ptr<platform::FakeDesktopSurface> fake) : fake_(std::move(fake)) {}
    platform::ScreenRect frame() const override { return fake_->frame(); }
    void setFrame(const platform::ScreenRect& frame) override { fake_->setFrame(frame); }
    bool isVisible() const override { return fake_->isVisible(); }
    void show() override { fake_->show(); }
    void hide() override { fake_->hide(); }
    void close() override { fake_->close(); }
    void setRootLayer(std::shared_ptr<platform::Layer> layer) override { fake_->setRootLayer(std::move(layer)); }
    void setNeedsDisplay() override { fake_->setNeedsDisplay(); }
    double backingScale() const override { return fake_->backingScale(); }
    std::uint64_t nativeWindowID() const override { return 0; }

private:
    std::shared_ptr<platform::FakeDesktopSurface> fake_;
};

class SharedCatcherSurface final : public platform::CatcherSurface {
public:
    explicit SharedCatcherSurface(std::shared_ptr<platform::FakeCatcherSurface> fake) : fake_(std::move(fake)) {}
    platform::ScreenRect frame() const override { return fake_->frame(); }
    void setFrame(const platform::ScreenRect& frame) override { fake_->setFrame(frame); }
    bool isVisible() const override { return fake_->isVisible(); }
    void show() override { fake_->show(); }
    void hide() override { fake_->hide(); }
    void close() override { fake_->close(); }
    // The handler is stored in the fake, so a test's click() on the fake runs the manager's own
    // press handling.
    void setButtonHandler(ButtonHandler handler) override { fake_->setButtonHandler(std::move(handler)); }
    std::uint64_t nativeWindowID() const override { return 0; }

private:
    std::shared_ptr<platform::FakeCatcherSurface> fake_;
};

// The two displays touch at x = 1920 but differ in height, so the same global y gives different
// local values: y = 1000 is 80 below the top of the left one and 24 below the top of the right
// one.
const DisplayInfo left = display(1, Rect{0, 0, 1920, 1080});
const DisplayInfo right = display(2, Rect{1920, 0, 1280, 1024});

// Passing std::nullopt for the item gives a display with nothing to show and no entry path.
// Passing a scene makes the fake factory create a scene renderer, even though the item's kind
// stays video.
DisplayPlayback playback(const DisplayInfo& on, std::optional<WallpaperItem> what = item(1),
                         std::optional<LiveScene> scene = std::nullopt) {
    DisplayPlayback value;
    value.display = on;
    // The path is built before the next line moves the item out of the parameter.
    if (what) value.entryURL = std::filesystem::path("/items/" + what->id.toString() + "/entry");
    value.item = std::move(what);
    value.liveScene = std::move(scene);
    return value;
}

class WallpaperManagerTest : public ::testing::Test {
protected:
    // Both factory hooks keep the fake twice: a shared pointer for ownership and a raw pointer at
    // the same index for short access in tests. Indexes follow creation order, so surfaces[0]
    // belongs to the first display applied.
    WallpaperManagerTest() {
        manager.makeWindow = [this](const Rect& frame) {
            auto surface = std::make_shared<platform::FakeDesktopSurface>(
                platform::ScreenRect{frame.x, frame.y, frame.width, frame.height});
            keptSurfaces.push_back(surface);
            surfaces.push_back(surface.get());
            return std::make_unique<DesktopWindow>(frame, std::make_unique<SharedDesktopSurface>(surface), loop);
        };
        manager.makeCatcher = [this] {
            auto surface = std::make_shared<platform::FakeCatcherSurface>();
            keptCatchers.push_back(surface);
            catchers.push_back(surface.get());
            return std::make_unique<PressCatcherWindow>(std::make_unique<SharedCatcherSurface>(surface));
        };
        // Reads the flag at the time of each call, so a test can change onDesktop between two
        // presses.
        manager.landsOnDesktop = [this](Point) { return onDesktop; };
    }

    // The index counts scene renderers only, so it can differ from the index in renderers when
    // video or web renderers were made too. An index out of range throws instead of reading past
    // the end.
    FakeSceneRenderer& scene(std::size_t index) { return *scenes.at(index); }
    // Catchers no longer needed are hidden and kept for reuse, so the size of catchers alone
    // doesn't tell how many are in effect.
    std::vector<platform::FakeCatcherSurface*> visibleCatchers() const {
        std::vector<platform::FakeCatcherSurface*> result;
        for (auto* catcher : catchers)
            if (catcher->isVisible()) result.push_back(catcher);
        return result;
    }

    // Declaration order matters from here on: the factory is built from log and loop, the two
    // references point into the factory, and the manager needs loop and factory. Destruction runs
    // backwards, so the manager goes first, while the things its hooks and renderers use still
    // exist.
    testing::ManualLoop loop;
    std::vector<std::string> log;
    std::vector<std::shared_ptr<platform::FakeDesktopSurface>> keptSurfaces;
    std::vector<std::shared_ptr<platform::FakeCatcherSurface>> keptCatchers;
    std::vector<platform::FakeDesktopSurface*> surfaces;
    std::vector<platform::FakeCatcherSurface*> catchers;
    std::shared_ptr<FakeRendererFactory> factory = std::make_shared<FakeRendererFactory>(log, loop);
    std::vector<std::shared_ptr<FakeRenderer>>& renderers = factory->renderers;
    std::vector<std::shared_ptr<FakeSceneRenderer>>& scenes = factory->scenes;
    bool onDesktop = true;
    WallpaperManager manager{loop, factory};
    LiveScene liveScene{"/items/scene", "/assets", 1};
};

TEST_F(WallpaperManagerTest, ANewRendererGetsEveryValueInOrderAndTheWindowComesForward) {
    manager.apply({playback(left)});
    // The log shows volume as a percentage, so the default playback gives 100.
    EXPECT_THAT(log, ElementsAre("r1 setScaleMode", "r1 setAudio 100", "r1 setPerformance", "r1 setUserProperties",
                                 "r1 setPaused false", "r1 setPlaybackLoopHandler"));
    ASSERT_EQ(surfaces.size(), 1U);
    EXPECT_TRUE(surfaces[0]->isVisible());
    EXPECT_EQ(surfaces[0]->frame(), (platform::ScreenRect{0, 0, 1920, 1080}));
}

TEST_F(WallpaperManagerTest, AnUnchangedRendererGetsOnlyTheValuesThatChangedInPushOrder) {
    manager.apply({playback(left)});
    log.clear();
    DisplayPlayback next = playback(left);
    next.volume = 0.5F;
    manager.apply({next});
    EXPECT_THAT(log, ElementsAre("r1 setAudio 50"));

    log.clear();
    // The fields are set in a different order from the one expected below: pushes follow the
    // manager's fixed order, not the order of the changes. Volume is still 0.5 from the previous
    // apply, so no setAudio appears.
    next.paused = true;
    next.scaleMode = ScaleMode::fit;
    next.userProperties.emplace("speed", WEValue::number(2.0));
    next.performance.framesPerSecond = 60;
    manager.apply({next});
    EXPECT_THAT(log, ElementsAre("r1 setScaleMode", "r1 setPerformance", "r1 setUserProperties", "r1 setPaused true"));

    log.clear();
    next.volume = std::numeric_limits<float>::quiet_NaN();
    manager.apply({next});
    manager.apply({next});
    // A NaN volume never compares equal, so it is pushed every time.
    EXPECT_EQ(log.size(), 2U);
    EXPECT_EQ(renderers.size(), 1U);
}

// Which changes keep the renderer is the service's contract: WallpaperManagerServiceX11Tests.cpp.

TEST_F(WallpaperManagerTest, TheFactoryGetsTheWholePlaybackAndAnItemItCannotShowLeavesTheWindowEmpty) {
    // Every later comparison uses this one value, so the factory must be asked with the still, the
    // volume and the scene as well as the item.
    DisplayPlayback shown = playback(left, item(1), liveScene);
    shown.liveStill = "/items/still.jpg";
    shown.volume = 0.5F;
    factory->refuses = true;
    manager.apply({shown});
    ASSERT_EQ(factory->asked.size(), 1U);
    EXPECT_EQ(factory->asked[0], shown);
    EXPECT_TRUE(renderers.empty());
    EXPECT_FALSE(surfaces[0]->isVisible());

    // Second half: a renderer is already showing when the factory refuses. The old one is torn
    // down at once, with no loop time passing, and the window is hidden and emptied rather than
    // left with the previous item.
    factory->refuses = false;
    manager.apply({playback(left, item(2))});
    factory->refuses = true;
    manager.apply({shown});
    ASSERT_EQ(renderers.size(), 1U);
    EXPECT_TRUE(renderers[0]->tornDown);
    EXPECT_FALSE(surfaces[0]->isVisible());
    EXPECT_TRUE(surfaces[0]->root->sublayers.empty());
}

TEST_F(WallpaperManagerTest, ANewItemOnAVisibleWindowFadesInOverTheSilencedOldOne) {
    manager.apply({playback(left, item(1), liveScene)});
    log.clear();
    manager.apply({playback(left, item(2))});
    // The old renderer is muted, loses its loop handler and is stopped before the new one receives
    // its first value, so the two are not heard together during the fade.
    EXPECT_THAT(log, ElementsAre("r1 setAudio 0 muted", "r1 setPlaybackLoopHandler nil", "r1 stop", "r2 setScaleMode",
                                 "r2 setAudio 100", "r2 setPerformance", "r2 setUserProperties", "r2 setPaused false",
                                 "r2 setPlaybackLoopHandler"));
    ASSERT_EQ(manager.makeWindow ? surfaces.size() : 0U, 1U);
    // The same window holds both views during the fade, the new one starting fully transparent.
    EXPECT_EQ(surfaces[0]->root->sublayers.size(), 2U);
    EXPECT_DOUBLE_EQ(renderers[1]->view()->alpha(), 0);
    // The two steps bracket the end of the fade: after 340 ms the old renderer still lives, and
    // after 360 ms in total it is gone and the new view is opaque.
    loop.advance(std::chrono::milliseconds(340));
    EXPECT_FALSE(renderers[0]->tornDown);
    loop.advance(std::chrono::milliseconds(20));
    EXPECT_TRUE(renderers[0]->tornDown);
    EXPECT_DOUBLE_EQ(renderers[1]->view()->alpha(), 1);
    EXPECT_EQ(surfaces[0]->root->sublayers.size(), 1U);
}

TEST_F(WallpaperManagerTest, OnAHiddenWindowTheOldRendererGoesAtOnceAndTheWindowThenComesForward) {
    manager.apply({playback(left)});
    // Hides the surface behind the manager's back. With nothing visible to fade from, the swap is
    // immediate, and the empty timer list proves that no fade was started.
    surfaces[0]->hide();
    manager.apply({playback(left, item(2))});
    EXPECT_TRUE(renderers[0]->tornDown);
    EXPECT_TRUE(surfaces[0]->isVisible());
    EXPECT_TRUE(loop.pendingTimers().empty());
}

TEST_F(WallpaperManagerTest, RebuildAllCrossFadesANewRendererForUnchangedPlaybacks) {
    manager.apply({playback(left), playback(right)});
    // Equal playbacks would normally keep their renderers, so the second apply creates new ones
    // only because of this call. Two displays then give 2 + 2 = 4 renderers in all.
    manager.rebuildAll();
    manager.apply({playback(left), playback(right)});
    EXPECT_EQ(renderers.size(), 4U);
    EXPECT_FALSE(renderers[0]->tornDown);
    loop.advance(DesktopWindow::fadeDuration + std::chrono::milliseconds(20));
    EXPECT_TRUE(renderers[0]->tornDown);
    EXPECT_TRUE(renderers[1]->tornDown);
}

TEST_F(WallpaperManagerTest, APlaybackWithoutAnItemEmptiesTheWindowAndALaterOneShowsWithoutAFade) {
    manager.apply({playback(left)});
    // The display is still listed, only without an item, so its window is hidden and kept. The
    // next item reuses it, which is why surfaces still has one entry at the end.
    manager.apply({playback(left, std::nullopt)});
    EXPECT_TRUE(renderers[0]->tornDown);
    EXPECT_FALSE(surfaces[0]->isVisible());
    EXPECT_TRUE(surfaces[0]->root->sublayers.empty());
    manager.apply({playback(left, item(2))});
    EXPECT_DOUBLE_EQ(renderers[1]->view()->alpha(), 1);
    EXPECT_TRUE(surfaces[0]->isVisible());
    EXPECT_EQ(surfaces.size(), 1U);
}

TEST_F(WallpaperManagerTest, ADisconnectedDisplayLosesItsRenderersWindowAndCatchersAndCapturesNothing) {
    manager.apply({playback(left, item(1), liveScene), playback(right)});
    // Setting the regions alone tells the manager nothing; the refresh on the next line makes it
    // read them.
    scene(0).regions = {Rect{10, 10, 100, 100}};
    manager.refreshCatchers();
    ASSERT_EQ(catchers.size(), 1U);
    manager.apply({playback(right)});
    EXPECT_TRUE(renderers[0]->tornDown);
    EXPECT_TRUE(surfaces[0]->closed);
    EXPECT_TRUE(catchers[0]->closed);
    // The outer optional tells whether the callback ran, the inner one whether it brought a frame.
    // For a display that is gone the callback runs at once with no frame, so callers are not left
    // waiting.
    std::optional<std::optional<DisplayFrame>> answer;
    manager.captureFrame(left.id, [&](std::optional<DisplayFrame> frame) { answer = frame; });
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
}

TEST_F(WallpaperManagerTest, CapturesAreRecheckedAgainstTheCurrentRenderer) {
    manager.apply({playback(left, item(1), liveScene), playback(right)});
    auto image = std::make_shared<const platform::RgbaImage>(*platform::RgbaImage::create(2, 2));

    std::optional<std::optional<DisplayFrame>> replaced;
    manager.captureFrame(left.id, [&](std::optional<DisplayFrame> frame) { replaced = frame; });
    // The capture is still pending when its renderer is replaced. The image that arrives
    // afterwards shows the old item, so the answer must be no frame.
    manager.apply({playback(left, item(2)), playback(right)});
    renderers[0]->requests.resolveAll(image);
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(*replaced);

    manager.apply({playback(left, item(2), liveScene), playback(right)});
    scenes.back()->showsMedia = true;
    std::optional<std::optional<DisplayFrame>> standIn, plain;
    manager.captureFrame(left.id, [&](std::optional<DisplayFrame> frame) { standIn = frame; });
    manager.captureFrame(right.id, [&](std::optional<DisplayFrame> frame) { plain = frame; });
    scenes.back()->requests.resolveAll(image);
    renderers[1]->requests.resolveAll(image);
    ASSERT_TRUE(standIn && *standIn && plain && *plain);
    EXPECT_TRUE((*standIn)->standIn);
    EXPECT_FALSE((*plain)->standIn);
    EXPECT_EQ((*plain)->image, image);

    std::optional<std::optional<DisplayFrame>> none;
    manager.captureFrame(right.id, [&](std::optional<DisplayFrame> frame) { none = frame; });
    // A null image from the renderer becomes an empty answer, not a frame that holds a null image.
    renderers[1]->requests.resolveAll(nullptr);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(WallpaperManagerTest, ThePointerGoesToTheRendererUnderItAndTheHoveredSceneIsToldWhenItLeaves) {
    manager.apply({playback(left, item(1), liveScene), playback(right, item(2, WallpaperKind::web))});
    log.clear();
    // Local points are x minus the frame's left and the frame's top minus y: 1080 - 1080 = 0 here,
    // then 2000 - 1920 = 80 and 1024 - 1000 = 24 on the right display. The scene being left hears
    // pointerLeft before the next renderer gets its first move.
    manager.mouseMoved(Point{100, 1080});
    manager.mouseMoved(Point{2000, 1000});
    manager.mouseMoved(Point{2010, 1000});
    EXPECT_THAT(log,
                ElementsAre("r1 mouseMoved 100,0", "r1 pointerLeft", "r2 mouseMoved 80,24", "r2 mouseMoved 90,24"));

    log.clear();
    manager.mouseMoved(Point{100, 500});
    DisplayPlayback paused = playback(left, item(1), liveScene);
    paused.paused = true;
    manager.apply({paused, playback(right, item(2, WallpaperKind::web))});
    log.clear();
    // The pointer hasn't moved off the display, but its scene is now paused. A paused scene gets
    // no moves, only the news that the pointer is gone, so it doesn't keep a stale hover.
    manager.mouseMoved(Point{100, 500});
    EXPECT_THAT(log, ElementsAre("r1 pointerLeft"));
}

TEST_F(WallpaperManagerTest, PressesReachTheSceneOnlyOnTheDesktopOrThroughACatcher) {
    manager.apply({playback(left, item(1), liveScene)});
    log.clear();
    onDesktop = false;
    // The last argument tells whether the press came through a catcher. Here it didn't and the
    // point isn't on the desktop, so the press is dropped, and so is the release that follows it.
    manager.mouseButton(true, Point{10, 1070}, false);
    manager.mouseButton(false, Point{10, 1070}, false);
    EXPECT_TRUE(log.empty());

    manager.mouseButton(true, Point{10, 1070}, true);
    // The release goes to the scene that took the press, even though this point lies on no
    // display; it is then reported without a position.
    manager.mouseButton(false, Point{3000, 10}, true);
    EXPECT_THAT(log, ElementsAre("r1 press 10,10", "r1 release nowhere"));

    log.clear();
    // A scene that declines the press is not sent the release either.
    scene(0).takesButton = false;
    onDesktop = true;
    manager.mouseButton(true, Point{10, 1070}, false);
    manager.mouseButton(false, Point{10, 1070}, false);
    EXPECT_THAT(log, ElementsAre("r1 press 10,10"));
}

TEST_F(WallpaperManagerTest, AReleaseAfterThePauseOrReplacementIsDropped) {
    manager.apply({playback(left, item(1), liveScene)});
    manager.mouseButton(true, Point{10, 1070}, false);
    DisplayPlayback paused = playback(left, item(1), liveScene);
    paused.paused = true;
    // Pausing ends the scene's claim on the held button, so the later release goes nowhere.
    manager.apply({paused});
    log.clear();
    manager.mouseButton(false, Point{10, 1070}, false);
    EXPECT_TRUE(log.empty());

    manager.apply({playback(left, item(1), liveScene)});
    manager.mouseButton(true, Point{10, 1070}, false);
    // The button is down when the scene is replaced. The new scene never saw the press, so it must
    // not receive a lone release.
    manager.apply({playback(left, item(2), liveScene)});
    log.clear();
    manager.mouseButton(false, Point{10, 1070}, false);
    EXPECT_TRUE(log.empty());
}

TEST_F(WallpaperManagerTest, CatchersArePlacedClippedFrozenDuringACaughtPressAndHidden) {
    manager.apply({playback(left, item(1), liveScene), playback(right, item(2), liveScene)});
    scene(1).regions = {Rect{100, 50, 200, 100}, Rect{1200, 1000, 200, 100}, Rect{-500, 0, 100, 100}};
    scene(1).regionsChange();
    // Display-local top-left regions become global bottom-left rectangles, clipped.
    ASSERT_EQ(visibleCatchers().size(), 2U);
    // x is 1920 + 100 = 2020 and y is 1024 - 50 - 100 = 874. The second region overhangs the
    // corner and keeps 1280 - 1200 = 80 by 1024 - 1000 = 24. The third lies wholly left of the
    // display and gets no catcher.
    EXPECT_EQ(catchers[0]->frame(), (platform::ScreenRect{2020, 874, 200, 100}));
    EXPECT_EQ(catchers[1]->frame(), (platform::ScreenRect{3120, 0, 80, 24}));

    // A press through a catcher freezes them until the release.
    catchers[0]->click(true, platform::ScreenPoint{2030, 900});
    scene(1).regions = {Rect{0, 0, 100, 100}};
    scene(1).regionsChange();
    EXPECT_EQ(catchers[0]->frame(), (platform::ScreenRect{2020, 874, 200, 100}));
    EXPECT_EQ(visibleCatchers().size(), 2U);
    // The release applies the regions that changed during the press, with no further
    // regionsChange: one catcher moves to y = 1024 - 100 = 924 and the other is hidden.
    catchers[0]->click(false, platform::ScreenPoint{2030, 900});
    EXPECT_EQ(catchers[0]->frame(), (platform::ScreenRect{1920, 924, 100, 100}));
    EXPECT_EQ(visibleCatchers().size(), 1U);
    EXPECT_EQ(catchers.size(), 2U);  // hidden for reuse, not closed
    EXPECT_FALSE(catchers[1]->closed);

    int shows = catchers[0]->shows;
    manager.setScenesTakeMouse(false);
    EXPECT_TRUE(visibleCatchers().empty());
    // Repeating the same value does nothing. Turning the setting back on shows the one needed
    // catcher exactly once, and no new catcher is made.
    manager.setScenesTakeMouse(false);
    manager.setScenesTakeMouse(true);
    EXPECT_EQ(visibleCatchers().size(), 1U);
    EXPECT_EQ(catchers[0]->shows, shows + 1);
    EXPECT_EQ(catchers.size(), 2U);
}

TEST_F(WallpaperManagerTest, ARegionCoveringMostOfTheDisplayIsNotCaught) {
    manager.apply({playback(left, item(1), liveScene)});
    // The first region would cover the whole desktop, so it is skipped. The small one after it
    // still gets the first catcher, at y = 1080 - 0 - 100 = 980.
    scene(0).regions = {Rect{0, 0, 1920, 1080}, Rect{0, 0, 100, 100}};
    manager.refreshCatchers();
    ASSERT_EQ(visibleCatchers().size(), 1U);
    EXPECT_EQ(catchers[0]->frame(), (platform::ScreenRect{0, 980, 100, 100}));
}

TEST_F(WallpaperManagerTest, MediaSpectrumAndWishesGoOnlyToPlayingRenderersThatTakeThem) {
    WESceneMedia song;
    song.title = "Song";
    manager.apply({playback(left, item(1), liveScene), playback(right, item(2, WallpaperKind::web))});
    log.clear();
    manager.setMedia(song);
    // Setting an equal record again is not passed on, so four calls give two log entries. The web
    // renderer gets neither of them.
    manager.setMedia(song);
    manager.setMedia(std::nullopt);
    manager.setMedia(std::nullopt);
    EXPECT_THAT(log, ElementsAre("r1 receiveMedia Song", "r1 receiveMedia none"));

    EXPECT_TRUE(manager.wantsMouseEvents());
    EXPECT_FALSE(manager.wantsAudioSpectrum());
    EXPECT_FALSE(manager.wantsMedia());
    // These flags change without any notification, and the next query already sees them, so the
    // manager asks its renderers anew.
    scene(0).media = true;
    renderers[1]->spectrum = true;
    scene(0).spectrum = true;
    EXPECT_TRUE(manager.wantsMedia());
    DisplayPlayback paused = playback(left, item(1), liveScene);
    paused.paused = true;
    // Both renderers want the spectrum, but the scene is paused now. It counts neither for
    // wantsMedia nor for delivery, so only r2 receives the 128 levels.
    manager.apply({paused, playback(right, item(2, WallpaperKind::web))});
    EXPECT_FALSE(manager.wantsMedia());
    log.clear();
    std::vector<float> levels(128, 0.5F);
    manager.deliverAudioSpectrum(levels);
    EXPECT_THAT(log, ElementsAre("r2 spectrum 128"));
}

TEST_F(WallpaperManagerTest, TheModelsSharedMediaRecordIsComparedByValueAndNoneClearsIt) {
    WallpaperManagerService& service = manager;
    manager.apply({playback(left, item(1), liveScene)});
    log.clear();
    WESceneMedia song;
    song.title = "Song";
    // The two calls pass separate objects with equal contents, so comparing pointers would deliver
    // the song twice.
    service.setMedia(std::make_shared<const WESceneMedia>(song));
    service.setMedia(std::make_shared<const WESceneMedia>(song));
    EXPECT_EQ(manager.media(), song);
    service.setMedia(nullptr);
    EXPECT_EQ(manager.media(), std::nullopt);
    EXPECT_THAT(log, ElementsAre("r1 receiveMedia Song", "r1 receiveMedia none"));
}

TEST_F(WallpaperManagerTest, ANewSceneGetsTheCurrentMediaAndRebuildMediaScenesReplacesOnlyThoseThatHeardIt) {
    WESceneMedia song;
    song.title = "Song";
    // The media is set before any renderer exists, so the manager has to remember it and hand it
    // to scenes created later.
    manager.setMedia(song);
    manager.apply({playback(left, item(1), liveScene), playback(right, item(2), liveScene)});
    EXPECT_NE(std::find(log.begin(), log.end(), "r1 receiveMedia Song"), log.end());
    // Only this scene reports that it heard media. The next apply replaces it and keeps the other,
    // which makes 2 + 1 = 3 renderers.
    scene(0).heard = true;
    manager.rebuildMediaScenes();
    manager.apply({playback(left, item(1), liveScene), playback(right, item(2), liveScene)});
    EXPECT_EQ(renderers.size(), 3U);
}

TEST_F(WallpaperManagerTest, RendererEventsReachTheModelOnlyWhileTheManagerLives) {
    std::vector<std::string> events;
    // Loops are reported by display id, failures by item id, so the same item on two displays can
    // be told apart only in the loop event.
    manager.onVideoLoop = [&](const std::string& id) { events.push_back("loop " + id); };
    manager.onLiveSceneFailure = [&](const Uuid& id) { events.push_back("failure " + id.toString()); };
    manager.onLiveSceneTrialStarted = [&](const Uuid&) { events.push_back("trial started"); };
    manager.onLiveSceneTrialEnded = [&](const Uuid&) { events.push_back("trial ended"); };
    manager.onLiveSceneStill = [&](const Uuid&, FrameImage, Size size) {
        events.push_back("still " + std::to_string(static_cast<int>(size.width)) + "x" +
                         std::to_string(static_cast<int>(size.height)));
    };
    manager.onWantsAudioSpectrumChange = [&] { events.push_back("spectrum"); };
    manager.onWantsMediaChange = [&] { events.push_back("media"); };
    manager.apply({playback(left, item(1), liveScene), playback(right, item(2, WallpaperKind::web))});
    scene(0).loop();
    scene(0).failure();
    scene(0).trialStarted();
    scene(0).trialEnded();
    scene(0).still(nullptr, {640, 480});
    scene(0).spectrumChange();
    scene(0).mediaChange();
    static_cast<FakeWebRenderer&>(*renderers[1]).spectrumChange();
    EXPECT_THAT(events, ElementsAre("loop DISPLAY-1", "failure " + item(1).id.toString(), "trial started",
                                    "trial ended", "still 640x480", "spectrum", "media", "spectrum"));

    auto gone = std::make_unique<WallpaperManager>(loop, factory);
    gone->makeWindow = manager.makeWindow;
    gone->onVideoLoop = [&](const std::string&) { events.push_back("late"); };
    gone->apply({playback(left)});
    // The handler is copied while the manager is alive, then called after its destruction. It must
    // notice that its manager is gone: "late" is not added, and the last event stays "spectrum".
    auto loopHandler = renderers.back()->loop;
    gone.reset();
    loopHandler();
    EXPECT_EQ(events.back(), "spectrum");
}

TEST_F(WallpaperManagerTest, TearDownAllEndsEveryRendererAndClosesEveryWindow) {
    manager.apply({playback(left, item(1), liveScene), playback(right)});
    // The region is there so that a catcher exists, and its closing can be checked along with the
    // windows.
    scene(0).regions = {Rect{0, 0, 10, 10}};
    manager.refreshCatchers();
    manager.tearDownAll();
    EXPECT_TRUE(renderers[0]->tornDown && renderers[1]->tornDown);
    EXPECT_TRUE(surfaces[0]->closed && surfaces[1]->closed);
    EXPECT_TRUE(catchers[0]->closed);
    EXPECT_FALSE(manager.wantsMouseEvents());
}

// With y growing upwards, the top edge at y = 1080 maps to local row 0 and belongs to the display,
// while y = 0 would map to 1080, one past the last row. Half-open edges also give x = 1920 to the
// right-hand neighbour alone, so a point on a shared edge has one owner.
TEST(DisplayGeometry, LeftAndTopEdgesAreInsideRightAndBottomEdgesOutside) {
    const Rect frame{0, 0, 1920, 1080};
    struct Case {
        Point point;
        bool inside;
    };
    for (const Case& test : {Case{{0, 500}, true}, Case{{1920, 500}, false}, Case{{100, 1080}, true},
                             Case{{100, 0}, false}, Case{{1919.5, 0.5}, true}})
        EXPECT_EQ(displayContains(frame, test.point), test.inside) << test.point.x << "," << test.point.y;
    EXPECT_EQ(displayLocalPoint(frame, Point{100, 1080}), (Point{100, 0}));
}

}  // namespace
}  // namespace vorlith
