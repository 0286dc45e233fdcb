/*
 * Drives a CompositedSurface with a fake host, fake players and a hand-run loop, drawing into an
 * 8×4 canvas. A test publishes a manifest entry, calls refresh() and then checks the host's
 * recorded decodes and errors, the feeder, and the red value at the picture's centre. That value
 * tells the stills apart (200 and 100) and from black (0). Posted work, such as a player's
 * failure, waits until the loop is run.
 */
#include "extension/CompositedSurface.h"

#include "platform/media/FakeLoopingPlayer.h"
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

#include <map>

namespace vorlith {
namespace {

// A host with a manifest the test sets and flat stills, one colour per path.
class SurfaceTestHost final : public SurfaceHost {
public:
    const std::optional<LockScreenManifest>& manifest() const override { return manifest_; }
    bool safeMode() const override { return safe; }
    LockScreenConditions conditions() const override { return {}; }
    void recordError(const std::string& message) override { errors.push_back(message); }
    std::shared_ptr<const platform::RgbaImage> still(const std::filesystem::path& path,
                                                     std::int64_t maxPixels) override {
        // Logged before the lookup, so requests for unknown paths count too. The size goes into
        // the key alone; the image is 4×4 whatever was asked for.
        decodes.push_back(Agent::stillKey(path, maxPixels));
        auto colour = colours.find(path.string());
        if (colour == colours.end()) return nullptr;
        auto image = *platform::RgbaImage::create(4, 4, platform::RgbaImage::Alpha::premultiplied);
        for (std::size_t index = 0; index < image.pixels().size(); index += 4) {
            image.pixels()[index] = colour->second;
            image.pixels()[index + 3] = 255;
        }
        return std::make_shared<const platform::RgbaImage>(std::move(image));
    }

    // Replaces the whole manifest. "display-7" is what the fallback key makes of display ID 7, and
    // being primary it also serves a request without an ID. Raising `generation` makes the entry
    // differ while its paths stay the same.
    void publish(std::optional<std::string> still, std::optional<std::string> media,
                 LockScreenManifest::ScaleMode mode = LockScreenManifest::ScaleMode::fill,
                 std::int64_t generation = 1) {
        LockScreenManifest manifest;
        manifest.primaryDisplay = "display-7";
        manifest.displays["display-7"] = LockScreenManifest::Display{
            .generation = generation, .media = std::move(media), .still = std::move(still), .scaleMode = mode};
        manifest_ = manifest;
    }

    std::optional<LockScreenManifest> manifest_;
    bool safe = false;
    std::map<std::string, std::uint8_t> colours{{"/data/a.jpg", 200}, {"/data/b.jpg", 100}};
    std::vector<std::string> decodes;
    std::vector<std::string> errors;
};

class CompositedSurfaceTest : public ::testing::Test {
protected:
    // `displayKey` is left empty, so the fallback key applies. The surface keeps references to
    // `host` and `loop`, so it must not outlive the fixture. The callback reads byte 16 of row 2,
    // the red of column 4, in the middle of the 8×4 canvas.
    std::unique_ptr<CompositedSurface> make(AgentRequest request) {
        return std::make_unique<CompositedSurface>(
            1, request,
            CompositedSurface::Setup{
                .host = host,
                .queue = loop,
                .makePlayer =
                    [this] {
                        auto made = std::make_unique<platform::testing::FakeLoopingPlayer>(loop);
                        made->readyAtOnce = true;
                        // The feeder owns the player, so this pointer is good just while that
                        // feeder lives; the vector's size still tells how many players were made.
                        players.push_back(made.get());
                        return made;
                    },
                .probe = [](const std::filesystem::path& file) -> std::optional<VideoFeeder::FileFacts> {
                    // Without facts about the file no feeder comes about, which takes playVideo()
                    // straight to videoFailed().
                    if (file.filename() == "broken.mp4") return std::nullopt;
                    return VideoFeeder::FileFacts{Size{16, 9}, 10};
                },
            },
            8, 4, [this](const platform::RgbaImage& picture) { centre = picture.row(2)[4 * 4]; });
    }

    // 8×4 points at scale 1 match the canvas pixel for pixel; tests change single fields from
    // here.
    static AgentRequest locked() {
        AgentRequest request;
        request.displayID = 7;
        request.mode = PresentationMode::locked();
        request.size = AgentRequest::Size{8, 4};
        request.scale = 1;
        return request;
    }

