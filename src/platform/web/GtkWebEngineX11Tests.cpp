/*
 * Drives the real WebKitGTK engine through the web view interface, with pages written to a
 * temporary folder or served by a local HTTP server. The main fixture turns the view's callbacks
 * into plain members, and the tests run the web loop until those members show what they wait for.
 * Pages answer through a script function that posts JSON, which the fixture parses. The engine's
 * scheduler is a manual loop, so request time-outs move when a test advances it, while WebKit runs
 * in real time. A second fixture adds a private PulseAudio server and measures the sound that
 * reaches it.
 */
#include "platform/process/ProgramModule.h"
#include "platform/web/UrlErrorCode.h"
#include "platform/web/WebTestSupport.h"
#include "platform/windowing/GtkNativeView.h"
#include "testing/ManualLoop.h"
#include "testing/PulseAudioServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

VORLITH_WEB_LEAK_SUPPRESSIONS()

// WebKitGTK's libraries are built without frame pointers, and the module that brings them is
// loaded late: the fast unwinder then stops short of the library frames the suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using testing::runWebUntil;

// One page on the stage whose reports (posted to the "report" handler) and load events the
// test reads.
class GtkWebEngineTest : public testing::GtkOnXvfbTest {
protected:
    void SetUp() override {
        GtkOnXvfbTest::SetUp();
        // A fatal failure or a skip in the base SetUp() returns from that function alone, so it
        // has to be asked about here before anything is built on the display.
        if (HasFatalFailure() || IsSkipped()) return;
        engine = makeGtkWebEngine(loop, std::nullopt);
        WebViewConfiguration configuration;
        configuration.messageHandlerName = "report";
        view = engine->makeView(configuration);
        view->onCommit = [this] { events.push_back("commit"); };
        // The name records whether isLoading() was still true inside the callback, so a view that
        // clears it too late fails the exact comparison of events.
        view->onFinish = [this] { events.push_back(view->isLoading() ? "finish while loading" : "finish"); };
        view->onFail = [this](const WebLoadError& error) {
            events.push_back("fail");
            failure = error;
        };
        view->onFailProvisional = [this](const WebLoadError& error) {
            events.push_back("fail before commit");
            failure = error;
        };
        view->onWebProcessTerminated = [this](WebProcessTermination why) {
            events.push_back("terminated");
            terminations.push_back(why);
        };
        view->onScriptMessage = [this](const WebScriptMessage& message) { messages.push_back(message); };
        // The pixel positions in the snapshot and screen tests count on this size of 320 by 200.
        stage.emplace(320, 200);
        stage->show(view->layer());
    }
    // Released by hand, view first and engine last, while the base fixture is still up: left to
    // their destructors, the members would go after the base TearDown() had run.
    void TearDown() override {
        view.reset();
        stage.reset();
        engine.reset();
        GtkOnXvfbTest::TearDown();
    }

