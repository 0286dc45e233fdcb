/*
 * Runs the bridge script in a real web view under a virtual X server and checks what pages see of
 * it. Each test writes small pages to a temporary folder, loads the first, calls the bridge
 * through evaluated scripts and compares the JSON the page sends back. Both the pages' reports and
 * the bridge's own wishes arrive through one message handler, where the fixture sorts them by type
 * into `reports` and `wishes`. Web content answers asynchronously, so results are waited for by
 * running the event loop until a condition holds.
 */
#include "app/desktop/WebBridgeScript.h"
#include "platform/web/WebTestSupport.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using platform::testing::runWebUntil;

// Every page below reports through the bridge's own handler with JSON text; the bridge's
// listening wishes arrive there as bare Booleans. Only the main frame reaches the handler, so
// a child frame posts its report to the main frame, which passes it on.
constexpr std::string_view reportScript =
    "<script>function report(value) {"
    " const text = JSON.stringify(value);"
    " if (window !== window.top) { window.top.postMessage({vorlithTestReport: text}, '*'); return; }"
    " window.webkit.messageHandlers.vorlithAudio.postMessage(text); }"
    " if (window === window.top) window.addEventListener('message', (event) => {"
    " if (event.data && typeof event.data.vorlithTestReport === 'string')"
    " window.webkit.messageHandlers.vorlithAudio.postMessage(event.data.vorlithTestReport); });</script>\n";

// Holds one web view, configured with the bridge as its user script, and collects what its pages
// post. `loadPages` comes first in a test; after it `ask` serves for a single answer and
// `waitForReport` for pages that report repeatedly.
class WebBridgeTest : public platform::testing::GtkOnXvfbTest {
protected:
    void SetUp() override {
        GtkOnXvfbTest::SetUp();
        // A fatal failure or a skip in the base set-up does not leave this function by itself, so
        // it is checked here before any web view is made.
        if (HasFatalFailure() || IsSkipped()) return;
        engine = platform::makeGtkWebEngine(loop, std::nullopt);
        platform::WebViewConfiguration configuration;
        // The script and the handler name go in before the view is made, so that they are there
        // for the first document.
        configuration.userScript = WebBridgeScript::source();
        configuration.messageHandlerName = std::string(WebBridgeScript::handlerName);
        view = engine->makeView(configuration);
        view->onFinish = [this] { finished = true; };
        view->onScriptMessage = [this](const platform::WebScriptMessage& message) {
            // With exceptions switched off, text that does not parse yields a discarded value,
            // which is neither Boolean nor string and is dropped by the branches below.
            nlohmann::json body = nlohmann::json::parse(message.bodyJSON, nullptr, false);
            if (body.is_boolean()) {
                // The order is kept, so a test can compare the whole sequence of wishes.
                wishes.push_back(body.get<bool>());
            } else if (body.is_string()) {
                // A report is JSON inside a JSON string: the page turns its value into text, and
                // the handler encodes that text again. The outer parse gives the string and this
                // one gives the value.
                reports.push_back(nlohmann::json::parse(body.get<std::string>(), nullptr, false));
            }
        };
        // The stage is 320 by 200, so the points used by the mouse test, up to (200, 150), lie
        // inside it.
        stage.emplace(320, 200);
        stage->show(view->layer());
    }
    void TearDown() override {
        // The members are released in this order by hand, the view ahead of the engine that made
        // it, and all before the base class tears down.
        view.reset();
        stage.reset();
        engine.reset();
        GtkOnXvfbTest::TearDown();
    }

