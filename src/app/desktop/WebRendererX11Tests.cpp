/*
 * Drives a WebRenderer with a GTK web engine on an X display through failed loads, killed web
 * processes, pausing, capturing and showing on screen. Progress comes from two sources:
 * runWebUntil lets the web engine work until a condition holds, while loop.advance moves the clock
 * behind the renderer's timers. A test calls make, unpauses the renderer, waits for the web side,
 * then advances the loop, so delays of up to 120 s are checked without waiting them out.
 */
#include "app/desktop/DesktopWindow.h"
#include "app/desktop/WebRenderer.h"
#include "platform/web/WebTestSupport.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtk/gtk.h>

#include <X11/Xutil.h>

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using platform::testing::LocalHttpServer;
using platform::testing::runWebUntil;

class WebRendererX11 : public platform::testing::GtkOnXvfbTest {
protected:
    void SetUp() override {
        GtkOnXvfbTest::SetUp();
        // A fatal failure or skip in the base SetUp returns only from that function, so it is
        // checked again here. GoogleTest still calls TearDown afterwards, with engine, renderer
        // and window null.
        if (HasFatalFailure() || IsSkipped()) return;
        engine = platform::makeGtkWebEngine(loop, std::nullopt);
    }
    void TearDown() override {
        // Goes from user to used: the renderer was given *engine and its view sits in the window,
        // so it goes before either. It is null when a test stopped before make.
        if (renderer) renderer->tearDown();
        renderer.reset();
        window.reset();
        engine.reset();
        GtkOnXvfbTest::TearDown();
    }

    void make(LibraryStore::EntryURL url, Rect frame = Rect{0, 0, 320, 200}) {
        renderer = WebRenderer::make(std::move(url), 1,
                                     WebRenderer::Services{*engine, loop, [this] { return folder / "Wallpapers"; }});
        window = DesktopWindow::make(frame, loop);
        window->setRendererView(renderer->view(), false, [] {});
        window->orderFront();
    }
    // The delays of the pending timers, in whole seconds.
    std::vector<long> pendingSeconds() {
        std::vector<long> seconds;
        for (const auto& timer : loop.pendingTimers())
            seconds.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(timer.delay).count()));
        return seconds;
    }
    bool waitForReload(long seconds) {
        // Compares the whole list, so exactly one timer may be pending: 3 s and 10 s waiting
        // together match neither value.
        return runWebUntil([&] { return pendingSeconds() == std::vector<long>{seconds}; });
    }

    testing::ManualLoop loop;
    testing::TemporaryFolder folder;
    std::unique_ptr<platform::WebEngine> engine;
    std::shared_ptr<WebRenderer> renderer;
    std::unique_ptr<DesktopWindow> window;
};

TEST_F(WebRendererX11, AnUnreachableAddressIsRetriedOnTheTableUntilTheServerAnswers) {
    testing::CaptureLogSink log;
    LocalHttpServer server("<title>up</title><p>up at last</p>");
    server.setBehaviour(LocalHttpServer::Behaviour::closeAtOnce);
    make(server.address());
    renderer->setPaused(false);
    // Each failed load should leave one timer, of 3, 10 and then 30 s; advancing by that delay
    // starts the next attempt.
    for (long delay : {3L, 10L, 30L}) {
        ASSERT_TRUE(waitForReload(delay)) << "no retry in " << delay << " s";
        // Switched before the advance, because the 30 s timer starts the attempt that has to
        // succeed.
        if (delay == 30) server.setBehaviour(LocalHttpServer::Behaviour::answer);
        loop.advance(std::chrono::seconds(delay));
    }
    ASSERT_TRUE(runWebUntil([&] { return renderer->hasDocument(); }));
    const auto retries = log.messages(platform::LogLevel::info);
    ASSERT_EQ(retries.size(), 3U);
    EXPECT_EQ(retries[0], "Retrying " + server.address() + " in 3s");
    EXPECT_EQ(retries[2], "Retrying " + server.address() + " in 30s");
}