    bool waitForEvent(const std::string& event) {
        // Searches the whole history, so an event that came before the call counts too. Tests that
        // load more than once clear `events` in between.
        return runWebUntil([&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    // The first report's body, parsed.
    nlohmann::json waitForReport() {
        // The null returned here is what the tests catch with is_object().
        if (!runWebUntil([&] { return !messages.empty(); })) return nullptr;
        nlohmann::json body = nlohmann::json::parse(messages.front().bodyJSON);
        reportFromItemPage = messages.front().fromItemPage;
        // Taken out of the list, so that whatever is found there afterwards is a newer message.
        messages.erase(messages.begin());
        // The page posts a string that is itself JSON, and the body is JSON again: {"a":1} arrives
        // as "{\"a\":1}" and takes a second parse. A body that is not a string is returned after
        // the first.
        return body.is_string() ? nlohmann::json::parse(body.get<std::string>()) : body;
    }

    // The engine holds on to this loop as its scheduler, so it is declared first and destroyed
    // after the engine.
    vorlith::testing::ManualLoop loop;
    vorlith::testing::TemporaryFolder folder;
    std::unique_ptr<WebEngine> engine;
    std::unique_ptr<WebView> view;
    std::optional<testing::WebStage> stage;
    std::vector<std::string> events;
    std::optional<WebLoadError> failure;
    std::vector<WebScriptMessage> messages;
    std::vector<WebProcessTermination> terminations;
    bool reportFromItemPage = false;
};

// Encodes every byte that isalnum() does not take, more than a URL needs, so that no quote, angle
// bracket or # can end the attribute or the address early. The character < is 0x3C: its high half
// 3 and low half 12 pick the digits 3 and C, giving %3C.
std::string percentEncoded(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    // Unsigned, because isalnum() is undefined for negative values and a negative byte would index
    // outside the digits.
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded += {'%', digits[c >> 4], digits[c & 15]};
        }
    }
    return encoded;
}

// The handler's name here has to be the messageHandlerName the fixture configures. The value is
// posted as a string, which waitForReport() unwraps.
constexpr const char* reportFunction =
    "function report(value) { window.webkit.messageHandlers.report.postMessage(JSON.stringify(value)); }\n";

// Twelve paths are fetched from inside the page. The first three stay in the item's folder; the
// others climb out with plain or percent-encoded dots, name an absolute path or a file: address,
// follow a link that leads out, or name a folder instead of a file.
TEST_F(GtkWebEngineTest, AnItemPageReadsItsOwnFilesAndNothingElseWhateverThePath) {
    std::filesystem::path item = folder / "Wallpapers" / "ITEM";
    folder.write("Wallpapers/ITEM/inside.txt", "inside");
    folder.write("Wallpapers/ITEM/sub/deeper.txt", "deeper");
    folder.write("Wallpapers/secret.txt", "secret");
    folder.write("outside/secret.txt", "secret");
    // Two links lead out of the item and the third stays within it. Their names give no hint of
    // that, so the right answers depend on where each link resolves to.
    std::filesystem::create_symlink(folder / "Wallpapers" / "secret.txt", item / "escape.txt");
    std::filesystem::create_symlink(folder / "outside", item / "outdir");
    std::filesystem::create_symlink(item / "inside.txt", item / "alias.txt");
    // An error status and a fetch that fails outright both count as "refused" here; the status
    // itself is tested separately further down. Promise.all keeps the order of the paths, so each
    // result can be compared by position.
    folder.write("Wallpapers/ITEM/index.html", std::string("<script>") + reportFunction + R"JS(
        const paths = ['inside.txt', 'sub/deeper.txt', 'alias.txt', '../secret.txt', '../../etc/passwd',
                       '/etc/passwd', '%2e%2e/secret.txt', 'sub/%2e%2e/%2e%2e/secret.txt', 'escape.txt',
                       'outdir/secret.txt', 'file:///etc/passwd', 'sub'];
        Promise.all(paths.map(p => fetch(p).then(r => r.ok ? r.text() : 'refused').catch(() => 'refused')))
            .then(results => report({ protocol: location.protocol, results }));
    </script>)JS");
    view->loadFile(item / "index.html", item);
    nlohmann::json report = waitForReport();
    ASSERT_TRUE(report.is_object()) << "no report";
    EXPECT_EQ(report["protocol"], "vorlith-item:");
    std::vector<std::string> expected = {"inside", "deeper", "inside"};
    // Pads the three readable texts with nine refusals, one for each remaining path.
    expected.resize(12, "refused");
    EXPECT_EQ(report["results"].get<std::vector<std::string>>(), expected);
    EXPECT_TRUE(reportFromItemPage);
}

// The page tries a script-opened window, a click on a link to a new window, two permission
// requests and at last a navigation to a file, and reports what came of them. The navigation comes
// last because an allowed one would take the page away, and its report with it.
TEST_F(GtkWebEngineTest, PermissionRequestsNewWindowsAndFileNavigationsAreRefused) {
    folder.write("item/index.html",
                 std::string("<a id=link href='about:blank' target='_blank'>x</a><script>") + reportFunction + R"JS(
        const found = {};
        found.opened = window.open('about:blank') === null ? 'nothing' : 'a window';
        document.getElementById('link').click();
        const notification = typeof Notification === 'undefined' ? Promise.resolve('denied')
            : Notification.requestPermission();
        const position = new Promise(resolve => navigator.geolocation
            ? navigator.geolocation.getCurrentPosition(() => resolve('granted'), e => resolve('denied ' + e.code))
            : resolve('denied'));
        Promise.all([notification, position]).then(([n, p]) => {
            found.notification = n;
            found.position = p;
            try { location.href = 'file:///etc/passwd'; } catch (e) {}
            // That a navigation does not happen takes a stretch of waiting: half a second, in
            // which an allowed one would have left this page.
            setTimeout(() => { found.protocol = location.protocol; report(found); }, 500);
        });
    </script>)JS");
    view->loadFile(folder / "item" / "index.html", folder / "item");
    nlohmann::json report = waitForReport();
    ASSERT_TRUE(report.is_object()) << "no report";
    EXPECT_EQ(report["opened"], "nothing");
    EXPECT_EQ(report["notification"], "denied");
    // Code 1 is the Geolocation API's PERMISSION_DENIED. A position that merely could not be found
    // would give 2, and one that took too long 3, so neither passes for a refusal.
    EXPECT_EQ(report["position"], "denied 1");
    EXPECT_EQ(report["protocol"], "vorlith-item:");
    // The one commit is that of the page itself; a navigation let through in this view would add
    // another.
    EXPECT_EQ(std::count(events.begin(), events.end(), "commit"), 1);
}

TEST_F(GtkWebEngineTest, ALoadCommitsThenFinishesNoLongerLoadingAndItsSnapshotShowsThePage) {
    folder.write("item/index.html", "<body style='margin:0;background:rgb(200,30,40)'></body>");
    view->loadFile(folder / "item" / "index.html", folder / "item");
    ASSERT_TRUE(waitForEvent("finish"));
    EXPECT_EQ(events, std::vector<std::string>({"commit", "finish"}));
    std::shared_ptr<const RgbaImage> picture;
    // Row 100 and column 160 are the middle of the 320 by 200 picture, at four bytes a pixel. It
    // reads through `picture`, so there must be one before it is called.
    const auto middle = [&] {
        auto pixel = picture->row(100).subspan(160 * 4, 4);
        return std::vector<int>(pixel.begin(), pixel.end());
    };
    // The first paint follows the load's end by a moment: snapshots until one shows the page.
    runWebUntil([&] {
        // Each attempt asks for one snapshot and runs the web loop until its completion has come;
        // a missing picture, or one from before the first paint, makes the outer wait try again.
        bool taken = false;
        view->takeSnapshot([&](std::shared_ptr<const RgbaImage> image) {
            picture = std::move(image);
            taken = true;
        });
        // The order of the tests matters: the picture has to exist before its width is read, and
        // has to be wide enough before middle() looks at column 160.
        return runWebUntil([&] { return taken; }) && picture && picture->width() == 320 &&
               middle() == std::vector<int>({200, 30, 40, 255});
    });
    // The wait's own result is dropped, so that a failure shows through these checks which colour
    // was found in place of the page's.
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), 320);
    EXPECT_EQ(middle(), std::vector<int>({200, 30, 40, 255}));
}

