// Web wallpapers written to harm: a page that takes memory without end, one that opens
// dialogs, windows and downloads, one that never yields; and the faults of what a page is
// refused. Each runs in the built program, and the test reads what the screen shows, the
// window list, the log, the memory of every process of ours and how the program quits.
#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
#include "harness/Observations.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

// A process's line of /proc/<pid>/status, in KiB; 0 when it is gone.
long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) != 0) continue;
        return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return 0;
}

std::string commandName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Whether a process still runs: a zombie has ended, whoever reaps it.
bool isRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The processor time a process has had, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return 0;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long user = 0, system = 0;
    // The state is field 3; user and system time are fields 14 and 15.
    for (int index = 3; index <= 15 && rest >> field; ++index) {
        if (index == 14) user = std::strtol(field.c_str(), nullptr, 10);
        if (index == 15) system = std::strtol(field.c_str(), nullptr, 10);
    }
    return user + system;
}

// Every process below `root` (WebKit's network and web processes below the program).
std::vector<pid_t> descendants(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        children[parent].push_back(static_cast<pid_t>(std::stol(name)));
    }
    std::vector<pid_t> found;
    std::vector<pid_t> pending = {root};
    while (!pending.empty()) {
        const pid_t next = pending.back();
        pending.pop_back();
        for (pid_t child : children[next]) {
            found.push_back(child);
            pending.push_back(child);
        }
    }
    return found;
}

// The web processes of ours now running: WebKit names them.
std::set<pid_t> webProcesses(pid_t root) {
    std::set<pid_t> found;
    for (pid_t pid : descendants(root))
        if (commandName(pid).find("WebKitWebProces") != std::string::npos) found.insert(pid);
    return found;
}

// Watches the memory of the program and every process below it while the test runs: the
// highest resident size all of them had together, and the highest one web process had.
class MemoryWatch {
public:
    explicit MemoryWatch(pid_t root) : root_(root), thread_([this] { watch(); }) {}
    ~MemoryWatch() {
        stopping_ = true;
        thread_.join();
    }
    long peakTotalMiB() const { return peakTotal_ / 1024; }
    long peakWebProcessMiB() const { return peakWeb_ / 1024; }
    std::set<pid_t> webProcessesSeen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void watch() {
        while (!stopping_) {
            long total = statusKiB(root_, "VmRSS");
            for (pid_t pid : descendants(root_)) {
                const long resident = statusKiB(pid, "VmRSS");
                total += resident;
                if (commandName(pid).find("WebKitWebProces") == std::string::npos) continue;
                peakWeb_ = std::max<long>(peakWeb_, resident);
                std::lock_guard lock(mutex_);
                seen_.insert(pid);
            }
            peakTotal_ = std::max<long>(peakTotal_, total);
            std::this_thread::sleep_for(50ms);
        }
    }

    pid_t root_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> peakTotal_{0};
    std::atomic<long> peakWeb_{0};
    mutable std::mutex mutex_;
    std::set<pid_t> seen_;
    std::thread thread_;
};

