// The import chooser as a person drives it with the keyboard and the mouse: a folder's path
// typed and Return opens the folder, and "Import" with nothing selected says so instead of
// closing in silence.
#include "harness/Eventually.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "platform/image/ImageEncodingTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChooserTitle = "Choose videos, images, animated images, web files or web folders";

class ImportDialog : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(session.screen() && session.screen()->isRunning());
        makeFolder();
        app = std::make_unique<VorlithProcess>(session);
        ASSERT_TRUE(eventually([&] { return fs::is_directory(session.vorlithData() / "SystemWallpaper"); }));
        VorlithProcess again(session);
        EXPECT_EQ(again.waitForExit(), 0);
        window = screen().waitForWindow("Library");
        ASSERT_TRUE(window) << "the library window is shown";
        // The toolbar's "Import Files…", left of "Add Web Address…" at the header's end; clicked
        // again until the window, mapped before it is drawn, takes the click. Only while no
        // chooser exists: a second click replaces a chooser still opening on a busy machine.
        for (int attempt = 0; attempt < 10 && !chooser; ++attempt) {
            if (screen().windowsTitled(kChooserTitle).empty()) {
                box = screen().frame(*window);
                screen().click(box.x + box.width - kImportButtonFromRight, box.y + kHeaderMiddle);
            }
            chooser = screen().waitForWindow(kChooserTitle, 10s);
        }
        screen().screenshot("LibraryOpened");
        ASSERT_TRUE(chooser) << "the chooser opens\n" << app->log();
        // Keys typed before the window manager has given the chooser the keyboard go to the
        // library window: typed once GTK has the focus in the chooser. A window manager that
        // left the keyboard where it was (a busy machine) is asked for the chooser as a person
        // would pick it in the task bar.
        const bool focused = eventually(
            [&] {
                if (eventually([&] { return screen().hasFocus(*chooser); }, 5s)) return true;
                screen().activate(*chooser);
                return false;
            },
            60s);
        if (!focused) screen().screenshot("ChooserWithoutTheKeyboard");
        ASSERT_TRUE(focused) << "the chooser takes the keyboard";
        chooserBox = screen().frame(*chooser);
        screen().screenshot("ChooserOpened");
    }

    void TearDown() override {
        if (app) EXPECT_EQ(app->quit(), 0);
    }

    VirtualScreen& screen() { return *session.screen(); }

    // A folder of two web projects beside what no workshop folder holds: two pictures, a
    // text file, a web site and a workshop folder of its own.
    void makeFolder() {
        for (const char* project : {"p1", "p2"}) {
            UserLibrary::writeText(
                folder / project / "project.json",
                std::string(R"({"type": "web", "file": "index.html", "title": "Project )") + project + "\"}");
            UserLibrary::writeText(folder / project / "index.html", "<body style='background:#1e8cc8'></body>");
        }
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), {0x20, 0xA0, 0x40, 0xFF});
        UserLibrary::writeBytes(folder / "a.png", platform::testing::encodePng(pixels, 16, 16));
        UserLibrary::writeBytes(folder / "b.png", platform::testing::encodePng(pixels, 16, 16));
        UserLibrary::writeText(folder / "notes.txt", "not a wallpaper");
        UserLibrary::writeText(folder / "site" / "index.html", "<body></body>");
        UserLibrary::writeText(folder / "more" / "p3" / "project.json",
                               R"({"type": "web", "file": "index.html", "title": "Project p3"})");
        UserLibrary::writeText(folder / "more" / "p3" / "index.html", "<body></body>");
    }

    // The chooser's "Import", at the right end of its buttons under the list.
    void clickImport() {
        chooserBox = screen().frame(*chooser);
        screen().click(chooserBox.x + chooserBox.width - 50, chooserBox.y + chooserBox.height - 30);
    }

    // Geometry of the library window's header and the chooser's buttons, at the harness's
    // font and theme.
    static constexpr int kImportButtonFromRight = 372;
    static constexpr int kHeaderMiddle = 26;

    UserSession session{{.screen = {.monitors = 1, .monitorWidth = 1024, .height = 768}, .windowManager = true}};
    UserLibrary library{session.vorlithData()};
    fs::path folder = session.home() / "Downloads" / "import1";
    std::unique_ptr<VorlithProcess> app;
    std::optional<XWindow> window;
    VirtualScreen::Box box;
    std::optional<XWindow> chooser;
    VirtualScreen::Box chooserBox;
};