// However the page is drawn (composited or not, through the window's back buffer or
// straight to the screen), what shows on the screen is the page, and it follows the page.
TEST_F(GtkWebEngineTest, APageFillingTheWindowReachesTheScreenAndSoDoesEveryChangeOfIt) {
    folder.write("item/index.html",
                 "<body style='margin:0;background:rgb(200,30,40)'><div id=box style='position:absolute;left:40px;"
                 "top:40px;width:80px;height:60px;background:rgb(20,180,60)'></div></body>");
    view->loadFile(folder / "item" / "index.html", folder / "item");
    ASSERT_TRUE(waitForEvent("finish"));
    const Window window = stage->surface().nativeWindowID();
    // Compares one pixel of a shot 320 wide, allowing each colour channel to be off by 2, so 200
    // may come out as anything from 198 to 202. Alpha is left out.
    const auto near = [](std::vector<std::uint8_t> rgba, int x, int y, std::array<int, 3> colour) {
        const std::size_t at = (static_cast<std::size_t>(y) * 320 + x) * 4;
        for (std::size_t channel = 0; channel < 3; ++channel)
            if (std::abs(rgba[at + channel] - colour[channel]) > 2) return false;
        return true;
    };
    const std::array<int, 3> ground{200, 30, 40}, box{20, 180, 60};
    std::vector<std::uint8_t> shot;
    // `boxX` is a column the box must cover: 60 before the move, when it spans 40 to 120, and 220
    // after it, when it spans 200 to 280. The other of the two columns must show the ground, so a
    // stale copy of the box fails as well. The point at 160, 170 lies below the box in both
    // places.
    const auto shows = [&](int boxX, const std::string& name) {
        return runWebUntil([&] {
            shot = screenshot(window, 320, 200, name);
            return near(shot, boxX, 60, box) && near(shot, boxX == 60 ? 220 : 60, 60, ground) &&
                   near(shot, 160, 170, ground);
        });
    };
    // Recorded with the test's result and not checked: the same expectations hold for either way
    // of drawing.
    const bool composited = dynamic_cast<const GtkNativeView&>(*view->layer()->nativeView).drawsOpaqueFrames();
    RecordProperty("composited", composited ? "yes" : "no");
    EXPECT_TRUE(shows(60, "page-on-screen.png"));
    bool moved = false;
    view->evaluateScript("document.getElementById('box').style.left = '200px'", [&] { moved = true; });
    // The completion tells that the script has run, not that the change has been painted; shows()
    // then waits for the screen itself.
    ASSERT_TRUE(runWebUntil([&] { return moved; }));
    EXPECT_TRUE(shows(220, "page-changed-on-screen.png"));
}