TEST_F(WebRendererX11, AKilledWebProcessIsReloadedAtOnceThenAfterFiveThirtyAndOneHundredTwentySeconds) {
    testing::CaptureLogSink log;
    folder.write("Wallpapers/ITEM/index.html", "<body style='background:#234'>page</body>");
    make(folder / "Wallpapers" / "ITEM" / "index.html");
    renderer->setPaused(false);
    ASSERT_TRUE(runWebUntil([&] { return renderer->hasDocument(); }));
    for (long delay : {0L, 5L, 30L, 120L}) {
        // A crash one second on still counts as soon after the load, so the delays climb from 0 to
        // 120 s instead of starting over, as they do after the 61 s below.
        loop.advance(1s);
        renderer->webView().terminateWebProcess();
        ASSERT_TRUE(runWebUntil([&] { return !renderer->hasDocument(); }));
        if (delay > 0) {
            EXPECT_EQ(pendingSeconds(), std::vector<long>{delay});
            loop.advance(std::chrono::seconds(delay));
        }
        ASSERT_TRUE(runWebUntil([&] { return renderer->hasDocument(); })) << "not reloaded after " << delay << " s";
    }
    std::vector<std::string> crashes;
    // rfind from position 0 can match only at the start, which makes it a prefix test. The text
    // after the last space is the delay: a message ending in " 30s" gives "30s".
    for (const auto& message : log.messages(platform::LogLevel::error))
        if (message.rfind("Web content process terminated", 0) == 0)
            crashes.push_back(message.substr(message.rfind(' ') + 1));
    EXPECT_EQ(crashes, std::vector<std::string>({"0s", "5s", "30s", "120s"}));
    // Long after its last load start a crash reloads at once again.
    loop.advance(61s);
    renderer->webView().terminateWebProcess();
    ASSERT_TRUE(runWebUntil([&] { return !renderer->hasDocument(); }));
    ASSERT_TRUE(runWebUntil([&] { return renderer->hasDocument(); }));
}

TEST_F(WebRendererX11, APausedPageFreezesBehindItsSnapshotAndACaptureAnswersWithThePage) {
    folder.write("Wallpapers/ITEM/index.html", "<body style='margin:0;background:rgb(20,160,90)'></body>");
    make(folder / "Wallpapers" / "ITEM" / "index.html");
    renderer->setPaused(false);
    ASSERT_TRUE(runWebUntil([&] { return renderer->hasDocument() && !renderer->webView().isLoading(); }));
    FrameImage captured;
    const auto middle = [&] {
        // Row 100, pixel 160 is the centre of the 320 by 200 frame. At four bytes a pixel it
        // starts at byte 640, and its first three bytes are red, green and blue.
        auto pixel = captured->row(100).subspan(160 * 4, 3);
        return std::vector<int>(pixel.begin(), pixel.end());
    };
    // A capture waits for the page to settle on the renderer's clock; WebKit paints on its
    // own, a moment after the load: captures until one shows the page.
    runWebUntil([&] {
        bool answered = false;
        renderer->captureFrame([&](FrameImage image) {
            captured = std::move(image);
            answered = true;
        });
        loop.advance(WebRenderer::captureSettleDelay);
        // captured is tested before middle(), which dereferences it. An image of another colour
        // makes this false, and the outer runWebUntil asks for a new capture.
        return runWebUntil([&] { return answered; }) && captured && middle() == std::vector<int>({20, 160, 90});
    });
    ASSERT_NE(captured, nullptr);
    EXPECT_EQ(middle(), std::vector<int>({20, 160, 90}));

    renderer->setPaused(true);
    ASSERT_TRUE(runWebUntil([&] { return renderer->webView().isHidden(); }));
    EXPECT_TRUE(renderer->isMediaSuspended());
    EXPECT_NE(renderer->snapshotLayer().contents, nullptr);
    renderer->setPaused(false);
    EXPECT_FALSE(renderer->webView().isHidden());
}

