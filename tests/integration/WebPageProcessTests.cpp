// Starts the Vorlith executable with a web wallpaper chosen for the screen and reads what the
// screen shows and what the program logs.
#include "platform/x11/XvfbTestSupport.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vorlith {
// Named, not anonymous: the integration tests compile in one batch with helpers of the same
// names.
namespace webpages {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The application with its own data folder, its log (standard error: the test machine has no
// journal) written to a file the test reads.
class LoggedApp {
public:
    LoggedApp(const fs::path& dataHome, const fs::path& log) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text(*entry);
            if (!text.starts_with("XDG_DATA_HOME=")) environment.emplace_back(text);
        }
        environment.push_back("XDG_DATA_HOME=" + dataHome.string());
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(VORLITH_APP_EXECUTABLE), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, VORLITH_APP_EXECUTABLE, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~LoggedApp() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int quit() {
        kill(pid_, SIGTERM);
        int status = 0;
        if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned long centrePixel(Display* display) {
    const int screen = DefaultScreen(display);
    XImage* image = XGetImage(display, RootWindow(display, screen), DisplayWidth(display, screen) / 2,
                              DisplayHeight(display, screen) / 2, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

std::string displayKey(Display* display) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (!monitors) return {};
    std::string key;
    if (count > 0 && monitors[0].noutput > 0) key = "display-" + std::to_string(monitors[0].outputs[0]);
    XRRFreeMonitors(monitors);
    return key;
}

class WebPageProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        VORLITH_REQUIRE_XVFB();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        key = displayKey(display);
        ASSERT_FALSE(key.empty());
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    // One web item, chosen for the screen, whose folder the test fills.
    fs::path webItem() {
        const fs::path root = dataHome / "Vorlith";
        const fs::path item = root / "Wallpapers" / itemID;
        fs::create_directories(item);
        const nlohmann::json library = nlohmann::json::array({{
            {"addedAt", "2025-01-01T00:00:00Z"},
            {"entryPath", "index.html"},
            {"hasThumbnail", false},
            {"id", itemID},
            {"kind", "web"},
            {"name", "Page"},
            {"webSource", "folder"},
        }});
        std::ofstream(root / "library.json") << library.dump(2);
        std::ofstream(root / "settings.json")
            << nlohmann::json{{"displays", {{key, {{"wallpaperID", itemID}}}}}}.dump(2);
        return item;
    }

    static constexpr const char* itemID = "3C0F5B1E-9D2A-4E67-8B41-7F2A6C9D0E15";
    testing::TemporaryFolder dataHome;
    testing::TemporaryFolder configHome;
    testing::ScopedEnvironment config{"XDG_CONFIG_HOME", configHome.path().c_str()};
    Display* display = nullptr;
    std::string key;
};

// Frames the item refuses (a missing file, a link out of the item) still end their load, so
// a page that waits for its frames goes on: it turns green once all three have loaded.
TEST_F(WebPageProcessTest, APageWhoseFramesAreRefusedStillLoadsThem) {
    const fs::path item = webItem();
    testing::TemporaryFolder outside;
    std::ofstream(outside / "secret.html") << "<body style='background:#ff0000'>secret</body>";
    fs::create_symlink(outside / "secret.html", item / "out.html");
    std::ofstream(item / "page.html") << "<p>page</p>";
    std::ofstream(item / "index.html") << R"HTML(<body style="margin:0;background:#0000ff">
        <script>
            let loads = 0;
            function loaded() { if (++loads === 3) document.body.style.background = '#00ff00'; }
        </script>
        <iframe onload="loaded()" src="page.html" style="width:1px;height:1px;border:0"></iframe>
        <iframe onload="loaded()" src="missing.html" style="width:1px;height:1px;border:0"></iframe>
        <iframe onload="loaded()" src="out.html" style="width:1px;height:1px;border:0"></iframe>
    </body>)HTML";
    LoggedApp app(dataHome.path(), dataHome / "log.txt");
    EXPECT_TRUE(eventually([&] { return centrePixel(display) == 0x00FF00; }))
        << "the page shows " << std::hex << centrePixel(display) << "\n"
        << readText(dataHome / "log.txt");
    EXPECT_EQ(app.quit(), 0);
}

// An entry that is a link out of its item is never shown; the log says why: the library
// drops such an item when it loads, and a page whose entry turns into such a link later is
// refused by the web view.
TEST_F(WebPageProcessTest, AnEntryLinkedOutOfItsItemIsNotShown) {
    const fs::path item = webItem();
    testing::TemporaryFolder outside;
    std::ofstream(outside / "secret.html") << "<body style='background:#ff0000'>secret</body>";
    fs::create_symlink(outside / "secret.html", item / "index.html");
    LoggedApp app(dataHome.path(), dataHome / "log.txt");
    EXPECT_TRUE(eventually([&] {
        const auto log = readText(dataHome / "log.txt");
        return log.find("leads outside its folder") != std::string::npos ||
               log.find("lies outside the folder it may read") != std::string::npos;
    })) << readText(dataHome / "log.txt");
    EXPECT_NE(centrePixel(display), 0xFF0000u);
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace webpages
}  // namespace vorlith