TEST_F(GtkWebEngineTest, NetworkFailuresReachTheCallerWithTheirUrlErrorCodes) {
    LocalHttpServer server("<p>hello</p>");
    // A port nobody listens on: the server's own, once it is gone.
    std::string refused;
    {
        LocalHttpServer gone("");
        // The address is copied out, as the server is gone at the end of this block.
        refused = gone.address();
    }
    view->loadAddress(refused);
    // The callback that records the event also stores the error, so once this wait succeeds
    // `failure` holds a value and may be read.
    ASSERT_TRUE(waitForEvent("fail before commit"));
    EXPECT_EQ(failure->urlErrorCode, UrlErrorCode::cannotConnectToHost) << failure->description;

    events.clear();
    server.setBehaviour(LocalHttpServer::Behaviour::closeAtOnce);
    view->loadAddress(server.address());
    ASSERT_TRUE(waitForEvent("fail before commit"));
    EXPECT_EQ(failure->urlErrorCode, UrlErrorCode::networkConnectionLost) << failure->description;

    events.clear();
    server.setBehaviour(LocalHttpServer::Behaviour::holdUnanswered);
    // Earlier loads have connected to this server already, so it takes a rise above the present
    // count to show that the new request has arrived.
    const int before = server.connections();
    view->loadAddress(server.address());
    ASSERT_TRUE(runWebUntil([&] { return server.connections() > before; }));
    // Manual time stops one second short of the time-out, which therefore has to be set at 60
    // seconds: 59 have passed, one remains, and advancing by that one brings the failure.
    loop.advance(59s);
    // WebKit takes the request up a moment after the server sees it; a stop before that is
    // not reported as a failure, so the time-out needs it to have happened.
    runWebUntil([] { return false; }, 100ms);
    // Only the time-out stops an unanswered request: while it is still to come, nothing has.
    ASSERT_EQ(loop.pendingTimers().size(), 1u);
    EXPECT_EQ(loop.pendingTimers().front().due - loop.clock().continuousNow(), platform::Duration(1s));
    EXPECT_TRUE(events.empty());
    loop.advance(1s);
    ASSERT_TRUE(waitForEvent("fail before commit"));
    EXPECT_EQ(failure->urlErrorCode, UrlErrorCode::timedOut);

    // The same view now loads a page after three failures in a row. Clearing the events first
    // means the list below holds what this load alone reported.
    events.clear();
    server.setBehaviour(LocalHttpServer::Behaviour::answer);
    view->loadAddress(server.address());
    ASSERT_TRUE(waitForEvent("finish"));
    EXPECT_EQ(events, std::vector<std::string>({"commit", "finish"}));
    EXPECT_TRUE(loop.pendingTimers().empty()) << "the time-out ends with the commit";
}

TEST_F(GtkWebEngineTest, AKilledWebProcessIsReportedAndTheViewLoadsAgain) {
    folder.write("item/index.html", "<p>page</p>");
    view->loadFile(folder / "item" / "index.html", folder / "item");
    ASSERT_TRUE(waitForEvent("finish"));
    view->terminateWebProcess();
    ASSERT_TRUE(waitForEvent("terminated"));
    // Without this the wait below would be met at once by the first load's "finish", and would say
    // nothing about loading after the process has ended.
    events.clear();
    view->loadFile(folder / "item" / "index.html", folder / "item");
    ASSERT_TRUE(waitForEvent("finish"));
}