TEST_F(WebRendererX11, AWebItemShowsBehindTheDesktop) {
    folder.write("Wallpapers/ITEM/index.html", R"(<!doctype html>
        <body style="margin:0;overflow:hidden;background:linear-gradient(135deg,#1d3b6e,#7a2d6b);height:100vh;
                     font:bold 34px sans-serif;color:white;display:flex;align-items:center;justify-content:center">
        <div>Vorlith web wallpaper 网页壁纸<div id=square style="width:60px;height:60px;background:#f5c542;
             margin:20px auto"></div></div></body>)");
    make(folder / "Wallpapers" / "ITEM" / "index.html", Rect{0, 0, 1280, 1024});
    renderer->setPaused(false);
    ASSERT_TRUE(runWebUntil([&] { return renderer->hasDocument(); }));
    // An ordinary window above the wallpaper, as on a desktop.
    GtkWidget* application = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(application), "Application window");
    gtk_window_set_default_size(GTK_WINDOW(application), 420, 260);
    // At 420 by 260 from this position the window spans x 760 to 1180 and y 680 to 940, clear of
    // what is sampled below: pixel 10,10 and column 640.
    gtk_window_move(GTK_WINDOW(application), 760, 680);
    gtk_container_add(GTK_CONTAINER(application), gtk_label_new("An application window in front of the wallpaper"));
    bool applicationDrawn = false;
    // Returning FALSE lets GTK go on to draw the label. The handler writes to a local variable, so
    // the widget is destroyed before the test returns.
    g_signal_connect(application, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer drawn) -> gboolean {
                         *static_cast<bool*>(drawn) = true;
                         return FALSE;
                     }),
                     &applicationDrawn);
    gtk_widget_show_all(application);
    // The first paint of a page with text waits for its fonts.
    const Window xid = window->surface().nativeWindowID();
    EXPECT_TRUE(runWebUntil([&] {
        XImage* corner = XGetImage(display, xid, 10, 10, 1, 1, AllPlanes, ZPixmap);
        const unsigned long pixel = corner ? XGetPixel(corner, 0, 0) : 0;
        if (corner) XDestroyImage(corner);
        // The low byte is blue: the gradient starts at #1d3b6e, blue 110, while black gives 0. A
        // failed XGetImage also counts as 0 and is tried again.
        return (pixel & 0xFF) > 80;
    })) << "the page never showed";
    // Before the screenshot: the page's square, below its text, and the application window drawn.
    EXPECT_TRUE(runWebUntil([&] {
        XImage* column = XGetImage(display, xid, 640, 0, 1, 1024, AllPlanes, ZPixmap);
        bool square = false;
        for (int y = 0; column && y < 1024 && !square; ++y) {
            const unsigned long pixel = XGetPixel(column, 0, y);
            // Bounds around the square's #f5c542, which is 245, 197, 66. White text has green 255
            // and the gradient's red ends at 122, so neither passes for the square.
            square = (pixel >> 16 & 0xFF) > 220 && (pixel >> 8 & 0xFF) > 170 && (pixel >> 8 & 0xFF) < 220 &&
                     (pixel & 0xFF) < 110;
        }
        if (column) XDestroyImage(column);
        return square && applicationDrawn;
    })) << "the page's square or the application window never showed";
    gdk_display_sync(gdk_display_get_default());
    XSync(display, False);

    const int width = 1280;
    const int height = 1024;
    const auto rgba = screenshot(DefaultRootWindow(display), width, height, "VorlithWebRendererDesktop.png");
    gtk_widget_destroy(application);
    // The gradient's top-left corner is the page's, not the window's black.
    const std::uint8_t* corner = &rgba[(static_cast<std::size_t>(10) * width + 10) * 4];
    EXPECT_GT(corner[2], 80) << "the page does not show";
}

}  // namespace
}  // namespace vorlith