    // Writes the pages (name, body without the report function) and loads the first.
    void loadPages(std::vector<std::pair<std::string, std::string>> pages) {
        // The report function is placed ahead of the body, so a page's own script can already call
        // it while the page is being parsed.
        for (const auto& [name, body] : pages) folder.write("item/" + name, std::string(reportScript) + body);
        // The whole item folder is given as readable, which lets a page load its sibling files in
        // frames.
        view->loadFile(folder / "item" / pages.front().first, folder / "item");
        ASSERT_TRUE(runWebUntil([&] { return finished; })) << "the page did not load";
    }
    // Runs `script` and waits for the next report.
    nlohmann::json ask(const std::string& script) {
        // The count before the script runs is also the index of the next report, so older reports
        // are not mistaken for the answer. With two reports already there, the answer is
        // `reports[2]`.
        const std::size_t before = reports.size();
        view->evaluateScript(script);
        // On a timeout the text stands in for the answer, so a comparison with the expected value
        // fails and shows it.
        if (!runWebUntil([&] { return reports.size() > before; }, 10s)) return "no report";
        return reports[before];
    }
    // Waits until some report satisfies `wanted`.
    bool waitForReport(const std::function<bool(const nlohmann::json&)>& wanted) {
        // Earlier reports are searched too. A test that waits for a change therefore has to look
        // for a state that was not reported before it.
        return runWebUntil([&] { return std::any_of(reports.begin(), reports.end(), wanted); }, 10s);
    }

    vorlith::testing::ManualLoop loop;
    vorlith::testing::TemporaryFolder folder;
    std::unique_ptr<platform::WebEngine> engine;
    std::unique_ptr<platform::WebView> view;
    std::optional<platform::testing::WebStage> stage;
    bool finished = false;
    std::vector<bool> wishes;
    std::vector<nlohmann::json> reports;
};

// The assignment and the `delete` are wrapped in `try` because they may throw in strict code and
// are ignored elsewhere; either way the object has to be the same afterwards.
TEST_F(WebBridgeTest, TheBridgeIsAFrozenHiddenObjectOfFourFunctionsInstalledOnce) {
    loadPages({{"index.html", ""}});
    nlohmann::json found = ask(R"JS(
        window.saved = window.__vorlith;
        const d = Object.getOwnPropertyDescriptor(window, '__vorlith');
        try { window.__vorlith = 1; } catch (e) {}
        try { delete window.__vorlith; } catch (e) {}
        report({
            writable: d.writable, configurable: d.configurable, enumerable: d.enumerable,
            frozen: Object.isFrozen(saved), same: window.__vorlith === saved,
            members: Object.getOwnPropertyNames(saved).sort().map(k => k + ':' + typeof saved[k]),
            listed: Object.keys(window).includes('__vorlith'),
            globals: ['wallpaperRegisterAudioListener', 'wallpaperRegisterMediaStatusListener',
                      'wallpaperRegisterMediaPropertiesListener', 'wallpaperRegisterMediaThumbnailListener',
                      'wallpaperRegisterMediaPlaybackListener', 'wallpaperRegisterMediaTimelineListener']
                     .map(n => typeof window[n]),
            ignored: wallpaperRegisterMediaStatusListener(() => {}) === undefined
        });)JS");
    EXPECT_EQ(found["writable"], false);
    EXPECT_EQ(found["configurable"], false);
    EXPECT_EQ(found["enumerable"], false);
    EXPECT_EQ(found["frozen"], true);
    EXPECT_EQ(found["same"], true);
    EXPECT_EQ(found["listed"], false);
    EXPECT_EQ(found["members"],
              nlohmann::json({"applyProperties:function", "audio:function", "mouse:function", "setAudio:function"}));
    // Six names are looked up: the audio listener and five media listeners. The media ones are
    // empty functions, so calling one returns undefined.
    EXPECT_EQ(found["globals"], nlohmann::json(std::vector<std::string>(6, "function")));
    EXPECT_EQ(found["ignored"], true);

    // Runs the script again in the same document, where its opening check finds `window.__vorlith`
    // and returns.
    view->evaluateScript(WebBridgeScript::source());
    EXPECT_EQ(ask("report(window.__vorlith === window.saved)"), true) << "a second run changes nothing";
}