// Only the page itself speaks to the handler: a child frame of any kind finds none, whether
// it shares the page's origin (a file of the item, srcdoc) or not (data:, another server).
TEST_F(GtkWebEngineTest, OnlyTheMainFrameReachesTheMessageHandler) {
    // Each child tries the handler and tells its parent what it found. `found` changes after the
    // post has gone through, so the exception thrown where there is no handler leaves it at
    // "none".
    LocalHttpServer server(R"(<script>
        let found = 'none';
        try { window.webkit.messageHandlers.report.postMessage('"from cross-origin child"'); found = 'handler'; }
        catch (e) {}
        parent.postMessage('cross-origin:' + found, '*');
    </script>)");
    server.setBehaviour(LocalHttpServer::Behaviour::answer);
    const std::string childScript = R"(<script>
        let found = 'none';
        try { window.webkit.messageHandlers.report.postMessage('"from KIND child"'); found = 'handler'; }
        catch (e) {}
        parent.postMessage('KIND:' + found, '*');
    </script>)";
    const auto child = [&](const std::string& kind) {
        std::string script = childScript;
        // Writes the kind in both places where the script has the word KIND. The search starts
        // over each time and ends because no kind passed in contains that word.
        for (auto at = script.find("KIND"); at != std::string::npos; at = script.find("KIND"))
            script.replace(at, 4, kind);
        return script;
    };
    folder.write("item/child.html", child("same-origin"));
    std::string srcdoc = child("srcdoc");
    // The script is placed inside a double-quoted srcdoc attribute, which its own quotes would
    // end. Each becomes an entity six characters long, and stepping on by 6 resumes the search
    // just behind it.
    for (auto at = srcdoc.find('"'); at != std::string::npos; at = srcdoc.find('"', at + 6))
        srcdoc.replace(at, 1, "&quot;");
    // The page reports once four messages have come, one from each frame, so a frame that stays
    // silent shows up as a missing report. They are sorted because the frames load in no fixed
    // order.
    folder.write("item/index.html", std::string("<script>") + reportFunction + R"JS(
        const heard = [];
        window.addEventListener('message', e => {
            heard.push(e.data);
            if (heard.length === 4) report({ heard: heard.sort() });
        });
    </script>
    <iframe src="child.html"></iframe>
    <iframe srcdoc=")JS" + srcdoc + R"JS("></iframe>
    <iframe src="data:text/html,)JS" + percentEncoded(child("data")) +
                                        R"JS("></iframe>
    <iframe src=")JS" + server.address() +
                                        R"JS("></iframe>)JS");
    view->loadFile(folder / "item" / "index.html", folder / "item");
    nlohmann::json report = waitForReport();
    ASSERT_TRUE(report.is_object()) << "no report";
    EXPECT_EQ(report["heard"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"cross-origin:none", "data:none", "same-origin:none", "srcdoc:none"}));
    // A last message from the page: the frames' messages, had any got through, came before it.
    view->evaluateScript("report('last')");
    ASSERT_TRUE(runWebUntil([&] { return !messages.empty(); }));
    // The page's first report was taken out by waitForReport(), so anything besides "last" in here
    // would have come from a child frame.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages.front().bodyJSON.find("last"), std::string::npos) << messages.front().bodyJSON;
}

