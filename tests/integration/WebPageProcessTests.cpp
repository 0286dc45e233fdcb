// A web wallpaper whose files reach outside its item: what the screen shows and what the
// program logs.
#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

class WebPageProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(session.screen() && session.screen()->isRunning());
    }

    // One web item, chosen for the monitor, whose folder the test fills.
    fs::path webItem() {
        UserLibrary library(session.vorlithData());
        const fs::path item = library.addItem(pageID, "Page", "web", "index.html");
        library.saveSettings({{"displays", {{screen().monitor(0).key, {{"wallpaperID", pageID}}}}}});
        return item;
    }

    VirtualScreen& screen() { return *session.screen(); }

    UserSession session{{.screen = {.monitors = 1, .monitorWidth = 640, .height = 480}}};
    // Where a file the item must not reach lies.
    testing::TemporaryFolder outside;
};

// Frames the item refuses (a missing file, a link out of the item) still end their load, so
// a page that waits for its frames goes on: it turns green once all three have loaded.
TEST_F(WebPageProcessTest, APageWhoseFramesAreRefusedStillLoadsThem) {
    const fs::path item = webItem();
    UserLibrary::writeText(outside / "secret.html", "<body style='background:#ff0000'>secret</body>");
    fs::create_symlink(outside / "secret.html", item / "out.html");
    UserLibrary::writeText(item / "page.html", "<p>page</p>");
    UserLibrary::writeText(item / "index.html", R"HTML(<body style="margin:0;background:#0000ff">
        <script>
            let loads = 0;
            function loaded() { if (++loads === 3) document.body.style.background = '#00ff00'; }
        </script>
        <iframe onload="loaded()" src="page.html" style="width:1px;height:1px;border:0"></iframe>
        <iframe onload="loaded()" src="missing.html" style="width:1px;height:1px;border:0"></iframe>
        <iframe onload="loaded()" src="out.html" style="width:1px;height:1px;border:0"></iframe>
    </body>)HTML");
    VorlithProcess app(session);
    EXPECT_TRUE(eventually([&] { return screen().corner(0) == 0x00FF00; }, 60s))
        << "the page shows " << std::hex << screen().corner(0);
    EXPECT_EQ(app.quit(), 0);
}

// An entry that is a link out of its item is never shown; the log says why: the library
// drops such an item when it loads, and a page whose entry turns into such a link later is
// refused by the web view.
TEST_F(WebPageProcessTest, AnEntryLinkedOutOfItsItemIsNotShown) {
    const fs::path item = webItem();
    UserLibrary::writeText(outside / "secret.html", "<body style='background:#ff0000'>secret</body>");
    fs::create_symlink(outside / "secret.html", item / "index.html");
    VorlithProcess app(session);
    EXPECT_TRUE(eventually(
        [&] {
            const auto log = app.log();
            return log.find("leads outside its folder") != std::string::npos ||
                   log.find("lies outside the folder it may read") != std::string::npos;
        },
        60s));
    EXPECT_NE(screen().corner(0), 0xFF0000u);
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace vorlith::integration