    SurfaceTestHost host;
    testing::ManualLoop loop;
    std::vector<platform::testing::FakeLoopingPlayer*> players;
    // -1 can't come from a byte, so it shows that no picture has been presented yet.
    int centre = -1;  // red of the last picture's centre
};

TEST_F(CompositedSurfaceTest, DefaultsAndDescription) {
    auto surface = make(AgentRequest());
    // The longer default side times the default scale: 1920 × 2.
    EXPECT_EQ(surface->maxPixels(), 3840);
    EXPECT_EQ(surface->description(), "surface on display ?, 1920×1080@2.0x, desktop, active, still");
    host.publish("/data/a.jpg", std::nullopt);
    surface->refresh(false);
    EXPECT_EQ(surface->stillKey(), "3840|/data/a.jpg");
    EXPECT_EQ(centre, 200);

    AgentRequest preview = locked();
    preview.isPreview = true;
    preview.scale = 1.5;
    preview.mode = PresentationMode::other("screenSaver");
    preview.activity = ActivityState::suspended;
    EXPECT_EQ(make(preview)->description(), "preview on display 7, 8×4@1.5x, other(\"screenSaver\"), suspended, still");
}

// Follows one surface through successive changes, so the decode and player counts add up from step
// to step.
TEST_F(CompositedSurfaceTest, StillsReloadOnlyWhenTheEntryOrTheSizeChanges) {
    host.publish("/data/a.jpg", "/data/v.mp4");
    AgentRequest desktop = locked();
    desktop.mode = PresentationMode::desktop();
    auto surface = make(desktop);
    surface->refresh(true);
    // The longer side, 8, times scale 1.
    EXPECT_EQ(host.decodes, std::vector<std::string>{"8|/data/a.jpg"});
    EXPECT_FALSE(surface->feeder());  // the desktop shows the still

    // Only the mode: no new still, and the refresh that follows starts the video.
    AgentRequest mode;
    mode.mode = PresentationMode::locked();
    // The geometry is unchanged, so update() returns early and doesn't ask for a new still.
    surface->update(mode);
    surface->refresh(true);
    EXPECT_EQ(host.decodes.size(), 1u);
    ASSERT_TRUE(surface->feeder());
    // Kept to compare addresses later: the same pointer means the video ran on undisturbed.
    const VideoFeeder* feeder = surface->feeder();

    // A new scale reloads at the new size; a generation bump reloads without stopping the video.
    AgentRequest scale;
    // The longer side is now 8 × 3 = 24 pixels, the size in the next two keys.
    scale.scale = 3;
    surface->update(scale);
    surface->refresh(true);
    host.publish("/data/a.jpg", "/data/v.mp4", LockScreenManifest::ScaleMode::fill, 2);
    surface->refresh(true);
    EXPECT_EQ(host.decodes, (std::vector<std::string>{"8|/data/a.jpg", "24|/data/a.jpg", "24|/data/a.jpg"}));
    EXPECT_EQ(surface->feeder(), feeder);

    // Another scale mode, then another file: a fresh feeder each time.
    host.publish("/data/a.jpg", "/data/v.mp4", LockScreenManifest::ScaleMode::fit, 3);
    surface->refresh(true);
    // The file is the same, but fit instead of fill stops the old feeder, and the same refresh
    // makes a second player.
    EXPECT_EQ(players.size(), 2u);
    host.publish("/data/b.jpg", "/data/w.mp4", LockScreenManifest::ScaleMode::fit, 4);
    surface->refresh(true);
    EXPECT_EQ(players.size(), 3u);
    EXPECT_EQ(players.back()->file, "/data/w.mp4");

    // No still in the entry: black.
    host.publish(std::nullopt, std::nullopt);
    // Losing the media stops the video, and the missing still clears the key and empties the
    // layer, so commit() fills the canvas with black.
    surface->refresh(true);
    EXPECT_FALSE(surface->feeder());
    EXPECT_FALSE(surface->stillKey());
    EXPECT_EQ(centre, 0);
}

TEST_F(CompositedSurfaceTest, OnlyTheLockedPlayerOutsideSafeModePlays) {
    host.publish("/data/a.jpg", "/data/v.mp4");
    struct Case {
        const char* name;
        bool preview;
        PresentationMode mode;
        bool isPlayer;
        bool safe;
        bool plays;
    };
    // The first two rows play; each later one departs from the locked player in a single condition
    // that must be enough to prevent playing.
    const std::vector<Case> cases{
        {"locked player", false, PresentationMode::locked(), true, false, true},
        {"idle player", false, PresentationMode::idle(), true, false, true},
        {"preview", true, PresentationMode::locked(), true, false, false},
        {"desktop", false, PresentationMode::desktop(), true, false, false},
        {"not the player", false, PresentationMode::locked(), false, false, false},
        {"safe mode", false, PresentationMode::locked(), true, true, false},
    };
    for (const auto& entry : cases) {
        // Set anew for each case, as the host is shared by them all.
        host.safe = entry.safe;
        auto request = locked();
        request.isPreview = entry.preview;
        request.mode = entry.mode;
        auto surface = make(request);
        surface->refresh(entry.isPlayer);
        EXPECT_EQ(surface->feeder() != nullptr, entry.plays) << entry.name;
        EXPECT_EQ(centre, 200) << entry.name;  // the still shows whatever the video does
    }
}

TEST_F(CompositedSurfaceTest, AFileThatCannotPlayIsReportedOnceAndNotRetried) {
    host.publish("/data/a.jpg", "/data/broken.mp4");
    auto surface = make(locked());
    surface->refresh(true);
    // The entry is unchanged and its file is marked as failed, so this refresh returns before the
    // policy is asked.
    surface->refresh(true);
    EXPECT_EQ(host.errors, std::vector<std::string>{"Can't play /data/broken.mp4"});
    EXPECT_FALSE(surface->feeder());
    EXPECT_EQ(centre, 200);

    // A player that gives up: reported once as well.
    host.publish("/data/a.jpg", "/data/v.mp4", LockScreenManifest::ScaleMode::fill, 2);
    // Another file clears the failure mark, so a video is tried again.
    surface->refresh(true);
    ASSERT_TRUE(surface->feeder());
    // Runs recoveryLimit + 1 times: the feeder recovers from the first failures, and the one
    // beyond the limit makes it give up. The newest player is looked up each round.
    for (int failure = 0; failure <= VideoFeeder::recoveryLimit; ++failure) {
        players.back()->failItem("broken");
        // Carries out the posted work, including the final videoFailed() that drops the feeder.
        loop.runUntilIdle();
    }
    EXPECT_FALSE(surface->feeder());
    surface->refresh(true);
    // One error from each file; the refresh above added none.
    EXPECT_EQ(host.errors.size(), 2u);
    EXPECT_EQ(host.errors.back(), "Can't play /data/v.mp4");
    EXPECT_FALSE(surface->feeder());
}

}  // namespace
}  // namespace vorlith