// A refusal is a response the page sees: a fetch gets its status and a frame its load
// event, so a page that waits for its frames is not left waiting.
TEST_F(GtkWebEngineTest, RefusedRequestsAreAnsweredWithTheirStatus) {
    folder.write("outside/secret.html", "<p>secret</p>");
    folder.write("item/page.html", "<p>page</p>");
    // The name lies inside the item and the file behind it does not, which makes it a refusal
    // (403) and not a missing file (404).
    std::filesystem::create_symlink(folder / "outside" / "secret.html", folder / "item" / "out.html");
    // The frames' load events are counted first, and the third one starts the fetches of the same
    // three paths. A refused frame that got no load event would therefore hold back the whole
    // report. The script stands ahead of the frames so that loaded() exists when the first one
    // fires.
    folder.write("item/index.html", std::string("<script>") + reportFunction + R"JS(
        let loads = 0;
        function loaded() { if (++loads === 3) check(); }
        function check() {
            Promise.all(['page.html', 'missing.html', 'out.html'].map(p => fetch(p).then(r => r.status, () => 'error')))
                .then(statuses => report({ loads, statuses }));
        }
    </script>
    <iframe onload="loaded()" src="page.html"></iframe>
    <iframe onload="loaded()" src="missing.html"></iframe>
    <iframe onload="loaded()" src="out.html"></iframe>)JS");
    view->loadFile(folder / "item" / "index.html", folder / "item");
    nlohmann::json report = waitForReport();
    ASSERT_TRUE(report.is_object()) << "no report: a refused frame never finished loading";
    EXPECT_EQ(report["loads"], 3);
    // In the order asked: a file of the item, a name with nothing behind it, and the link that
    // leads out.
    EXPECT_EQ(report["statuses"], nlohmann::json({200, 404, 403}));
}

// An entry that is a link out of its folder is not shown, and the failure says why.
TEST_F(GtkWebEngineTest, AnEntryThatResolvesOutsideItsFolderFailsToLoad) {
    folder.write("outside/secret.html", "<p>secret</p>");
    std::filesystem::create_directories(folder / "item");
    std::filesystem::create_symlink(folder / "outside" / "secret.html", folder / "item" / "index.html");
    view->loadFile(folder / "item" / "index.html", folder / "item");
    // Lets work the load has put on the engine's scheduler run, since waiting for web events is
    // not the same as running this loop.
    loop.runUntilIdle();
    ASSERT_TRUE(waitForEvent("fail before commit"));
    EXPECT_NE(failure->description.find("outside the folder it may read"), std::string::npos) << failure->description;
    // The refusal is the engine's own decision and not a network failure, so it carries a
    // description without a URL error code.
    EXPECT_FALSE(failure->urlErrorCode);
    EXPECT_EQ(std::count(events.begin(), events.end(), "commit"), 0);
}

// A page that sounds in every way a page can, heard through a private PulseAudio server.
class GtkWebEngineSoundTest : public testing::GtkOnXvfbTest {
protected:
    void SetUp() override {
        GtkOnXvfbTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        if (!vorlith::testing::PulseAudioServer::isInstalled()) GTEST_SKIP() << "PulseAudio is not installed";
        pulse.start();
        // Set before the engine is made: the processes WebKit starts inherit the environment of
        // that moment, and would otherwise look for the user's own sound server.
        server.emplace("PULSE_SERVER", pulse.address().c_str());
        engine = makeGtkWebEngine(loop, std::nullopt);
        WebViewConfiguration configuration;
        configuration.messageHandlerName = "report";
        view = engine->makeView(configuration);
        view->onFinish = [this] { finished = true; };
        view->onScriptMessage = [this](const WebScriptMessage& message) { messages.push_back(message.bodyJSON); };
        stage.emplace(320, 200);
        stage->show(view->layer());
    }
    // GoogleTest also calls this after a skipped or failed SetUp(), when some of these are still
    // empty; reset() then does nothing.
    void TearDown() override {
        view.reset();
        stage.reset();
        engine.reset();
        GtkOnXvfbTest::TearDown();
    }

