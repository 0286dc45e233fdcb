// The contract of `WallpaperManagerService` that the application model relies on, run
// against the real manager (GTK desktop windows on the test's X server) and against the
// fake the model's tests use, so the fake cannot drift from what the model gets in
// production.

#include "app/desktop/FakeRendererFactory.h"
#include "app/desktop/WallpaperManager.h"
#include "app/model/services/FakeWallpaperManager.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {
namespace {

using testing::FakeRendererFactory;
using testing::FakeSceneRenderer;

// The real manager with the scriptable renderers of FakeRenderer.h.
class RealManager {
public:
    // Read at compile time by the fixture's `SetUp`, which readies Xvfb and GTK before it
    // constructs an implementation that sets this.
    static constexpr bool needsXServer = true;
    static constexpr const char* name = "Real";

    RealManager() : factory_(std::make_shared<FakeRendererFactory>(log_, loop_)), manager_(loop_, factory_) {}
    // Tears down in the destructor body, while the loop, the log and the factory are all still
    // alive.
    ~RealManager() { manager_.tearDownAll(); }

    WallpaperManagerService& service() { return manager_; }

    // The factory's list still holds renderers the manager has let go, so finding one is not
    // enough: `tornDown` tells whether the manager still uses it.
    bool hasRenderer(std::uint32_t display) const {
        auto renderer = current(display);
        return renderer && !renderer->tornDown;
    }
    // Counts what the factory was asked for, not what is alive, so a replaced renderer still
    // counts: one apply and one remake give 2, and a display that never had an item gives 0.
    int renderersMade(std::uint32_t display) const {
        return static_cast<int>(
            std::count_if(factory_->asked.begin(), factory_->asked.end(),
                          [&](const DisplayPlayback& asked) { return asked.display.displayID == display; }));
    }
    // Just sets the flag, with no change callback, unlike the two wishes below. The display must
    // have had a renderer made, or `current` returns null.
    void wantsMouse(std::uint32_t display, bool wants) { current(display)->mouse = wants; }
    // The flag is set before the callback runs, so a manager that asks for the wish from within
    // the callback sees the new value. The callback runs even when the value stays the same.
    void wantsSpectrum(std::uint32_t display, bool wants) {
        auto scene = sceneOn(display);
        scene->spectrum = wants;
        if (scene->spectrumChange) scene->spectrumChange();
    }
    void wantsMedia(std::uint32_t display, bool wants) {
        auto scene = sceneOn(display);
        scene->media = wants;
        if (scene->mediaChange) scene->mediaChange();
    }
    void hearMedia(std::uint32_t display) { sceneOn(display)->heard = true; }
    // Counts the log lines that start with the current renderer's name. `rfind` from position 0 is
    // a starts-with test, and the space after the name keeps a name ending in 1 from matching one
    // ending in 10.
    std::size_t spectraReceived(std::uint32_t display) const {
        const std::string prefix = current(display)->name + " spectrum ";
        return static_cast<std::size_t>(std::count_if(
            log_.begin(), log_.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }

private:
    // The renderer made last for the display.
    std::shared_ptr<testing::FakeRenderer> current(std::uint32_t display) const {
        // Searches backwards so that the latest request wins: for requests from displays 1, 2, 1,
        // display 1 gets index 2. The test compares before it decrements, so the body sees size -
        // 1 down to 0 and an empty list ends at once. `asked` and `renderers` must run in
        // parallel, one renderer per request.
        for (std::size_t index = factory_->asked.size(); index-- > 0;) {
            if (factory_->asked[index].display.displayID == display) return factory_->renderers.at(index);
        }
        return nullptr;
    }
    // Null when the display has no renderer or its latest one is not a scene renderer. The callers
    // above dereference the result unchecked, so they may be used only on displays that were given
    // a live scene.
    std::shared_ptr<FakeSceneRenderer> sceneOn(std::uint32_t display) const {
        return std::dynamic_pointer_cast<FakeSceneRenderer>(current(display));
    }

    // The order of these members matters: the factory is built from the log and the loop, and the
    // manager from the loop and the factory. Destruction runs in reverse, so the manager goes
    // first.
    testing::ManualLoop loop_;
    std::vector<std::string> log_;
    std::shared_ptr<FakeRendererFactory> factory_;
    WallpaperManager manager_;
};

// The fake of the model's tests, its renderers' wishes set on its slots.
class FakeManager {
public:
    static constexpr bool needsXServer = false;
    static constexpr const char* name = "Fake";

    WallpaperManagerService& service() { return manager_; }

    // Uses `find` because tests also ask about displays that were disconnected or torn down, where
    // the answer must be false. The accessors below use `at`, which throws for a display without a
    // slot.
    bool hasRenderer(std::uint32_t display) const {
        auto slot = manager_.slots.find(display);
        return slot != manager_.slots.end() && slot->second.hasRenderer;
    }
    int renderersMade(std::uint32_t display) const { return manager_.slots.at(display).renderersMade; }
    void wantsMouse(std::uint32_t display, bool wants) { manager_.slots.at(display).rendererWantsMouse = wants; }
    // Goes through the fake's own method rather than a slot field, as the mouse wish does, because
    // `ChangedWishesAreReported` expects this change to reach the service's callback.
    void wantsSpectrum(std::uint32_t display, bool wants) { manager_.wantsSpectrumOn(display, wants); }
    void wantsMedia(std::uint32_t display, bool wants) { manager_.wantsMediaOn(display, wants); }
    void hearMedia(std::uint32_t display) { manager_.slots.at(display).rendererHeardMedia = true; }
    std::size_t spectraReceived(std::uint32_t display) const { return manager_.slots.at(display).spectra.size(); }

private:
    testing::FakeWallpaperManager manager_;
};

// Displays stand side by side, 640 wide: number 1 starts at x = 0, number 3 at x = 1280. Numbers
// start at 1, since `number - 1` is unsigned and would wrap for 0. The id string and the numeric
// id come from the same number, so captures by string and slots by number mean the same display.
DisplayInfo display(std::uint32_t number) {
    DisplayInfo info;
    info.id = "DISPLAY-" + std::to_string(number);
    info.displayID = number;
    info.frame = Rect{640.0 * (number - 1), 0, 640, 480};
    return info;
}

// The number becomes the last byte of the id, so equal numbers give equal ids. Applying
// `playback(1)` twice therefore shows the same item, while `item(2)` is another one.
WallpaperItem item(std::uint8_t number) {
    WallpaperItem value;
    Uuid::Bytes bytes{};
    bytes[15] = number;
    value.id = Uuid(bytes);
    value.kind = WallpaperKind::image;
    value.staticScene = true;
    return value;
}

// A live scene, whose renderer takes every wish; none shows nothing.
DisplayPlayback playback(std::uint32_t on, std::optional<std::uint8_t> shown = 1) {
    DisplayPlayback value;
    value.display = display(on);
    // Without a number the item, the entry and the live scene all stay unset, which is a connected
    // display that shows nothing. With the default number, displays 1 and 2 show the same item.
    if (shown) {
        value.item = item(*shown);
        value.entryURL = std::filesystem::path("/items/" + value.item->id.toString() + "/scene.pkg");
        value.liveScene = LiveScene{"/items/" + value.item->id.toString() + "/scene", "/assets", 0};
    }
    return value;
}

// Works on its own copy, so the caller's playback keeps playing.
DisplayPlayback paused(DisplayPlayback value) {
    value.paused = true;
    return value;
}

template <typename Implementation>
class WallpaperManagerContract : public ::testing::Test {
protected:
    void SetUp() override {
        // `if constexpr` drops this branch for the fake, which then runs without an X server. A
        // failed assertion here leaves `implementation` empty, and GoogleTest then skips the test
        // body, so `manager()` is not called on it.
        if constexpr (Implementation::needsXServer) {
            VORLITH_REQUIRE_XVFB();
            ASSERT_TRUE(platform::ensureGtk());
        }
        implementation.emplace();
    }

    Implementation& manager() { return *implementation; }
    WallpaperManagerService& service() { return implementation->service(); }

    // Every wish of the renderer on `display` off, whatever its kind starts with.
    void wishNothing(std::uint32_t on) {
        manager().wantsMouse(on, false);
        manager().wantsSpectrum(on, false);
        manager().wantsMedia(on, false);
    }

    // Optional so that construction waits for `SetUp`. A plain member would be built together with
    // the fixture, before GTK is ready.
    std::optional<Implementation> implementation;
};

// GoogleTest calls `GetName` with each type's index and uses the result as the suite's suffix, so
// failures read `/Real` or `/Fake` instead of `/0` or `/1`.
struct ImplementationName {
    template <typename Implementation>
    static std::string GetName(int) {
        return Implementation::name;
    }
};

using Implementations = ::testing::Types<RealManager, FakeManager>;
TYPED_TEST_SUITE(WallpaperManagerContract, Implementations, ImplementationName);

TYPED_TEST(WallpaperManagerContract, ADisplayHasARendererExactlyWhileItsPlaybackHasAnItem) {
    this->service().apply({playback(1), playback(2, std::nullopt)});
    EXPECT_TRUE(this->manager().hasRenderer(1));
    EXPECT_FALSE(this->manager().hasRenderer(2));
    EXPECT_EQ(this->manager().renderersMade(1), 1);

    this->service().apply({playback(1, std::nullopt), playback(2)});
    EXPECT_FALSE(this->manager().hasRenderer(1));
    EXPECT_TRUE(this->manager().hasRenderer(2));

    // An item alone is not enough: without an entry URL there is nothing to make a renderer for.
    // Display 1 has no renderer at this point, so this checks that none is made, not that one is
    // removed.
    DisplayPlayback noEntry = playback(1);
    noEntry.entryURL.reset();
    this->service().apply({noEntry, playback(2)});
    EXPECT_FALSE(this->manager().hasRenderer(1));
}

TYPED_TEST(WallpaperManagerContract, TheRendererIsMadeAnewOnlyForAnotherItemKindEntryOrLiveScene) {
    struct Case {
        const char* change;
        std::function<void(DisplayPlayback&)> mutate;
        bool remade;
    };
    // Each case changes one thing in a playback that is already applied. The first eight must
    // reach the existing renderer in place; the last four must replace it. The kind case keeps the
    // item's id and entry, so comparing ids alone would not pass it.
    const std::vector<Case> cases = {
        {"volume", [](DisplayPlayback& p) { p.volume = 0.5F; }, false},
        {"muted", [](DisplayPlayback& p) { p.muted = true; }, false},
        {"paused", [](DisplayPlayback& p) { p.paused = true; }, false},
        {"scale mode", [](DisplayPlayback& p) { p.scaleMode = ScaleMode::fit; }, false},
        {"properties", [](DisplayPlayback& p) { p.userProperties.emplace("speed", WEValue::number(2)); }, false},
        {"performance", [](DisplayPlayback& p) { p.performance.framesPerSecond = 60; }, false},
        {"live still", [](DisplayPlayback& p) { p.liveStill = "/items/still.jpg"; }, false},
        {"display frame",
         [](DisplayPlayback& p) {
             p.display.frame = Rect{0, 0, 800, 600};
         },
         false},
        {"item", [](DisplayPlayback& p) { p.item = item(2); }, true},
        {"kind", [](DisplayPlayback& p) { p.item->kind = WallpaperKind::gif; }, true},
        {"entry", [](DisplayPlayback& p) { p.entryURL = std::filesystem::path("/items/other.pkg"); }, true},
        {"live scene", [](DisplayPlayback& p) { p.liveScene->assetsGeneration = 1; }, true},
    };
    for (const auto& test : cases) {
        // A new implementation for each case starts the count at zero, so 1 means the renderer was
        // kept and 2 means the first one plus its replacement.
        TypeParam fresh;
        DisplayPlayback changing = playback(1);
        fresh.service().apply({changing});
        test.mutate(changing);
        fresh.service().apply({changing});
        EXPECT_EQ(fresh.renderersMade(1), test.remade ? 2 : 1) << test.change;
        EXPECT_TRUE(fresh.hasRenderer(1)) << test.change;
    }
}

TYPED_TEST(WallpaperManagerContract, ARebuildRemakesEveryRendererAtTheNextApply) {
    this->service().apply({playback(1), playback(2, std::nullopt)});
    this->service().rebuildAll();
    // The rebuild only marks the displays. Nothing is remade until the next apply, even though
    // that apply brings equal playbacks.
    EXPECT_EQ(this->manager().renderersMade(1), 1);
    this->service().apply({playback(1), playback(2, std::nullopt)});
    EXPECT_EQ(this->manager().renderersMade(1), 2);
    EXPECT_FALSE(this->manager().hasRenderer(2));
    // A third equal apply shows that the mark was used up by the second; if it stayed set, every
    // apply would make another renderer.
    this->service().apply({playback(1), playback(2, std::nullopt)});
    EXPECT_EQ(this->manager().renderersMade(1), 2);
}

TYPED_TEST(WallpaperManagerContract, AMediaRebuildRemakesOnlyTheScenesThatHeardMedia) {
    this->service().apply({playback(1), playback(2)});
    this->manager().hearMedia(1);
    this->service().rebuildMediaScenes();
    this->service().apply({playback(1), playback(2)});
    EXPECT_EQ(this->manager().renderersMade(1), 2);
    EXPECT_EQ(this->manager().renderersMade(2), 1);
    // The new renderer has heard nothing yet.
    this->service().rebuildMediaScenes();
    // The fake keeps the heard flag on its slot, not on a renderer, so it must clear the flag when
    // it remakes; otherwise this apply would raise the count to 3.
    this->service().apply({playback(1), playback(2)});
    EXPECT_EQ(this->manager().renderersMade(1), 2);
}

TYPED_TEST(WallpaperManagerContract, WishesCountOnlyForDisplaysThatPlay) {
    // Pairs a setter of the implementation with the service's question, so the same steps run for
    // the mouse, the spectrum and the media.
    struct Wish {
        const char* name;
        void (TypeParam::*set)(std::uint32_t, bool);
        bool (WallpaperManagerService::*wanted)() const;
    };
    const Wish wishes[] = {
        {"mouse", &TypeParam::wantsMouse, &WallpaperManagerService::wantsMouseEvents},
        {"spectrum", &TypeParam::wantsSpectrum, &WallpaperManagerService::wantsAudioSpectrum},
        {"media", &TypeParam::wantsMedia, &WallpaperManagerService::wantsMedia},
    };
    for (const auto& wish : wishes) {
        TypeParam fresh;
        auto& service = fresh.service();
        service.apply({playback(1), playback(2), playback(3, std::nullopt)});
        // Display 3 is left out because it shows nothing and so has no renderer to set a wish on.
        for (std::uint32_t on : {1U, 2U}) {
            fresh.wantsMouse(on, false);
            fresh.wantsSpectrum(on, false);
            fresh.wantsMedia(on, false);
        }
        EXPECT_FALSE((service.*wish.wanted)()) << wish.name;
        (fresh.*wish.set)(1, true);
        EXPECT_TRUE((service.*wish.wanted)()) << wish.name;
        // Pausing updates the renderer in place, so display 1's wish is still on and only the
        // pause can turn the answer to false. Display 2's wish then makes it true again while
        // display 1 stays paused.
        service.apply({paused(playback(1)), playback(2), playback(3, std::nullopt)});
        EXPECT_FALSE((service.*wish.wanted)()) << wish.name << ": its display is paused";
        (fresh.*wish.set)(2, true);
        EXPECT_TRUE((service.*wish.wanted)()) << wish.name;
        service.tearDownAll();
        EXPECT_FALSE((service.*wish.wanted)()) << wish.name << ": after the tear-down";
    }
}

TYPED_TEST(WallpaperManagerContract, TheSpectrumReachesOnlyPlayingRenderersThatWantIt) {
    this->service().apply({playback(1), paused(playback(2)), playback(3)});
    // Display 2 is paused but still has a renderer, so its wishes can be set. Below, it is held
    // back by its pause and display 3 by having no wish, which tests the two conditions apart.
    for (std::uint32_t on : {1U, 2U, 3U}) this->wishNothing(on);
    this->manager().wantsSpectrum(1, true);
    this->manager().wantsSpectrum(2, true);
    std::vector<float> levels(64, 0.5F);
    this->service().deliverAudioSpectrum(levels);
    EXPECT_EQ(this->manager().spectraReceived(1), 1U);
    EXPECT_EQ(this->manager().spectraReceived(2), 0U);
    EXPECT_EQ(this->manager().spectraReceived(3), 0U);
}

TYPED_TEST(WallpaperManagerContract, ChangedWishesAreReported) {
    int spectrumChanges = 0;
    int mediaChanges = 0;
    // Set before the first apply, so a report made by the apply itself would be counted too.
    // Exactly 1 means that the change of the wish alone is reported.
    this->service().onWantsAudioSpectrumChange = [&] { ++spectrumChanges; };
    this->service().onWantsMediaChange = [&] { ++mediaChanges; };
    this->service().apply({playback(1)});
    this->manager().wantsSpectrum(1, true);
    EXPECT_EQ(spectrumChanges, 1);
    this->manager().wantsMedia(1, true);
    EXPECT_EQ(mediaChanges, 1);
}

TYPED_TEST(WallpaperManagerContract, ACaptureOfADisplayWithoutARendererIsAnsweredAtOnceWithNothing) {
    this->service().apply({playback(1), playback(2, std::nullopt)});
    // Lists rather than single values, so that a second answer to the same capture would show up
    // in the size.
    std::vector<std::optional<DisplayFrame>> empty, gone;
    this->service().captureFrame(display(2).id, [&](std::optional<DisplayFrame> frame) { empty.push_back(frame); });
    this->service().captureFrame("DISPLAY-9", [&](std::optional<DisplayFrame> frame) { gone.push_back(frame); });
    ASSERT_EQ(empty.size(), 1U);
    EXPECT_FALSE(empty[0].has_value());
    ASSERT_EQ(gone.size(), 1U);
    EXPECT_FALSE(gone[0].has_value());

    // A renderer answers later, once it has a frame; one that goes meanwhile answers nothing.
    std::vector<std::optional<DisplayFrame>> pending;
    this->service().captureFrame(display(1).id, [&](std::optional<DisplayFrame> frame) { pending.push_back(frame); });
    EXPECT_TRUE(pending.empty());
    // This apply omits display 1, which disconnects it while its capture is still waiting. The
    // capture must then be answered with nothing instead of being dropped.
    this->service().apply({playback(2)});
    ASSERT_EQ(pending.size(), 1U);
    EXPECT_FALSE(pending[0].has_value());

    std::vector<std::optional<DisplayFrame>> disconnected;
    // The id was valid before, but its display is gone, so the answer comes at once, as for an id
    // that was never applied.
    this->service().captureFrame(display(1).id,
                                 [&](std::optional<DisplayFrame> frame) { disconnected.push_back(frame); });
    ASSERT_EQ(disconnected.size(), 1U);
    EXPECT_FALSE(disconnected[0].has_value());
    EXPECT_FALSE(this->manager().hasRenderer(1));
}

TYPED_TEST(WallpaperManagerContract, ScenesTakeTheMouseUntilToldOtherwise) {
    EXPECT_TRUE(this->service().scenesTakeMouse());
    this->service().setScenesTakeMouse(false);
    EXPECT_FALSE(this->service().scenesTakeMouse());
    this->service().setScenesTakeMouse(true);
    EXPECT_TRUE(this->service().scenesTakeMouse());
}

TYPED_TEST(WallpaperManagerContract, TheTearDownLeavesNoRenderer) {
    this->service().apply({playback(1), playback(2)});
    this->service().tearDownAll();
    EXPECT_FALSE(this->manager().hasRenderer(1));
    EXPECT_FALSE(this->manager().hasRenderer(2));
    EXPECT_FALSE(this->service().wantsMouseEvents());
    // The outer optional tells whether the completion ran, the inner one whether it brought a
    // frame. Assigning an empty frame still fills the outer one, so an answer of nothing differs
    // from no answer.
    std::optional<std::optional<DisplayFrame>> answer;
    this->service().captureFrame(display(1).id, [&](std::optional<DisplayFrame> frame) { answer = frame; });
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());
}

}  // namespace
}  // namespace vorlith
