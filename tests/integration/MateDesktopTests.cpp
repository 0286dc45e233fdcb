// The running application on a MATE desktop: marco manages the windows and caja draws the
// desktop (its picture and icons) in a window of the desktop's type over the root. The
// wallpapers show above caja's desktop, whatever a click on the desktop does to it; caja's
// own picture follows the still shown, and is the person's again after the quit; a
// full-screen window marco manages pauses the wallpaper under it.
#include "harness/Eventually.h"
#include "harness/FullScreenWindow.h"
#include "harness/ItemIDs.h"
#include "harness/MateDesktop.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "platform/image/ImageDecoder.h"
#include "platform/image/ImageEncodingTestSupport.h"
#include "testing/GreyVideos.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vorlith::integration {
namespace mate {

namespace fs = std::filesystem;

constexpr Rgb hillsGreen = 0x408040;

// The colour in the middle of a picture file.
Rgb middleColour(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(stream), {}};
    if (bytes.empty()) return 0;
    const platform::RgbaImage image = platform::ImageDecoder::decode(bytes);
    const auto middle = static_cast<std::size_t>(image.height() / 2) * image.bytesPerRow() +
                        static_cast<std::size_t>(image.width() / 2) * 4;
    return static_cast<Rgb>(image.pixels()[middle]) << 16 | static_cast<Rgb>(image.pixels()[middle + 1]) << 8 |
           image.pixels()[middle + 2];
}

// The frame of the grey video a colour is, or -1.
int greyFrameOf(Rgb colour) {
    const auto red = static_cast<std::uint8_t>(colour >> 16);
    if (!nearly(colour, static_cast<Rgb>(red) * 0x010101, 2)) return -1;
    return testing::greyIndex(red);
}

// A session with MATE's desktop running, caja showing the person's own picture (green
// hills). caja's desktop spans the first monitor only: the test screen's second monitor
// has no output of its own, which caja leaves out.
class MateDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(MateDesktop::isInstalled()) << "marco, caja or MATE's schemas are not installed: "
                                                   "scripts/install-deps installs them";
        session_ = std::make_unique<UserSession>();
        ASSERT_TRUE(session_->screen() && session_->screen()->isRunning());
        hills_ = session_->home() / "Pictures" / "hills.png";
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), {0x40, 0x80, 0x40, 0xFF});
        UserLibrary::writeBytes(hills_, platform::testing::encodePng(pixels, 16, 16));
        mate_ = std::make_unique<MateDesktop>(*session_);
        ASSERT_TRUE(mate_->isRunning()) << mate_->describe();
        ASSERT_TRUE(mate_->setBackground("picture-filename", "'" + hills_.string() + "'"));
        ASSERT_TRUE(eventually([&] { return nearly(sample(0), hillsGreen); }, 60s))
            << "caja shows the person's picture; the screen shows " << std::hex << sample(0) << "\n"
            << mate_->describe();
    }
    void TearDown() override {
        app_.reset();
        mate_.reset();
        session_.reset();
    }

    VirtualScreen& screen() { return *session_->screen(); }
    // The colour near a monitor's bottom left corner: clear of the application's window and
    // of the shadows marco's compositor draws beside windows.
    Rgb sample(std::size_t monitor) {
        const auto& shown = screen().monitor(monitor);
        return screen().pixel(shown.x + 12, shown.cornerY());
    }
    // Whether the grey video on `monitor` shows another frame within 20 s (a busy machine
    // can hold a frame back for seconds; nothing checks standing still with this).
    bool moves(std::size_t monitor) {
        int first = -1;
        if (!eventually([&] { return (first = greyFrameOf(sample(monitor))) > 0; }, 60s)) return false;
        return eventually([&] { return greyFrameOf(sample(monitor)) != first; }, 20s);
    }
    // Starts Vorlith with the grey video on the monitors in `videoOn` and the red still on
    // the others.
    void start(const std::vector<std::size_t>& videoOn) {
        UserLibrary library(session_->vorlithData());
        library.addStill(redID, "Red", 0xFF0000);
        const fs::path folder = library.addItem(videoID, "Greys", "video", "grey.mp4");
        ASSERT_TRUE(testing::makeGreyVideo(folder / "grey.mp4", testing::GreyVideo{2}));
        nlohmann::json displays;
        for (std::size_t monitor = 0; monitor < screen().monitors().size(); ++monitor) {
            const bool video = std::find(videoOn.begin(), videoOn.end(), monitor) != videoOn.end();
            displays[screen().monitor(monitor).key] = {{"wallpaperID", video ? videoID : redID}};
        }
        library.saveSettings({{"displays", displays}});
        app_ = std::make_unique<VorlithProcess>(*session_);
    }

    std::unique_ptr<UserSession> session_;
    std::unique_ptr<MateDesktop> mate_;
    std::unique_ptr<VorlithProcess> app_;
    fs::path hills_;
};