// How the person's Return comes after the typed path: at once, or while GTK lists the
// folders the path may complete to under the field (it lists them when typing pauses).
enum class ReturnComes { atOnce, overTheCompletions };

class ImportDialogTyping : public ImportDialog, public ::testing::WithParamInterface<ReturnComes> {};

// Before: the typed folder was imported whole, as a workshop folder, when the Return came
// while GTK listed completions (GTK hands those keys to its field alone), which a loaded
// machine made happen now and then; and "Import" inside a folder with nothing selected
// closed the chooser without a word.
TEST_P(ImportDialogTyping, AFolderTypedWithReturnOpensAndImportWithNothingSelectedSaysSo) {
    // A second folder the typed name is the start of, so GTK has two to list.
    fs::create_directories(folder.parent_path() / (folder.filename().string() + "-old"));
    const std::size_t mark = app->logMark();
    screen().type(folder.string());
    if (GetParam() == ReturnComes::overTheCompletions) {
        // GTK lists completions once typing pauses and it has read the folder; a pause
        // before it had read the folder lists none, so the last letter is typed again until the
        // list shows.
        ASSERT_TRUE(eventually(
            [&] {
                if (eventually([&] { return !screen().shownCompletions().empty(); }, 3s)) return true;
                screen().key("BackSpace");
                screen().type(folder.string().substr(folder.string().size() - 1));
                return false;
            },
            60s))
            << "GTK lists the completions of the typed path";
        screen().screenshot("CompletionsShown");
    }
    screen().key("Return");
    EXPECT_TRUE(app->logShows("field opens the folder \"" + folder.string(), mark))
        << "Return opened the typed folder: " << app->log().substr(mark);
    screen().screenshot("TypedFolderOpened");
    ASSERT_TRUE(screen().isViewable(*chooser)) << "the chooser stays open: " << app->log().substr(mark);

    // GTK selects the first row of a folder it has opened; in an empty folder nothing is
    // selected. Opened the same way, before "Import" is clicked: GTK empties the list as it
    // leaves a folder. A click before the chooser has drawn its buttons is lost: "Import" is
    // clicked again until the program says where it was chosen, each time with nothing
    // selected, which leaves the chooser open. A chooser gone has imported something.
    const fs::path empty = folder.parent_path() / "empty";
    fs::create_directories(empty);
    const std::size_t emptyMark = app->logMark();
    screen().type(empty.string());
    screen().key("Return");
    ASSERT_TRUE(app->logShows("field opens the folder \"" + empty.string(), emptyMark)) << app->log().substr(emptyMark);
    const std::string saysWhy = "Import chosen with nothing selected in " + empty.string() + ";";
    eventually(
        [&] {
            if (!screen().isViewable(*chooser)) return true;
            clickImport();
            return app->logShows(saysWhy, emptyMark, 3s);
        },
        60s);
    EXPECT_TRUE(app->logShows(saysWhy, emptyMark, 0s)) << app->log().substr(mark);
    EXPECT_TRUE(screen().isViewable(*chooser)) << "the chooser stays to say why nothing was imported";
    screen().screenshot("NothingSelected");
    EXPECT_FALSE(fs::exists(session.vorlithData() / "Wallpapers") &&
                 !fs::is_empty(session.vorlithData() / "Wallpapers"))
        << "nothing was imported";
    screen().key("Escape");
    EXPECT_TRUE(eventually([&] { return !screen().isViewable(*chooser); })) << "Cancel still closes it";
}

INSTANTIATE_TEST_SUITE_P(Return, ImportDialogTyping,
                         ::testing::Values(ReturnComes::atOnce, ReturnComes::overTheCompletions),
                         [](const ::testing::TestParamInfo<ReturnComes>& info) {
                             return info.param == ReturnComes::atOnce ? std::string("AtOnce")
                                                                      : std::string("OverTheCompletions");
                         });

}  // namespace
}  // namespace vorlith::integration