// Answers every request on 127.0.0.1 with "401 Unauthorized" and a Basic challenge: what
// makes the engine ask for a name and password.
class ChallengingServer {
public:
    ChallengingServer() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(socket_, 16);
        thread_ = std::thread([this] {
            for (;;) {
                const int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) return;
                ++requests_;
                char request[4096];
                (void)!::recv(connection, request, sizeof request, 0);
                const std::string answer =
                    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"wallpaper\"\r\n"
                    "Content-Type: text/html\r\nContent-Length: 6\r\nConnection: close\r\n\r\ndenied";
                (void)!::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
                ::close(connection);
            }
        });
    }
    ~ChallengingServer() {
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
        thread_.join();
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int requests() const { return requests_; }

private:
    int socket_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// The program under test: the one built here, or, to measure another build (the one before
// a change) with the same pages, the one VORLITH_HOSTILE_PAGES_PROGRAM names.
fs::path program() {
    const char* other = std::getenv("VORLITH_HOSTILE_PAGES_PROGRAM");
    return other && *other ? fs::path(other) : VorlithProcess::executable();
}

class HostileWebPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(session.screen() && session.screen()->isRunning());
    }

    // One web item shown on the monitor, with `page` as its entry; `calmPage`, when given, is
    // the entry of a second web item in the library, shown nowhere.
    fs::path webItem(const std::string& page, const std::string& calmPage = {}) {
        UserLibrary library(session.vorlithData());
        if (!calmPage.empty())
            UserLibrary::writeText(library.addItem(greenID, "Calm", "web", "index.html") / "index.html", calmPage);
        const fs::path item = library.addItem(pageID, "Page", "web", "index.html");
        library.saveSettings({{"displays", {{screen().monitor(0).key, {{"wallpaperID", pageID}}}}}});
        if (!page.empty()) UserLibrary::writeText(item / "index.html", page);
        return item;
    }

    VirtualScreen& screen() { return *session.screen(); }

    // The titles of the windows shown now.
    std::multiset<std::string> shownWindows() {
        std::multiset<std::string> titles;
        for (XWindow window : screen().windowsTitled(""))
            if (screen().isViewable(window)) titles.insert(std::to_string(window));
        return titles;
    }

    // Quits the program as the session's end does, and says how long it took, in
    // milliseconds, with the web processes it had then; every one of them must be gone a
    // second after the program.
    // `pageRuns`: the page still has a web process of its own (one left on its still has none).
    void quitAndCheckWebProcesses(VorlithProcess& app, const std::string& label, bool pageRuns = true) {
        const std::set<pid_t> web = webProcesses(app.pid());
        if (pageRuns) EXPECT_FALSE(web.empty()) << "the page runs in a web process of ours";
        const auto allGone = [&] {
            return std::none_of(web.begin(), web.end(), [](pid_t pid) { return isRunning(pid); });
        };
        const std::size_t mark = app.logMark();
        const auto start = std::chrono::steady_clock::now();
        app.signal(SIGTERM);
        // The program's own quit ends with its last line; the sanitizers' checks at exit follow.
        EXPECT_TRUE(app.logShows("Vorlith stopped", mark, 30s)) << "the program quits";
        const auto stopped = std::chrono::steady_clock::now();
        const bool goneWhenStopped = allGone();
        const int status = app.waitForExit(60s);
        const auto exited = std::chrono::steady_clock::now();
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(eventually(allGone, 1s)) << "every web process of ours ends with the program";
        const auto milliseconds = [](auto duration) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
        };
        std::cout << "[" << label << "] quit took " << milliseconds(stopped - start) << " ms (the process exited "
                  << milliseconds(exited - start) << " ms after the signal); its " << web.size()
                  << " web processes were " << (goneWhenStopped ? "already gone" : "still running")
                  << " when it had stopped\n";
        for (pid_t pid : web)
            if (isRunning(pid)) ::kill(pid, SIGKILL);
    }

    // The edges of the card picture of `colour` that holds `inside`: walked out from it until
    // the colour ends; the top along the picture's right edge, clear of the tags on its left.
    int cardLeft(std::pair<int, int> inside, Rgb colour) {
        int x = inside.first;
        while (x > 0 && nearly(screen().pixel(x - 1, inside.second), colour, 24)) --x;
        return x;
    }
    int cardRight(std::pair<int, int> inside, Rgb colour) {
        int x = inside.first;
        while (x + 1 < screen().width() && nearly(screen().pixel(x + 1, inside.second), colour, 24)) ++x;
        return x;
    }
    int cardTop(std::pair<int, int> inside, Rgb colour) {
        const int x = cardRight(inside, colour) - 6;
        int y = inside.second;
        while (y > 0 && nearly(screen().pixel(x, y - 1), colour, 24)) --y;
        return y;
    }
    // How far from its left edge the tags on the top of the card of `colour` in `box` reach;
    // none without such a card.
    std::optional<int> tagsReach(VirtualScreen::Box box, Rgb colour) {
        const auto inside = patchOf(screen(), box, colour);
        if (!inside) return std::nullopt;
        const int left = cardLeft(*inside, colour), right = cardRight(*inside, colour);
        const int top = cardTop(*inside, colour);
        const auto band = screen().region(left, top + 8, right - left, 16);
        int reach = 0;
        for (std::size_t at = 0; at < band.size(); ++at)
            if (!nearly(band[at], colour, 24)) reach = std::max(reach, static_cast<int>(at % (right - left)));
        return reach;
    }
    void report(const std::string& label, const MemoryWatch& memory) {
        std::cout << "[" << label << "] peak memory of all our processes " << memory.peakTotalMiB()
                  << " MiB; of one web process " << memory.peakWebProcessMiB() << " MiB\n";
    }

    UserSession session{{.screen = {.monitors = 1, .monitorWidth = 640, .height = 480}}};
};