TEST_F(MateDesktopTest, TheWallpapersShowOverCajasDesktopWhichTakesTheStillAndGivesThePersonsPictureBack) {
    start({1});
    ASSERT_TRUE(eventually([&] { return sample(0) == 0xFF0000; }, 60s))
        << "the still covers caja's desktop on the left monitor; it shows " << std::hex << sample(0) << "\n"
        << app_->log();
    ASSERT_TRUE(moves(1)) << "the video plays over caja's desktop on the right monitor; it shows " << std::hex
                          << sample(1);

    // MATE keeps one picture for every monitor: the still of one of the wallpapers (each
    // monitor's still is written to it in turn), which caja draws itself where the
    // wallpapers cover it.
    const std::string synced = "'" + (session_->vorlithData() / "SystemWallpaper").string();
    std::string picture;
    ASSERT_TRUE(eventually([&] { return (picture = mate_->background("picture-filename")).starts_with(synced); }, 60s))
        << "MATE's picture is still " << picture << "\n"
        << app_->log();
    ASSERT_TRUE(mate_->composites()) << "marco keeps caja's covered picture only while it composites";
    const auto& left = screen().monitor(0);
    Rgb still = 0, drawn = 0;
    EXPECT_TRUE(eventually([&] {
        picture = mate_->background("picture-filename");
        still = middleColour(picture.substr(1, picture.size() - 2));
        drawn = mate_->desktopPixel(left.cornerX(), left.cornerY());
        return (nearly(still, 0xFF0000) || greyFrameOf(still) >= 0) && nearly(drawn, still);
    })) << "caja draws "
        << std::hex << drawn << " for " << picture << ", whose colour is " << still;

    // A click on the desktop goes through the wallpaper to caja, which marco raises for it;
    // the wallpaper stays in front (its red is exact, caja's copy of the still is not).
    screen().click(left.centreX(), left.centreY());
    screen().click(left.centreX() + 100, left.centreY(), 3);
    ASSERT_TRUE(eventually([&] { return !screen().shownMenus().empty(); }))
        << "caja's desktop menu opens under the right click";
    const VirtualScreen::Box menu = screen().frame(screen().shownMenus().back());
    EXPECT_TRUE(eventually([&] {
        return screen().pixel(menu.x + menu.width / 2, menu.y + menu.height / 2) != 0xFF0000;
    })) << "caja's menu shows over the wallpaper";
    screen().screenshot("CajasMenu");
    screen().key("Escape");
    EXPECT_TRUE(eventually([&] { return screen().shownMenus().empty() && sample(0) == 0xFF0000; }))
        << "the still shows after the clicks; the screen shows " << std::hex << sample(0);
    EXPECT_TRUE(moves(1)) << "the video shows after the clicks; the screen shows " << std::hex << sample(1);
    screen().screenshot("AfterClicks");

    EXPECT_EQ(app_->quit(), 0);
    EXPECT_EQ(mate_->background("picture-filename"), "'" + hills_.string() + "'");
    EXPECT_TRUE(eventually([&] { return nearly(sample(0), hillsGreen); }))
        << "caja shows the person's picture again; the screen shows " << std::hex << sample(0);
    screen().screenshot("AfterQuit");
}

TEST_F(MateDesktopTest, AFullScreenWindowMarcoManagesPausesTheWallpaperUnderIt) {
    start({0, 1});
    ASSERT_TRUE(moves(0) && moves(1)) << "the video plays on both monitors\n" << app_->log();
    const std::size_t mark = app_->logMark();
    // marco puts the window full screen on the monitor of its choosing.
    FullScreenWindow game(screen(), screen().monitor(0));
    std::size_t covered = 0;
    const bool shown = eventually([&] {
        for (covered = 0; covered < 2; ++covered)
            if (screen().centre(covered) == 0x303030 && screen().corner(covered) == 0x303030) return true;
        return false;
    });
    screen().screenshot("OneCovered");
    ASSERT_TRUE(shown) << "the window fills a monitor";
    const std::size_t other = 1 - covered;
    EXPECT_TRUE(app_->logShows("Wallpaper on " + screen().monitor(covered).key + " paused: fullscreen", mark));
    EXPECT_TRUE(app_->numberAfter("Video on " + screen().monitor(covered).key + " is paused after ", mark))
        << "the covered video is paused";
    EXPECT_TRUE(moves(other)) << "the other monitor plays on";
    EXPECT_EQ(app_->log().find("Wallpaper on " + screen().monitor(other).key + " paused"), std::string::npos);

    const std::size_t uncovered = app_->logMark();
    game.close();
    EXPECT_TRUE(app_->logShows("Wallpaper on " + screen().monitor(covered).key + " plays", uncovered));
    EXPECT_TRUE(moves(covered)) << "the uncovered monitor plays again";
    EXPECT_EQ(app_->quit(), 0);
}

}  // namespace mate
}  // namespace vorlith::integration
