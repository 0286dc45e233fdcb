// Importing as a person does: files dragged from the file manager onto the library window,
// among them things that are no files at all, which must not stop the imports that follow.
#include "harness/Eventually.h"
#include "harness/FileDrop.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "platform/image/ImageEncodingTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

// A session whose Vorlith shows its library window, opened as a person opens it: by starting
// the running application again.
class LibraryWindowImport : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(session.screen() && session.screen()->isRunning());
        app = std::make_unique<VorlithProcess>(session);
        ASSERT_TRUE(eventually([&] { return fs::is_directory(session.vorlithData() / "SystemWallpaper"); }));
        VorlithProcess again(session);
        EXPECT_EQ(again.waitForExit(), 0);
        window = screen().waitForWindow("Library");
        if (!window) window = screen().waitForWindow("壁纸库", 1s);
        ASSERT_TRUE(window) << "the library window is shown";
        box = screen().frame(*window);
    }

    VirtualScreen& screen() { return *session.screen(); }

    // A picture of one colour (0xRRGGBB), 32 by 32, in a folder of the person's home.
    fs::path writePicture(const std::string& folder, const std::string& name, std::uint32_t colour) {
        const fs::path file = session.home() / folder / name;
        fs::create_directories(file.parent_path());
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < 32 * 32; ++i)
            pixels.insert(pixels.end(),
                          {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                           static_cast<std::uint8_t>(colour), 0xFF});
        UserLibrary::writeBytes(file, platform::testing::encodePng(pixels, 32, 32));
        return file;
    }

    // Drops the files in the middle of the library window and waits for the library to
    // hold `count` entries.
    std::optional<nlohmann::json> dropAndWaitForEntries(const std::vector<fs::path>& files, std::size_t count) {
        EXPECT_TRUE(dropFiles(screen(), *window, box.x + box.width / 2, box.y + box.height / 2, files))
            << "the library window refused the drop";
        std::optional<nlohmann::json> items;
        const bool joined = eventually(
            [&] {
                items = library.readJson("library.json");
                return items && items->size() == count;
            },
            60s);
        return joined ? items : std::nullopt;
    }

    UserSession session{{.screen = {.monitors = 2, .monitorWidth = 640, .height = 480}, .windowManager = true}};
    UserLibrary library{session.vorlithData()};
    std::unique_ptr<VorlithProcess> app;
    std::optional<XWindow> window;
    VirtualScreen::Box box;
};

class ImportThroughTheLibraryWindow : public LibraryWindowImport {};

TEST_F(ImportThroughTheLibraryWindow, APictureDroppedOnTheWindowJoinsTheLibraryWithItsFile) {
    const fs::path picture = writePicture("Pictures", "Meadow.png", 0x00C000);
    screen().screenshot("LibraryEmpty");

    const auto items = dropAndWaitForEntries({picture}, 1);
    ASSERT_TRUE(items) << "the picture joined the library";
    const auto& item = (*items)[0];
    EXPECT_EQ(item["kind"], "image");
    EXPECT_EQ(item["name"], "Meadow");
    const fs::path copied = library.itemFolder(item["id"].get<std::string>()) / item["entryPath"].get<std::string>();
    EXPECT_TRUE(fs::exists(copied)) << copied;
    EXPECT_EQ(fs::file_size(copied), fs::file_size(picture)) << "the file is the picture's copy";
    EXPECT_TRUE(fs::exists(picture)) << "the person's own file stays";
    // The library shows it: green in the window.
    EXPECT_TRUE(eventually([&] {
        for (Rgb colour : screen().region(box.x, box.y, box.width, box.height))
            if (nearly(colour, 0x00C000)) return true;
        return false;
    })) << "the library window shows the new picture";
    screen().screenshot("LibraryWithTheImport");
    EXPECT_EQ(app->quit(), 0);
}

// A workshop folder, as a person copies it from a machine that had the items: a project
// this system plays and one it cannot. The one joins the library; a panel then says what was
// imported and what was skipped, and why.
TEST_F(ImportThroughTheLibraryWindow, AWorkshopFolderImportsWhatItCanAndSaysWhatItSkipped) {
    const fs::path workshop = session.home() / "Downloads" / "Workshop";
    UserLibrary::writeText(workshop / "1001" / "project.json",
                           R"({"type": "web", "file": "index.html", "title": "Aurora"})");
    UserLibrary::writeText(workshop / "1001" / "index.html",
                           "<body style='margin:0;background:rgb(30,140,200)'><h1>Aurora</h1></body>");
    UserLibrary::writeText(workshop / "1002" / "project.json",
                           R"({"type": "application", "file": "tool.exe", "title": "Desk Tool"})");
    UserLibrary::writeText(workshop / "1002" / "tool.exe", "MZ");
    const auto panelsBefore = screen().windowsTitled("Vorlith");
    const std::size_t mark = app->logMark();

    const auto items = dropAndWaitForEntries({workshop}, 1);
    ASSERT_TRUE(items) << "the web project joined the library";
    EXPECT_EQ((*items)[0]["kind"], "web");
    EXPECT_EQ((*items)[0]["name"], "Aurora");
    EXPECT_TRUE(app->logShows("Alert: Imported 1 wallpaper from “Workshop”: ", mark))
        << "the summary names the folder and the count";
    EXPECT_TRUE(app->logShows("Desk Tool", mark)) << "and the project it skipped";
    // A new window of Vorlith's, of a panel's size: GTK keeps a 1 by 1 window of that title
    // off the screen as well.
    std::optional<XWindow> panel;
    EXPECT_TRUE(eventually([&] {
        for (XWindow shown : screen().windowsTitled("Vorlith"))
            if (screen().isViewable(shown) && screen().frame(shown).width > 100 &&
                std::find(panelsBefore.begin(), panelsBefore.end(), shown) == panelsBefore.end())
                panel = shown;
        return panel.has_value();
    })) << "a panel shows the summary";
    screen().screenshot("WorkshopSummary");
    // Its button is the default: Return closes it.
    screen().key("Return");
    if (panel) EXPECT_TRUE(eventually([&] { return !screen().isViewable(*panel); })) << "the panel closes";
    EXPECT_EQ(app->quit(), 0);
}

class ImportRefusalsThroughTheLibraryWindow : public LibraryWindowImport {};

// A FIFO named like a video (opening it waits for a writer for ever) dropped together with a
// picture: the FIFO's job fails, the picture joins the library after it.
TEST_F(ImportRefusalsThroughTheLibraryWindow, AFifoNamedLikeAVideoDoesNotStallTheQueue) {
    const fs::path picture = writePicture("Downloads", "Lake.png", 0x0000C0);
    const fs::path fifo = session.home() / "Downloads/clip.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

    const auto items = dropAndWaitForEntries({fifo, picture}, 1);
    ASSERT_TRUE(items) << "the picture after the FIFO joined the library";
    EXPECT_EQ((*items)[0]["name"], "Lake");
    screen().screenshot("LibraryAfterAFifoAndAPicture");
    EXPECT_EQ(app->quit(), 0) << "the quit is not held by an import stuck on the FIFO";
}

}  // namespace
}  // namespace vorlith::integration