// Covers three ways an element gets its state: `plain` and `own` are found in the document, while
// `detached` is not in it and is known because its `play` call was noticed. `own` is muted by its
// markup before the bridge touches it.
TEST_F(WebBridgeTest, MediaFollowTheVolumeAndMuteButWhatThePageMutedItselfStaysMuted) {
    loadPages({{"index.html", R"(<body><audio id=plain></audio><audio id=own muted></audio><script>
        const detached = new Audio();
        detached.play().catch(() => {});
        window.state = () => [document.getElementById('plain'), document.getElementById('own'), detached]
            .map(e => [Math.round(e.volume * 1000) / 1000, e.muted]);
    </script></body>)"}});
    // The rows run in order on one page, each starting from the state the last one left. Row one
    // mutes `plain` and `detached`, and row two releases them, while `own` stays muted. The
    // remaining rows show the limits: 1.7 becomes 1, -2 becomes 0, and text that is no number
    // becomes 1.
    struct Case {
        const char* call;
        nlohmann::json state;
    } cases[] = {
        {"__vorlith.setAudio(0.3, true)", {{0.3, true}, {0.3, true}, {0.3, true}}},
        {"__vorlith.setAudio(0.8, false)", {{0.8, false}, {0.8, true}, {0.8, false}}},
        {"__vorlith.setAudio(1.7, false)", {{1, false}, {1, true}, {1, false}}},
        {"__vorlith.setAudio(-2, false)", {{0, false}, {0, true}, {0, false}}},
        {"__vorlith.setAudio('loud', false)", {{1, false}, {1, true}, {1, false}}},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(ask(std::string(entry.call) + "; report(state())"), entry.state) << entry.call;

    // The video arrives inside a `div`, so the observer has to search below the added node. Its
    // callback is a microtask and runs before the zero timeout, which is why the state can be read
    // there.
    nlohmann::json late = ask(R"JS(
        __vorlith.setAudio(0.4, true);
        const added = document.createElement('div');
        added.innerHTML = '<video></video>';
        document.body.appendChild(added);
        setTimeout(() => { const v = added.firstChild; report([v.volume, v.muted]); }, 0);)JS");
    EXPECT_EQ(late, nlohmann::json({0.4, true})) << "media added later follow at once";
}

// The page replaces `createGain` on its own contexts to count the gains made. Two oscillators
// connect to the live destination and should share one gain, and the offline context should get
// none. `connect` must still return the destination the page passed in, so that chained calls
// behave as usual.
TEST_F(WebBridgeTest, WebAudioPlaysThroughOneMasterGainPerLiveContext) {
    loadPages({{"index.html", R"(<script>
        const context = new AudioContext();
        const made = [];
        const createGain = context.createGain.bind(context);
        context.createGain = () => { const gain = createGain(); made.push(gain); return gain; };
        const returned = context.createOscillator().connect(context.destination);
        context.createOscillator().connect(context.destination);
        const offline = new OfflineAudioContext(1, 128, 44100);
        const offlineMade = [];
        offline.createGain = () => { offlineMade.push(1); return offline.createGain(); };
        offline.createOscillator().connect(offline.destination);
        const routed = document.createElement('audio');
        context.createMediaElementSource(routed);
        window.state = () => ({ returned: returned === context.destination, gains: made.length,
                                gain: made.length ? made[0].gain.value : null, offline: offlineMade.length,
                                routedVolume: routed.volume });
    </script>)"}});
    // The values 0.25 and 0.5 are exact in single precision, which is what a gain's value is
    // stored in; 0.3 would read back slightly different and fail the comparison.
    nlohmann::json found = ask("__vorlith.setAudio(0.25, false); report(state())");
    EXPECT_EQ(found["returned"], true);
    EXPECT_EQ(found["gains"], 1) << "one master gain for both sources";
    EXPECT_EQ(found["gain"], 0.25);
    EXPECT_EQ(found["offline"], 0) << "offline rendering is left alone";
    EXPECT_EQ(found["routedVolume"], 1) << "the master gain carries the volume of a routed element";
    // Mute is expressed as a gain of 0, while the volume of 0.5 is remembered and returns with the
    // next call.
    EXPECT_EQ(ask("__vorlith.setAudio(0.5, true); report(state())")["gain"], 0);
    EXPECT_EQ(ask("__vorlith.setAudio(0.5, false); report(state())")["gain"], 0.5);
}

// The page also listens for presses and clicks, so the exact count of events shows that a move
// produces neither.
TEST_F(WebBridgeTest, MouseMovesArrivePointerFirstAtTheElementUnderThePoint) {
    loadPages({{"index.html", R"(<body style="margin:0">
        <div id=box style="position:absolute;left:0;top:0;width:100px;height:100px"></div><script>
        const seen = [];
        for (const type of ['pointermove', 'mousemove', 'mousedown', 'click'])
            document.addEventListener(type, e => seen.push({ type: e.type, target: e.target.id || e.target.nodeName,
                x: e.clientX, y: e.clientY, screenX: e.screenX, id: e.pointerId, kind: e.pointerType,
                primary: e.isPrimary, bubbles: e.bubbles, composed: e.composed, cancelable: e.cancelable }));
    </script></body>)"}});
    // Two moves with a pointer and a mouse event each make four entries: 0 and 1 belong to the
    // first point, 2 and 3 to the second.
    nlohmann::json seen = ask("__vorlith.mouse(15.0, 25.0); __vorlith.mouse(200.0, 150.0); report(seen)");
    ASSERT_EQ(seen.size(), 4U) << seen;
    EXPECT_EQ(seen[0]["type"], "pointermove");
    EXPECT_EQ(seen[0]["target"], "box");
    EXPECT_EQ(seen[0]["id"], 1);
    EXPECT_EQ(seen[0]["kind"], "mouse");
    EXPECT_EQ(seen[0]["primary"], true);
    EXPECT_EQ(seen[1]["type"], "mousemove");
    for (const auto& event : seen) {
        EXPECT_EQ(event["bubbles"], true);
        EXPECT_EQ(event["composed"], true);
        EXPECT_EQ(event["cancelable"], true);
    }
    EXPECT_EQ(seen[1]["x"], 15);
    EXPECT_EQ(seen[1]["y"], 25);
    EXPECT_EQ(seen[1]["screenX"], 15);
    // The point (200, 150) lies outside the 100 by 100 box. The page has no doctype, and in quirks
    // mode the body fills the window, so the body is hit although its only visible child is
    // positioned absolutely.
    EXPECT_EQ(seen[3]["target"], "BODY");
}

// The listener is declared with `let`, which makes it a global name but no property of `window`;
// the bridge finds it because it tests the bare name.
TEST_F(WebBridgeTest, PropertiesReachTheListenerGeneralOnesEvenAfterAThrowingUserCall) {
    loadPages({{"index.html", R"(<script>
        const calls = [];
        let wallpaperPropertyListener = {
            applyUserProperties(p) { calls.push(['user', p]); throw new Error('a page bug'); },
            applyGeneralProperties(p) { calls.push(['general', p]); }
        };
    </script>)"},
               {"bare.html", ""}});
    // The user call throws each time, and the error comes out of `applyProperties` after the
    // general call has run, hence the `try` here. A null for either half skips that half, so the
    // second line yields a general call alone and the third a user call alone.
    nlohmann::json calls = ask(R"JS(
        try { __vorlith.applyProperties({"speed":{"value":0.5}}, {"fps":30}); } catch (e) {}
        __vorlith.applyProperties(null, {"fps":15});
        try { __vorlith.applyProperties({"a":{"value":"b/c"}}, null); } catch (e) {}
        report(calls);)JS");
    EXPECT_EQ(calls, nlohmann::json::parse(R"([["user",{"speed":{"value":0.5}}],["general",{"fps":30}],
                                               ["general",{"fps":15}],["user",{"a":{"value":"b/c"}}]])"));

    // The flag is still set from the first page; unless it is cleared, the wait below would end at
    // once.
    finished = false;
    view->loadFile(folder / "item" / "bare.html", folder / "item");
    ASSERT_TRUE(runWebUntil([&] { return finished; }));
    // This page has no listener at all, and the bridge returns without an error.
    EXPECT_EQ(ask("try { __vorlith.applyProperties({}, {fps: 1}); report('ignored'); } catch (e) { report('threw'); }"),
              "ignored");
}

// The state has to travel from the main page to a child, from there to a grandchild, and to a
// sandboxed frame whose origin is opaque, which direct script access could not reach.
TEST_F(WebBridgeTest, ChildFramesAskTheirParentAndFollowItAlsoAcrossOriginsAndThroughGrandchildren) {
    // Each frame reports its own audio element every 50 ms, because the moment at which the state
    // arrives is not known. The volume is rounded to two decimals for the comparison.
    const std::string follow = R"(<script>
        const a = document.createElement('audio');
        document.documentElement.appendChild(a);
        setInterval(() => report({ frame: NAME, volume: Math.round(a.volume * 100) / 100, muted: a.muted }), 50);
    </script>)";
    auto framePage = [&](const std::string& name, const std::string& extra) {
        std::string page = follow;
        // Replaces the four letters of the placeholder with the quoted frame name, so that a
        // report tells which frame sent it.
        page.replace(page.find("NAME"), 4, "'" + name + "'");
        return extra + page;
    };
    loadPages({{"index.html", "<body></body>"},
               {"child.html", framePage("child", "<iframe src='grandchild.html'></iframe>")},
               {"grandchild.html", framePage("grandchild", "")},
               {"cross.html", framePage("cross", "")}});
    // The volume is set before any frame exists, so that call has no frame to post to: the
    // children get 0.2 by asking when they start. If the grandchild asks before the child has its
    // own answer, it is corrected once the child passes the new state on.
    view->evaluateScript(R"JS(
        __vorlith.setAudio(0.2, true);
        const child = document.createElement('iframe');
        child.src = 'child.html';
        document.body.appendChild(child);
        const cross = document.createElement('iframe');
        cross.sandbox = 'allow-scripts';
        cross.src = 'cross.html';
        document.body.appendChild(cross);)JS");
    for (const char* frame : {"child", "grandchild", "cross"}) {
        EXPECT_TRUE(waitForReport([&](const nlohmann::json& report) {
            return report["frame"] == frame && report["volume"] == 0.2 && report["muted"] == true;
        })) << frame
            << " did not take the state it asked for";
    }
    // This time the frames are already there, and the change is pushed down to them without being
    // asked for.
    view->evaluateScript("__vorlith.setAudio(0.7, false)");
    for (const char* frame : {"child", "grandchild", "cross"}) {
        EXPECT_TRUE(waitForReport([&](const nlohmann::json& report) {
            return report["frame"] == frame && report["volume"] == 0.7 && report["muted"] == false;
        })) << frame
            << " did not follow the change";
    }
}

// The child frame registers a listener first, and that must leave `wishes` empty, since only the
// top frame posts.
TEST_F(WebBridgeTest, TheMainFramesAudioListenerIsAnnouncedOnceAndFedOnlyOnItemPages) {
    loadPages({{"index.html", R"(<script>const heard = [];</script>
                                 <iframe src="child.html"></iframe>)"},
               {"child.html", "<script>wallpaperRegisterAudioListener(() => {}); report('child listens');</script>"}});
    // Waiting for this report makes sure the child has registered before the check for no wishes.
    ASSERT_TRUE(waitForReport([](const nlohmann::json& report) { return report == "child listens"; }));
    EXPECT_TRUE(wishes.empty()) << "a child frame's listener is not the page's wish";
    // The second registration replaces the first without a new wish, since there was a listener
    // before and after. The samples are heard once, so `heard` holds a single array.
    EXPECT_EQ(ask("wallpaperRegisterAudioListener(s => heard.push(s));"
                  "wallpaperRegisterAudioListener(s => heard.push(s));"
                  "__vorlith.audio([0.5, 0.25]); report(heard)"),
              nlohmann::json({{0.5, 0.25}}));
    // Passing null removes the listener and posts the second wish; the samples sent after it are
    // dropped, and the count stays at 1.
    EXPECT_EQ(ask("wallpaperRegisterAudioListener(null); __vorlith.audio([1]); report(heard.length)"), 1);
    ASSERT_TRUE(runWebUntil([&] { return wishes.size() >= 2; }));
    EXPECT_EQ(wishes, std::vector<bool>({true, false}));

    // A page from a web address registers as well but never hears anything.
    platform::testing::LocalHttpServer server(std::string(reportScript) + "<script>const heard = [];</script>");
    server.setBehaviour(platform::testing::LocalHttpServer::Behaviour::answer);
    finished = false;
    view->loadAddress(server.address());
    ASSERT_TRUE(runWebUntil([&] { return finished; }));
    // The page's protocol is not the item scheme, so `deliverAudio` returns without calling the
    // listener, although it is registered.
    EXPECT_EQ(ask("wallpaperRegisterAudioListener(s => heard.push(s)); __vorlith.audio([0.5]); report(heard.length)"),
              0);
}

}  // namespace
}  // namespace vorlith
