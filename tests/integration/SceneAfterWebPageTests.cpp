// A live scene with a script, chosen while a web page shows on another display: the web view
// has started the script engine in the application's process by then, so the scene's script
// host must not need to change the engine's options. The person chooses the scene as they
// would, from its card in the library window, on X11 and on sway; the scene plays and
// Vorlith lives on.
#include "harness/Eventually.h"
#include "harness/GeneratedScene.h"
#include "harness/ItemIDs.h"
#include "harness/Observations.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "harness/VulkanDrivers.h"
#include "harness/WaylandUserSession.h"
#include "harness/WaylandVorlith.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlith::integration {
// Named: the test files of this folder share translation units.
namespace scene_after_web_page {

namespace fs = std::filesystem;

constexpr Rgb kSceneStill = 0x2E7D32;
constexpr Rgb kBlue = 0x0000C0;

// A page that draws on and on, its corner blue then red: the web view runs its scripts.
constexpr const char* busyPage = R"(<!DOCTYPE html>
<html><body style="margin:0;height:100vh;background:#000080">
<script>
var frames = 0;
function tick() {
  frames++;
  document.body.style.background = frames % 2 ? '#000080' : '#800000';
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
</script></body></html>)";

void addPage(UserLibrary& library) {
    const fs::path folder = library.addItem(pageID, "Page", "web", "index.html");
    UserLibrary::writeText(folder / "index.html", busyPage);
}

bool showsPage(Rgb colour) { return colour == 0x000080 || colour == 0x800000; }

// The start-up line about live scenes; empty until it comes.
std::string liveScenesLine(const std::string& log) {
    for (const std::string start : {"Live scenes show their stills: ", "Live scenes draw on "}) {
        const auto at = log.find(start);
        if (at != std::string::npos) return log.substr(at, log.find('\n', at) - at);
    }
    return {};
}

TEST(SceneAfterWebPage, OnX11AScriptedSceneChosenWhileAPageShowsPlaysAndVorlithLivesOn) {
    UserSession session({.screen = {.monitors = 2, .monitorWidth = 1024, .height = 768}, .windowManager = true});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    GeneratedScene::addToLibrary(library, sceneID, "Live", kSceneStill);
    library.addStill(blueID, "Lake", kBlue);
    addPage(library);
    library.saveSettings(
        {{"playScenesLive", true},
         {"displays",
          {{screen.monitor(0).key, {{"wallpaperID", blueID}}}, {screen.monitor(1).key, {{"wallpaperID", pageID}}}}}});

    VorlithProcess app(session);
    std::string line;
    ASSERT_TRUE(eventually([&] { return !(line = liveScenesLine(app.log())).empty(); }, 60s)) << app.log();
    VORLITH_REQUIRE_LIVE_SCENES(line);
    ASSERT_TRUE(eventually([&] { return showsPage(screen.corner(1)); }, 90s))
        << "the page is drawn on the second monitor; it shows " << std::hex << screen.corner(1);
    ASSERT_TRUE(eventually([&] { return screen.corner(0) == kBlue; })) << "the lake is on the first monitor";

    // The library window, opened by starting Vorlith again; the scene's card, by its still.
    VorlithProcess again(session);
    EXPECT_EQ(again.waitForExit(), 0);
    auto window = screen.waitForWindow("Library");
    if (!window) window = screen.waitForWindow("壁纸库", 1s);
    ASSERT_TRUE(window) << "the library window is shown";
    std::optional<std::pair<int, int>> card;
    ASSERT_TRUE(eventually([&] { return (card = patchOf(screen, screen.frame(*window), kSceneStill)).has_value(); }))
        << "the library shows the scene's card";
    // Its menu's first entry: "Show on" the first monitor.
    const std::size_t mark = app.logMark();
    ASSERT_TRUE(eventually(
        [&] {
            screen.click(card->first, card->second, 3);
            return eventually([&] { return screen.shownMenus().size() == 1; }, 5s);
        },
        30s))
        << "a menu opens at the card";
    screen.key("Down");
    screen.key("Return");

    // A scene takes its time to load on a machine without a GPU.
    EXPECT_TRUE(app.logShows(" plays live: ", mark, 240s)) << app.log().substr(mark);
    // The scene's grey backdrop on the first monitor, where the library window leaves it
    // uncovered, and the page going on beside it.
    const auto& first = screen.monitor(0);
    const VirtualScreen::Box covered = screen.frame(*window);
    const int x = covered.x > first.x + 40 ? first.x + 12 : first.x + first.width - 12;
    EXPECT_TRUE(eventually([&] { return nearly(screen.pixel(x, first.height - 12), GeneratedScene::backdrop); }, 120s))
        << "the scene's frames reach the first monitor; it shows " << std::hex << screen.pixel(x, first.height - 12);
    screen.screenshot("SceneBesideThePage");
    EXPECT_TRUE(eventually([&] { return showsPage(screen.corner(1)); })) << "the page shows on";
    EXPECT_TRUE(app.isRunning()) << "Vorlith died: " << app.log().substr(mark);
    EXPECT_EQ(app.quit(), 0);
}

// The pixels of a PNG as 0xRRGGBB, row by row; empty when it cannot be read.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Picture readPicture(const fs::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return {};
    Picture picture{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    picture.pixels.reserve(bytes.size() / 3);
    for (std::size_t at = 0; at + 2 < bytes.size(); at += 3)
        picture.pixels.push_back(Rgb{bytes[at]} << 16 | Rgb{bytes[at + 1]} << 8 | bytes[at + 2]);
    return picture;
}

// The middle of a patch of `colour`, 9 by 9, on a new picture of the layout; none when there
// is none.
std::optional<std::pair<int, int>> findPatch(WaylandUserSession& session, Rgb colour) {
    const Picture picture = readPicture(session.screenshot("layout"));
    for (int y = 4; y + 4 < picture.height; y += 3)
        for (int x = 4; x + 4 < picture.width; x += 3) {
            bool patch = true;
            for (int dy = -4; dy <= 4 && patch; dy += 2)
                for (int dx = -4; dx <= 4 && patch; dx += 2) patch = nearly(picture.at(x + dx, y + dy), colour, 4);
            if (patch) return std::pair{x, y};
        }
    return std::nullopt;
}

// Whether a new picture of the layout shows the page at (x, y).
bool pageShowsAt(WaylandUserSession& session, int x, int y) {
    session.screenshot("page");
    const auto colour = session.pixel(x, y);
    return colour && (nearly(*colour, 0x000080) || nearly(*colour, 0x800000));
}

TEST(SceneAfterWebPage, OnSwayAScriptedSceneChosenWhileAPageShowsPlaysAndVorlithLivesOn) {
    WaylandUserSession session;
    VORLITH_REQUIRE_WAYLAND_SESSION(session);
    const auto ids = learnDisplayIDs(session);
    ASSERT_EQ(ids.size(), 2u);
    UserLibrary library(session.vorlithData());
    GeneratedScene::addToLibrary(library, sceneID, "Live", kSceneStill);
    library.addStill(blueID, "Lake", kBlue);
    addPage(library);
    library.saveSettings(
        {{"playScenesLive", true},
         {"displays",
          {{ids.at("HEADLESS-1"), {{"wallpaperID", blueID}}}, {ids.at("HEADLESS-2"), {{"wallpaperID", pageID}}}}}});
    WaylandVorlith app(session, "Vorlith.log");
    std::string line;
    ASSERT_TRUE(eventually([&] { return !(line = liveScenesLine(app.log())).empty(); }, 60s)) << app.log();
    VORLITH_REQUIRE_LIVE_SCENES(line);
    // The second output stands right of the first, their tops in line in the compositor's
    // layout (the program's log, in its own space, counts from the bottom edge).
    const int rightOfFirst = 800;
    ASSERT_TRUE(eventually([&] { return pageShowsAt(session, rightOfFirst + 20, 20); }, 90s))
        << "the page is drawn on the second output; it shows " << std::hex
        << session.pixel(rightOfFirst + 20, 20).value_or(0) << "\n"
        << app.log();
    ASSERT_TRUE(session.shows(4, 4, kBlue)) << "the lake is on the first output";

    // The library window, opened by starting Vorlith again; the scene's card, by its still,
    // chosen with a double click: shown on the first output, the primary display.
    WaylandVorlith again(session, "Again.log");
    std::optional<std::pair<int, int>> card;
    ASSERT_TRUE(eventually([&] { return (card = findPatch(session, kSceneStill)).has_value(); }, 60s))
        << "the library shows the scene's card";
    session.screenshot("LibraryBesideThePage");
    const std::size_t mark = app.log().size();
    // A double click the window takes before it is ready is lost, as a person's would be:
    // they click again, where the card is now (the library lays its cards out again as their
    // pictures come).
    ASSERT_TRUE(eventually(
        [&] {
            if (!(card = findPatch(session, kSceneStill))) return false;
            EXPECT_TRUE(session.compositor().click(card->first, card->second));
            EXPECT_TRUE(session.compositor().click(card->first, card->second));
            return eventually([&] { return app.log().find(" plays live: ", mark) != std::string::npos; }, 10s);
        },
        240s))
        << "the scene was chosen and plays: " << app.log().substr(mark);
    // The script host was made after the page had started the engine; the scene's frames
    // reach the first output below the library window, the page goes on beside it, and
    // Vorlith lives on and quits as usual.
    EXPECT_TRUE(session.shows(12, 588, GeneratedScene::backdrop, 120s))
        << "the scene's frames reach the first output: " << app.log().substr(mark);
    EXPECT_TRUE(eventually([&] { return pageShowsAt(session, rightOfFirst + 20, 20); })) << "the page shows on";
    session.screenshot("SceneBesideThePage");
    EXPECT_TRUE(app.isRunning()) << "Vorlith died: " << app.log().substr(mark);
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace scene_after_web_page
}  // namespace vorlith::integration