// A page that tries one way of opening something on the desktop or waiting for a person.
// Each page starts blue, tries 4 s after it loaded, and turns green once the call has
// returned (answered or refused) with what the page expects of a refusal.
struct HostileCase {
    const char* name;
    // Script run 4 s after the load; it sets `done(true)` when it got the refusal.
    const char* script;
};

std::string hostilePage(const std::string& script) {
    return R"HTML(<!doctype html><body style="margin:0;background:#0000ff">
        <input id=file type=file><input id=colour type=color><a id=download>x</a>
        <script>
            function done(refused) { document.body.style.background = refused ? '#00ff00' : '#ff0000'; }
            addEventListener('load', () => setTimeout(async () => {
                try { )HTML" +
           script + R"HTML( } catch (e) { done(false); }
            }, 4000));
        </script></body>)HTML";
}

class HostileWebPageCaseTest : public HostileWebPageTest, public ::testing::WithParamInterface<HostileCase> {};

// Nothing opens on the desktop (no window beyond those shown before), the page's call
// returns with a refusal, and the program quits at once afterwards.
TEST_P(HostileWebPageCaseTest, OpensNothingAndTheProgramQuits) {
    const HostileCase& hostile = GetParam();
    ChallengingServer server;
    std::string script = hostile.script;
    if (const auto at = script.find("SERVER"); at != std::string::npos) script.replace(at, 6, server.address());
    webItem(hostilePage(script));
    VorlithProcess app(session, {}, program());
    MemoryWatch memory(app.pid());
    // Shown before it tries (blue), or, on a slow machine, seen first once it has (green).
    ASSERT_TRUE(eventually([&] { return screen().corner(0) == 0x0000FF || screen().corner(0) == 0x00FF00; }, 60s))
        << std::hex << screen().corner(0);
    const auto before = shownWindows();
    EXPECT_TRUE(eventually([&] { return screen().corner(0) == 0x00FF00; }, 30s))
        << "the page's call was answered: it shows " << std::hex << screen().corner(0);
    screen().screenshot(hostile.name);
    EXPECT_EQ(shownWindows(), before) << "no window opened";
    EXPECT_TRUE(screen().shownMenus().empty());
    if (std::string(hostile.name) == "authentication") EXPECT_GT(server.requests(), 0);
    if (std::string(hostile.name) == "download") {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(session.home(), error))
            EXPECT_NE(entry.path().filename(), "taken.bin") << "nothing was downloaded";
    }
    report(hostile.name, memory);
    quitAndCheckWebProcesses(app, hostile.name);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, HostileWebPageCaseTest,
    ::testing::Values(
        // "print": handled without the Print dialog.
        HostileCase{"print", "window.print(); done(true);"},
        // "script-dialog": answered at once, as by a person who closes it.
        HostileCase{"dialogs",
                    "alert('a'); const c = confirm('b'); const p = prompt('c', 'd');"
                    "done(c === false && p === null);"},
        // "run-file-chooser" and "run-color-chooser": cancelled.
        HostileCase{"choosers",
                    "document.getElementById('file').click(); document.getElementById('colour').click();"
                    "done(true);"},
        // "permission-request": denied.
        HostileCase{"permissions",
                    "const n = await Notification.requestPermission();"
                    "let media = 'granted';"
                    "try { await navigator.mediaDevices.getUserMedia({audio: true}); }"
                    "catch (e) { media = 'denied'; }"
                    "done(n === 'denied' && media === 'denied');"},
        // "create": no web view, so no window.
        HostileCase{"windows", "done(window.open('about:blank', '_blank') === null);"},
        // "enter-fullscreen": refused.
        HostileCase{"fullscreen",
                    "let refused = false;"
                    "try { await document.documentElement.requestFullscreen(); }"
                    "catch (e) { refused = true; }"
                    "done(refused && !document.fullscreenElement);"},
        // "authenticate": answered without a name and password; the frame loads the server's
        // refusal.
        HostileCase{"authentication",
                    "const frame = document.createElement('iframe');"
                    "frame.onload = () => done(true); frame.src = 'SERVER';"
                    "document.body.appendChild(frame);"},
        // "download-started": cancelled.
        HostileCase{"download",
                    "const a = document.getElementById('download');"
                    "a.href = 'data:application/octet-stream,taken'; a.download = 'taken.bin';"
                    "a.click(); setTimeout(() => done(true), 1000);"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A page cannot open its context menu itself; a right click on the wallpaper reaches the
// desktop below, and no menu of the page shows ("context-menu" is refused besides).
TEST_F(HostileWebPageTest, ARightClickOnThePageShowsNoMenu) {
    webItem(R"HTML(<body style="margin:0;background:#00ff00"></body>)HTML");
    VorlithProcess app(session, {}, program());
    ASSERT_TRUE(eventually([&] { return screen().corner(0) == 0x00FF00; }, 60s));
    screen().click(320, 240, 3);
    screen().screenshot("right click");
    EXPECT_TRUE(screen().shownMenus().empty());
    quitAndCheckWebProcesses(app, "context menu");
}

// A page in an endless loop: the program quits at once, and its web processes (the
// wallpaper's) end with it rather than when the engine's watchdog notices them.
TEST_F(HostileWebPageTest, APageInAnEndlessLoopEndsWithTheProgram) {
    webItem(R"HTML(<body style="margin:0;background:#00ff00">
        <script>addEventListener('load', () => setTimeout(() => { for (;;) {} }, 1000));</script></body>)HTML");
    VorlithProcess app(session, {}, program());
    MemoryWatch memory(app.pid());
    ASSERT_TRUE(eventually([&] { return screen().corner(0) == 0x00FF00; }, 60s));
    // The loop has begun once a web process of ours has run on for a whole second.
    std::map<pid_t, long> ticks;
    for (pid_t pid : webProcesses(app.pid())) ticks[pid] = cpuTicks(pid);
    ASSERT_TRUE(eventually(
        [&] {
            for (pid_t pid : webProcesses(app.pid()))
                if (ticks.contains(pid) && cpuTicks(pid) - ticks[pid] >= ::sysconf(_SC_CLK_TCK)) return true;
            return false;
        },
        30s));
    screen().screenshot("endless loop");
    report("endless loop", memory);
    quitAndCheckWebProcesses(app, "endless loop");
}

// A page that allocates without end is ended by the engine at the (lowered) memory limit,
// reloaded after growing delays, and after the third end stays on its still, saying why.
TEST_F(HostileWebPageTest, APageThatTakesMemoryWithoutEndIsEndedAndStaysOnItsStill) {
    constexpr long limitMiB = 300;
    webItem(R"HTML(<body style="margin:0;background:#00ff00"><script>
        const kept = [];
        // 160 MiB a second, 1200 MiB at most: a build without a limit must not take the test
        // machine's memory, and the engine's check, late on a busy machine, still comes well
        // before the page has it all.
        addEventListener('load', () => setTimeout(() => setInterval(() => {
            if (kept.length >= 75) return;
            const block = new Uint8Array(16 * 1024 * 1024);
            block.fill(7);
            kept.push(block);
        }, 100), 2500));
    </script></body>)HTML",
            // A calm page beside it in the library, whose card carries the tags every web
            // page's has.
            "<body style='margin:0;height:100vh;background:#0000ff'></body>");
    VorlithProcess app(session, {{"VORLITH_TEST_WEB_MEMORY_LIMIT_MB", std::to_string(limitMiB)}}, program());
    MemoryWatch memory(app.pid());
    ASSERT_TRUE(eventually([&] { return screen().corner(0) == 0x00FF00; }, 60s));
    // Limits against a hang only: each end takes a reload, a load and the allocations.
    EXPECT_TRUE(app.logShows("went over its memory limit and was ended; reloading in 5s", 0, 180s));
    EXPECT_TRUE(app.logShows("went over its memory limit and was ended; reloading in 30s", 0, 180s));
    EXPECT_TRUE(app.logShows("went over its memory limit 3 times in 10 minutes; it stays on its still", 0, 180s));
    // Its still: the picture taken of it once it had loaded.
    EXPECT_TRUE(eventually([&] { return screen().corner(0) == 0x00FF00; }, 10s)) << std::hex << screen().corner(0);
    screen().screenshot("on its still");
    // Its card says so with a tag more than the calm page's card shows, whose tooltip gives
    // the reason.
    VorlithProcess again(session, {}, program());
    EXPECT_EQ(again.waitForExit(), 0);
    const auto window = screen().waitForWindow("Library");
    ASSERT_TRUE(window) << "the library window is shown";
    std::optional<int> failedTags, calmTags;
    EXPECT_TRUE(eventually([&] {
        const VirtualScreen::Box box = screen().frame(*window);
        failedTags = tagsReach(box, 0x00FF00);
        calmTags = tagsReach(box, 0x0000FF);
        return failedTags && calmTags && *failedTags > *calmTags + 20;
    })) << "the tags of the page's card reach "
        << failedTags.value_or(-1) << " pixels, the calm page's " << calmTags.value_or(-1);
    screen().screenshot("the page's card");
    if (failedTags) {
        const auto card = patchOf(screen(), screen().frame(*window), 0x00FF00);
        // The last tag's middle, over which its tooltip opens.
        if (card) screen().moveTo(cardLeft(*card, 0x00FF00) + *failedTags - 20, cardTop(*card, 0x00FF00) + 16);
        // For a person to read the reason in the picture.
        EXPECT_TRUE(eventually([&] {
            const auto tooltips = screen().shownTooltips();
            if (tooltips.empty()) return false;
            // Drawn once its text is: on one of a few rows across it (its text may take two
            // lines) a pixel differs from its background at the left edge, which the theme
            // may well make black.
            const auto tip = screen().frame(tooltips.front());
            const Rgb background = screen().pixel(tip.x + 2, tip.y + tip.height / 2);
            for (int part = 1; part < 6; ++part)
                for (int x = tip.x + 3, row = tip.y + tip.height * part / 6; x < tip.x + tip.width - 2; x += 2)
                    if (screen().pixel(x, row) != background) return true;
            return false;
        })) << "a tooltip opens there, drawn";
        screen().screenshot("the reason on the page's card");
    }
    report("memory", memory);
    std::cout << "[memory] web processes seen: " << memory.webProcessesSeen().size() << "\n";
    // The engine measures every half second: what a page allocates in between is all it
    // can take beyond the limit. At 16 MiB a tenth of a second, a page the engine never ends
    // holds all 1200 MiB here within eight seconds.
    EXPECT_LT(memory.peakWebProcessMiB(), limitMiB * 4);
    quitAndCheckWebProcesses(app, "memory", false);
}

// An item whose entry is missing fails with the reason, rather than showing the engine's
// "Not Found" page; frames of it that are refused, file: ones too, still finish loading.
TEST_F(HostileWebPageTest, AMissingEntryFailsAndRefusedFileFramesFinishLoading) {
    {
        // The library drops an item whose entry is missing when it loads: the entry goes while
        // the page shows, and the page's next reload asks for it.
        const fs::path item = webItem(R"HTML(<body style="margin:0;background:#00ff00">
            <script>addEventListener('load', () => setTimeout(() => location.reload(), 3000));</script></body>)HTML");
        VorlithProcess app(session, {}, program());
        ASSERT_TRUE(eventually([&] { return screen().corner(0) == 0x00FF00; }, 60s));
        fs::remove(item / "index.html");
        EXPECT_TRUE(app.logShows("Web page could not be loaded: The page ", 0, 60s));
        EXPECT_NE(app.log().find("index.html does not exist"), std::string::npos);
        screen().screenshot("missing entry");
        EXPECT_EQ(screen().corner(0), 0x00FF00u) << "the page stays as it was, with no \"Not Found\" page";
        EXPECT_EQ(app.quit(), 0);
    }
    webItem(R"HTML(<body style="margin:0;background:#0000ff">
        <script>
            let loads = 0;
            function loaded() { if (++loads === 2) document.body.style.background = '#00ff00'; }
        </script>
        <iframe onload="loaded()" src="file:///etc/hostname" style="width:1px;height:1px;border:0"></iframe>
        <iframe onload="loaded()" src="missing.html" style="width:1px;height:1px;border:0"></iframe>
    </body>)HTML");
    VorlithProcess app(session, {}, program());
    EXPECT_TRUE(eventually([&] { return screen().corner(0) == 0x00FF00; }, 60s))
        << "the page shows " << std::hex << screen().corner(0);
    EXPECT_EQ(app.log().find("Web page could not be loaded"), std::string::npos) << app.log();
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace vorlith::integration