    // The root mean square of what reaches the sink's monitor over `span` of real time, in
    // 16-bit sample units.
    double monitorLevel(std::chrono::milliseconds span) {
        const auto recording = folder / "monitor.raw";
        std::filesystem::remove(recording);
        const std::string serverArgument = "--server=" + pulse.address();
        const std::string device =
            std::string("--device=") + vorlith::testing::PulseAudioServer::kSinkName + ".monitor";
        // Mono at 48000 samples a second and two bytes a sample makes 96000 bytes for each second
        // recorded; the arithmetic further down depends on these settings.
        std::vector<std::string> arguments = {"parec",          serverArgument, device,         "--raw",
                                              "--format=s16le", "--channels=1", "--rate=48000", "--latency-msec=20"};
        std::vector<char*> argv;
        // The pointers lead into the strings of `arguments`, which must stay unchanged until the
        // process has been spawned.
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // parec writes its samples to standard output, so descriptor 1 of the child is opened on
        // the recording.
        posix_spawn_file_actions_addopen(&actions, 1, recording.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t child = -1;
        const int spawned = posix_spawnp(&child, "parec", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -1;
        // The condition is never met, which makes this a wait of the given length during which the
        // page keeps running and sounding.
        runWebUntil([] { return false; }, span);
        ::kill(child, SIGTERM);
        // Waiting for the child to end means that the file holds everything it is going to write
        // before it is read, and leaves no zombie process behind.
        int status = 0;
        ::waitpid(child, &status, 0);
        std::ifstream in(recording, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        // The first tenth of a second is the stream settling; the rest is what was heard.
        const std::size_t skip = std::min<std::size_t>(bytes.size() / 2, 4800) * 2;
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t at = skip; at + 1 < bytes.size(); at += 2) {
            // The low byte comes first: 0x34 then 0x12 is 0x1234, or 4660. Going through an
            // unsigned byte keeps a low byte of 0x80 or more from spreading its sign over the high
            // one.
            const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                                          (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
            sum += static_cast<double>(sample) * sample;
            ++count;
        }
        return count == 0 ? -1 : std::sqrt(sum / static_cast<double>(count));
    }

    // What the page says of its sound makers.
    nlohmann::json states() {
        // Older messages are dropped, so that the one waited for answers this question.
        messages.clear();
        view->evaluateScript("states()");
        if (!runWebUntil([&] { return !messages.empty(); })) return nullptr;
        auto body = nlohmann::json::parse(messages.front());
        // Unwraps the page's string inside the JSON body, as the other fixture's waitForReport()
        // does.
        return body.is_string() ? nlohmann::json::parse(body.get<std::string>()) : body;
    }

    vorlith::testing::ManualLoop loop;
    vorlith::testing::TemporaryFolder folder;
    vorlith::testing::PulseAudioServer pulse;
    std::optional<vorlith::testing::ScopedEnvironment> server;
    std::unique_ptr<WebEngine> engine;
    std::unique_ptr<WebView> view;
    std::optional<testing::WebStage> stage;
    bool finished = false;
    std::vector<std::string> messages;
};

TEST_F(GtkWebEngineSoundTest, SuspendingSilencesWebAudioAndMediaInEveryFrame) {
    // The sound of a child frame, with HZ standing for its frequency. The page's four sources get
    // 440, 550, 660 and 770 Hz; tones of different pitch cannot cancel each other out in the mix
    // that is measured. The frame also answers a question about its context's state, for a parent
    // that cannot look inside.
    const std::string tone = R"(<script>
        window.ctx = new AudioContext();
        const o = ctx.createOscillator();
        o.frequency.value = HZ;
        o.connect(ctx.destination);
        o.start();
        window.addEventListener('message', e => {
            if (e.data === 'state?') parent.postMessage('state:' + ctx.state, '*');
        });
    </script>)";
    const auto child = [&](const char* hertz) {
        std::string script = tone;
        script.replace(script.find("HZ"), 2, hertz);
        return script;
    };
    std::string srcdoc = child("550");
    for (auto at = srcdoc.find('"'); at != std::string::npos; at = srcdoc.find('"', at + 6))
        srcdoc.replace(at, 1, "&quot;");
    // The WAV file is a 44-byte header and 8000 samples of two bytes, so its data size is 16000
    // and its RIFF size 16036. One second holds exactly 660 periods, so the loop joins without a
    // jump. states() reads the srcdoc frame directly, since it shares the page's origin; the data:
    // frame has an origin of its own and has to be asked by message, and its answer sends the
    // report.
    folder.write("item/index.html", std::string("<script>") + reportFunction + R"JS(
        const main = new AudioContext();
        const osc = main.createOscillator();
        osc.frequency.value = 440;
        osc.connect(main.destination);
        osc.start();
        // One second of 660 Hz as a WAV file, played by an element outside the document.
        function wav() {
            const rate = 8000, n = rate, buffer = new ArrayBuffer(44 + n * 2), v = new DataView(buffer);
            const text = (at, s) => { for (let i = 0; i < s.length; ++i) v.setUint8(at + i, s.charCodeAt(i)); };
            text(0, 'RIFF'); v.setUint32(4, 36 + n * 2, true); text(8, 'WAVE'); text(12, 'fmt ');
            v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 1, true);
            v.setUint32(24, rate, true); v.setUint32(28, rate * 2, true); v.setUint16(32, 2, true);
            v.setUint16(34, 16, true); text(36, 'data'); v.setUint32(40, n * 2, true);
            for (let i = 0; i < n; ++i) v.setInt16(44 + i * 2, Math.round(8000 * Math.sin(2 * Math.PI * 660 * i / rate)), true);
            return URL.createObjectURL(new Blob([buffer], { type: 'audio/wav' }));
        }
        const element = new Audio(wav());
        element.loop = true;
        element.play().catch(() => {});
        // The data: frame answers in a message of its own; the report waits for it.
        let asked = false;
        window.addEventListener('message', e => {
            if (!asked || typeof e.data !== 'string' || !e.data.startsWith('state:')) return;
            asked = false;
            report({ main: main.state, srcdoc: frames[0].ctx.state, data: e.data.slice(6),
                     element: element.paused ? 'paused' : 'playing' });
        });
        function states() {
            asked = true;
            frames[1].postMessage('state?', '*');
        }
    </script>
    <iframe srcdoc=")JS" + srcdoc + R"JS("></iframe>
    <iframe src="data:text/html,)JS" + percentEncoded(child("770")) +
                                        R"JS("></iframe>)JS");
    view->loadFile(folder / "item" / "index.html", folder / "item");
    ASSERT_TRUE(runWebUntil([&] { return finished; }));

    const nlohmann::json playing = {
        {"main", "running"}, {"srcdoc", "running"}, {"data", "running"}, {"element", "playing"}};
    const nlohmann::json suspended = {
        {"main", "suspended"}, {"srcdoc", "suspended"}, {"data", "suspended"}, {"element", "paused"}};
    // Keeps the last answer, so a failed wait can print what the page said in the end.
    nlohmann::json found;
    // Asks the page until its sound makers are as wanted; the limit only guards against a hang.
    const auto reach = [&](const nlohmann::json& wanted) {
        return runWebUntil([&] { return (found = states()) == wanted; });
    };
    double heard = 0;
    // Each try listens for 400 ms, of which 300 ms count, and tries repeat because the sound may
    // start late. The threshold of 300 is about one hundredth of the 16-bit range; at full volume
    // the WAV tone alone, with its amplitude of 8000, measures about 5657.
    const auto heardAtLast = [&] { return runWebUntil([&] { return (heard = monitorLevel(400ms)) > 300; }); };
    ASSERT_TRUE(reach(playing)) << found;
    ASSERT_TRUE(heardAtLast()) << "the page is not heard at all: nothing to silence (" << heard << ")";
    const double playingLevel = heard;

    view->setMediaSuspended(true);
    // The page's own account comes first: once every sound maker says it has stopped, the
    // recording that follows is not filled with tones still on their way to being suspended.
    EXPECT_TRUE(reach(suspended)) << found;
    // Silence is shown over a stretch of listening: half a second, of which the monitor's
    // first tenth is its stream settling, holds a few hundred periods of every tone.
    EXPECT_LT(monitorLevel(500ms), 5) << "heard " << playingLevel << " while playing";

    view->setMediaSuspended(false);
    // Resuming has to bring back each maker by itself, the paused element included, as the test
    // does not call play() again.
    EXPECT_TRUE(reach(playing)) << found;
    EXPECT_TRUE(heardAtLast()) << heard;
}

// Needs neither a display nor the fixture: the entry point is looked up before anything of the
// engine is called, and in an empty folder that lookup is what fails.
TEST(GtkWebEngineModule, WithoutItsModuleTheEngineIsAClearError) {
    vorlith::testing::ManualLoop loop;
    vorlith::testing::TemporaryFolder empty;
    try {
        makeGtkWebEngine(loop, std::nullopt, empty.path());
        // Reached when nothing was thrown; an exception of another type is not caught below and
        // fails the test as well.
        ADD_FAILURE() << "an engine without its module";
    } catch (const WebEngineUnavailable& error) {
        // The message has to name the full path that was tried, not just say that the engine is
        // unavailable.
        EXPECT_NE(std::string(error.what()).find((empty.path() / webKitModuleName).string()), std::string::npos)
            << error.what();
    }
    // The test program has the module beside it, as the application has.
    EXPECT_TRUE(std::filesystem::exists(programFolder() / webKitModuleName));
}

}  // namespace
}  // namespace vorlith::platform
