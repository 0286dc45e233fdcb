#include "platform/process/ProgramModule.h"
#include "platform/web/UrlErrorCode.h"
#include "platform/web/WebTestSupport.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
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
        if (HasFatalFailure() || IsSkipped()) return;
        engine = makeGtkWebEngine(loop, std::nullopt);
        WebViewConfiguration configuration;
        configuration.messageHandlerName = "report";
        view = engine->makeView(configuration);
        view->onCommit = [this] { events.push_back("commit"); };
        view->onFinish = [this] { events.push_back(view->isLoading() ? "finish while loading" : "finish"); };
        view->onFail = [this](const WebLoadError& error) {
            events.push_back("fail");
            failure = error;
        };
        view->onFailProvisional = [this](const WebLoadError& error) {
            events.push_back("fail before commit");
            failure = error;
        };
        view->onWebProcessTerminated = [this] { events.push_back("terminated"); };
        view->onScriptMessage = [this](const WebScriptMessage& message) { messages.push_back(message); };
        stage.emplace(320, 200);
        stage->show(view->layer());
    }
    void TearDown() override {
        view.reset();
        stage.reset();
        engine.reset();
        GtkOnXvfbTest::TearDown();
    }

    bool waitForEvent(const std::string& event) {
        return runWebUntil([&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    // The first report's body, parsed.
    nlohmann::json waitForReport() {
        if (!runWebUntil([&] { return !messages.empty(); })) return nullptr;
        nlohmann::json body = nlohmann::json::parse(messages.front().bodyJSON);
        reportFromItemPage = messages.front().fromItemPage;
        messages.erase(messages.begin());
        return body.is_string() ? nlohmann::json::parse(body.get<std::string>()) : body;
    }

    vorlith::testing::ManualLoop loop;
    vorlith::testing::TemporaryFolder folder;
    std::unique_ptr<WebEngine> engine;
    std::unique_ptr<WebView> view;
    std::optional<testing::WebStage> stage;
    std::vector<std::string> events;
    std::optional<WebLoadError> failure;
    std::vector<WebScriptMessage> messages;
    bool reportFromItemPage = false;
};

constexpr const char* reportFunction =
    "function report(value) { window.webkit.messageHandlers.report.postMessage(JSON.stringify(value)); }\n";

TEST_F(GtkWebEngineTest, AnItemPageReadsItsOwnFilesAndNothingElseWhateverThePath) {
    std::filesystem::path item = folder / "Wallpapers" / "ITEM";
    folder.write("Wallpapers/ITEM/inside.txt", "inside");
    folder.write("Wallpapers/ITEM/sub/deeper.txt", "deeper");
    folder.write("Wallpapers/secret.txt", "secret");
    folder.write("outside/secret.txt", "secret");
    std::filesystem::create_symlink(folder / "Wallpapers" / "secret.txt", item / "escape.txt");
    std::filesystem::create_symlink(folder / "outside", item / "outdir");
    std::filesystem::create_symlink(item / "inside.txt", item / "alias.txt");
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
    expected.resize(12, "refused");
    EXPECT_EQ(report["results"].get<std::vector<std::string>>(), expected);
    EXPECT_TRUE(reportFromItemPage);
}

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
            setTimeout(() => { found.protocol = location.protocol; report(found); }, 500);
        });
    </script>)JS");
    view->loadFile(folder / "item" / "index.html", folder / "item");
    nlohmann::json report = waitForReport();
    ASSERT_TRUE(report.is_object()) << "no report";
    EXPECT_EQ(report["opened"], "nothing");
    EXPECT_EQ(report["notification"], "denied");
    EXPECT_EQ(report["position"], "denied 1");
    EXPECT_EQ(report["protocol"], "vorlith-item:");
    EXPECT_EQ(std::count(events.begin(), events.end(), "commit"), 1);
}

TEST_F(GtkWebEngineTest, ALoadCommitsThenFinishesNoLongerLoadingAndItsSnapshotShowsThePage) {
    folder.write("item/index.html", "<body style='margin:0;background:rgb(200,30,40)'></body>");
    view->loadFile(folder / "item" / "index.html", folder / "item");
    ASSERT_TRUE(waitForEvent("finish"));
    EXPECT_EQ(events, std::vector<std::string>({"commit", "finish"}));
    std::shared_ptr<const RgbaImage> picture;
    bool taken = false;
    // Give the first paint a moment: a snapshot right at the load end may miss it.
    runWebUntil([] { return false; }, 200ms);
    view->takeSnapshot([&](std::shared_ptr<const RgbaImage> image) {
        picture = std::move(image);
        taken = true;
    });
    ASSERT_TRUE(runWebUntil([&] { return taken; }));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), 320);
    auto pixel = picture->row(100).subspan(160 * 4, 4);
    EXPECT_EQ(std::vector<int>(pixel.begin(), pixel.end()), std::vector<int>({200, 30, 40, 255}));
}

TEST_F(GtkWebEngineTest, NetworkFailuresReachTheCallerWithTheirUrlErrorCodes) {
    LocalHttpServer server("<p>hello</p>");
    // A port nobody listens on: the server's own, once it is gone.
    std::string refused;
    {
        LocalHttpServer gone("");
        refused = gone.address();
    }
    view->loadAddress(refused);
    ASSERT_TRUE(waitForEvent("fail before commit"));
    EXPECT_EQ(failure->urlErrorCode, UrlErrorCode::cannotConnectToHost) << failure->description;

    events.clear();
    server.setBehaviour(LocalHttpServer::Behaviour::closeAtOnce);
    view->loadAddress(server.address());
    ASSERT_TRUE(waitForEvent("fail before commit"));
    EXPECT_EQ(failure->urlErrorCode, UrlErrorCode::networkConnectionLost) << failure->description;

    events.clear();
    server.setBehaviour(LocalHttpServer::Behaviour::holdUnanswered);
    const int before = server.connections();
    view->loadAddress(server.address());
    ASSERT_TRUE(runWebUntil([&] { return server.connections() > before; }));
    loop.advance(59s);
    runWebUntil([] { return false; }, 100ms);
    EXPECT_TRUE(events.empty());
    loop.advance(1s);
    ASSERT_TRUE(waitForEvent("fail before commit"));
    EXPECT_EQ(failure->urlErrorCode, UrlErrorCode::timedOut);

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
    events.clear();
    view->loadFile(folder / "item" / "index.html", folder / "item");
    ASSERT_TRUE(waitForEvent("finish"));
}

TEST(GtkWebEngineModule, WithoutItsModuleTheEngineIsAClearError) {
    vorlith::testing::ManualLoop loop;
    vorlith::testing::TemporaryFolder empty;
    try {
        makeGtkWebEngine(loop, std::nullopt, empty.path());
        ADD_FAILURE() << "an engine without its module";
    } catch (const WebEngineUnavailable& error) {
        EXPECT_NE(std::string(error.what()).find((empty.path() / webKitModuleName).string()), std::string::npos)
            << error.what();
    }
    // The test program has the module beside it, as the application has.
    EXPECT_TRUE(std::filesystem::exists(programFolder() / webKitModuleName));
}

}  // namespace
}  // namespace vorlith::platform
