// How long Vorlith takes to find its displays and show their wallpapers under KWin on
// Wayland, started the way a person starts it in KDE Plasma: from its installed menu entry,
// which opens KWin's window list (org_kde_plasma_window_management) to it. For each new
// Wayland connection of such a program KWin reads the whole of its executable and of the file
// its entry names, on its main thread, holding every client meanwhile; so the start opens as
// few connections as it can, and this measures what that start costs.
//
// One headless KWin (two 640 × 480 outputs, OpenGL on the software rasteriser), a private
// session bus and a temporary home with the menu entries and a data folder whose library
// holds a red still chosen for Virtual-0 and a blue one for Virtual-1. Each start runs as the
// person (the unprivileged test user when the benchmark runs as root) and is measured from its
// spawn:
//   - from its menu entry: the optimised program at the path the entry's Exec names;
//   - plain: the same program copied to a folder no entry names (beside links to everything
//     else beside it), which KWin shows no restricted interface to: what the entry costs;
//   - the reference: a bare GTK window painted red, from an entry with the same interfaces
//     line, to its first frame on an output: the least any GTK program pays under that KWin.
// For Vorlith: to its log's "Displays found" line naming both outputs, and to the first
// output showing its still (KWin's screenshots), and to every output showing its own. The
// starts take turns, after one round that is not counted (KWin's and the caches' first use);
// the figures are the median and the maximum of each. Target: from the menu entry, displays
// and picture well under 2 s.
#include "app/desktop/ScreenIdentity.h"
#include "platform/wayland/WaylandMonitorSource.h"
#include "testing/HeadlessKWin.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vorlith::testing::HeadlessKWin;
using vorlith::testing::KWinPicture;

constexpr int outputWidth = 640, outputHeight = 480;
constexpr std::uint32_t red = 0xFF0000, blue = 0x0000FF;
constexpr const char* redID = "6B2F3C10-5D4E-4A7B-9C8D-0E1F2A3B4C01";
constexpr const char* blueID = "6B2F3C10-5D4E-4A7B-9C8D-0E1F2A3B4C02";
// Every wait of a start is bounded by this, from its spawn: a start held by KWin's checks took
// 20 to 33 s, which this still shows as a figure.
constexpr auto startLimit = 45s;
constexpr auto quitLimit = 20s;
// Between pictures: often enough to see a frame soon after it came, rarely enough that
// KWin's drawing of the pictures does not hold the start being measured.
constexpr auto pictureInterval = 10ms;
// A picture KWin has not given by then is given up and asked for again.
constexpr auto pictureLimit = 10s;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool near(std::optional<std::uint32_t> shown, std::uint32_t colour) {
    if (!shown) return false;
    for (int shift : {0, 8, 16}) {
        const int difference = static_cast<int>((*shown >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF);
        if (difference > 6 || difference < -6) return false;
    }
    return true;
}

std::string readText(const fs::path& file) {
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The menu entry as the installer writes it for the program at `program`.
std::string installedMenuEntry(const std::string& program) {
    std::string entry = readText(fs::path(VORLITH_SOURCE_DIR) / "resources" / "vorlith.desktop");
    for (const std::string key : {"\nExec=", "\nTryExec="}) {
        const auto at = entry.find(key + "Vorlith\n");
        if (at != std::string::npos) entry.replace(at, key.size() + 7, key + program);
    }
    return entry;
}

// The reference's entry asks for what Vorlith's asks for, so that KWin treats it alike.
std::string bareWindowMenuEntry(const std::string& program) {
    return "[Desktop Entry]\nType=Application\nName=Bare GTK window\nExec=" + program + "\nTryExec=" + program +
           "\nTerminal=false\nX-KDE-Wayland-Interfaces=org_kde_plasma_window_management\n";
}

bool writeStill(const fs::path& file, std::uint32_t colour) {
    constexpr int size = 64;
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < size * size; ++i)
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                                     static_cast<std::uint8_t>(colour), 0xFF});
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = size;
    image.height = size;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), size * 4, nullptr) != 0;
}

// The settings ids the application gives KWin's outputs, by output name, as it derives them
// on Wayland.
std::map<std::string, std::string> displayIDs(const HeadlessKWin& kwin) {
    const char* before = std::getenv("WAYLAND_DISPLAY");
    const std::string kept = before ? before : "";
    setenv("WAYLAND_DISPLAY", kwin.socket().c_str(), 1);
    std::map<std::string, std::string> ids;
    {
        vorlith::platform::WaylandMonitorSource source;
        for (const auto& display : vorlith::ScreenIdentity::currentDisplays(source)) ids[display.name] = display.id;
    }
    if (before)
        setenv("WAYLAND_DISPLAY", kept.c_str(), 1);
    else
        unsetenv("WAYLAND_DISPLAY");
    return ids;
}

// A library of two stills, red chosen for the first output and blue for the second, as the
// library and settings stores write them.
bool prepareDataFolder(const fs::path& root, const std::string& firstID, const std::string& secondID) {
    std::string library = "[";
    for (const auto& [id, name, colour] : {std::tuple{redID, "Red", red}, std::tuple{blueID, "Blue", blue}}) {
        fs::create_directories(root / "Wallpapers" / id);
        if (!writeStill(root / "Wallpapers" / id / "picture.png", colour)) return false;
        if (library.size() > 1) library += ",";
        library +=
            std::string(R"({"addedAt":"2025-01-01T00:00:00Z","entryPath":"picture.png","hasThumbnail":false,"id":")") +
            id + R"(","kind":"image","name":")" + name + R"("})";
    }
    std::ofstream(root / "library.json") << library << "]";
    std::ofstream(root / "settings.json") << R"({"displays":{")" << firstID << R"(":{"wallpaperID":")" << redID
                                          << R"("},")" << secondID << R"(":{"wallpaperID":")" << blueID << R"("}}})";
    return true;
}

// A folder with links to everything beside the program and a copy of the program itself,
// which finds what it loads and starts beside the file it runs from: the same program at a
// path no menu entry names.
fs::path plainCopy(const fs::path& program, const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(program.parent_path())) {
        if (entry.path() == program) continue;
        std::error_code error;
        fs::create_symlink(entry.path(), folder / entry.path().filename(), error);
    }
    fs::copy_file(program, folder / program.filename(), fs::copy_options::overwrite_existing);
    return folder / program.filename();
}

// A program of the person's, started now in KWin's session, what it prints read as it comes
// and each line stamped with the milliseconds since its spawn (kept in `log` too). Ended
// (SIGTERM, then its whole group killed) when it goes.
class TimedProgram {
public:
    TimedProgram(const HeadlessKWin& kwin, const std::string& program, const std::map<std::string, std::string>& extra,
                 fs::path log)
        : log_(std::move(log)) {
        std::map<std::string, std::string> environment = kwin.environment();
        for (const auto& [name, value] : extra) environment[name] = value;
        std::vector<std::string> entries;
        for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> arguments = kwin.asUser({program});
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A group of its own, so that whatever it starts ends with it.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        start_ = Clock::now();
        if (posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        output_ = ends[0];
        reader_ = std::thread([this] { read(); });
    }

    ~TimedProgram() { stop(); }
    TimedProgram(const TimedProgram&) = delete;
    TimedProgram& operator=(const TimedProgram&) = delete;

    bool started() const { return pid_ > 0; }
    Clock::time_point startedAt() const { return start_; }

    // The milliseconds from the spawn to the first line `matches`, waiting until `deadline`;
    // none when no such line came by then or the program ended before.
    std::optional<double> lineTime(const std::function<bool(const std::string&)>& matches, Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        std::size_t seen = 0;
        while (true) {
            for (; seen < lines_.size(); ++seen)
                if (matches(lines_[seen].second)) return lines_[seen].first;
            if (ended_) return std::nullopt;
            if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && seen == lines_.size())
                return std::nullopt;
        }
    }

    // The text after `prefix` on the first line that holds it; empty when none does yet.
    std::string lineAfter(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        for (const auto& [at, line] : lines_)
            if (const auto found = line.find(prefix); found != std::string::npos)
                return line.substr(found + prefix.size());
        return {};
    }

    // Every line with its time, as a timeline to read.
    std::string timeline() {
        std::lock_guard lock(mutex_);
        std::string text;
        char stamp[32];
        for (const auto& [at, line] : lines_) {
            std::snprintf(stamp, sizeof stamp, "%8.1f ms  ", at);
            text += stamp + line + "\n";
        }
        return text;
    }

    // Asks it to quit and waits a bounded time; its exit status, -1 when it had to be killed.
    int stop() {
        int status = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            status = vorlith::testing::waitForProcess(pid_, quitLimit);
            // What it started and left behind.
            ::kill(-pid_, SIGKILL);
            pid_ = -1;
        }
        stopping_ = true;
        if (reader_.joinable()) {
            reader_.join();
            ::close(output_);
            std::ofstream(log_) << timeline();
        }
        return status;
    }

private:
    void read() {
        std::string pending;
        char buffer[4096];
        while (true) {
            pollfd readable{output_, POLLIN, 0};
            const int ready = ::poll(&readable, 1, 100);
            // Once stopped, a child that kept the pipe open is not waited for.
            if (ready == 0 && stopping_) break;
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
            if (ready < 0) break;
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            const double at = millisecondsSince(start_);
            pending.append(buffer, static_cast<std::size_t>(got));
            std::lock_guard lock(mutex_);
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                lines_.emplace_back(at, pending.substr(0, end));
            arrived_.notify_all();
        }
        std::lock_guard lock(mutex_);
        if (!pending.empty()) lines_.emplace_back(millisecondsSince(start_), pending);
        ended_ = true;
        arrived_.notify_all();
    }

    fs::path log_;
    pid_t pid_ = -1;
    int output_ = -1;
    Clock::time_point start_;
    std::thread reader_;
    std::atomic<bool> stopping_ = false;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::pair<double, std::string>> lines_;
    bool ended_ = false;
};

// How long KWin takes to give a picture, summed over the benchmark: the resolution of the
// figures measured from pictures.
struct PictureCost {
    double totalMs = 0;
    int count = 0;
};

// Takes pictures until `shown` holds for one or `deadline` passes; the milliseconds from
// `start` to the return of the first picture for which it held.
std::optional<double> pictureTime(const HeadlessKWin& kwin, Clock::time_point start, Clock::time_point deadline,
                                  const std::function<bool(const KWinPicture&)>& shown, PictureCost& cost) {
    while (Clock::now() < deadline) {
        const auto asked = Clock::now();
        const auto picture = kwin.capture({}, pictureLimit);
        cost.totalMs += millisecondsSince(asked);
        ++cost.count;
        if (picture && shown(*picture)) return millisecondsSince(start);
        std::this_thread::sleep_for(pictureInterval);
    }
    return std::nullopt;
}

// Waits, a bounded time, until the ended program's colours have left the screen, so that the
// next start is measured from an empty one.
void waitUntilCleared(const HeadlessKWin& kwin, const std::function<bool(const KWinPicture&)>& stillShown) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        const auto picture = kwin.capture({}, pictureLimit);
        if (picture && !stillShown(*picture)) return;
        std::this_thread::sleep_for(50ms);
    }
}

struct Start {
    // Empty when the limit passed first.
    std::optional<double> displaysMs, pictureMs, everyPictureMs;
    std::string windowList;
    std::string timeline;
};

bool firstOutputShowsItsStill(const KWinPicture& picture) { return near(picture.at(4, 4), red); }
bool everyOutputShowsItsStill(const KWinPicture& picture) {
    return firstOutputShowsItsStill(picture) && near(picture.at(outputWidth + 4, 4), blue);
}
bool anyOutputShowsVorlithsStills(const KWinPicture& picture) {
    return near(picture.at(4, 4), red) || near(picture.at(outputWidth + 4, 4), blue);
}

// The bare window lands where KWin places it: on either output, whose centre it covers.
bool bareWindowShown(const KWinPicture& picture) {
    return near(picture.at(outputWidth / 2, outputHeight / 2), red) ||
           near(picture.at(outputWidth + outputWidth / 2, outputHeight / 2), red);
}

std::map<std::string, std::string> personsSession(const HeadlessKWin& kwin) {
    return {
        {"XDG_SESSION_TYPE", "wayland"},
        {"NO_AT_BRIDGE", "1"},
        // No system services nor sound server here: a start fails to reach them at once.
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (kwin.folder() / "no-system-bus").string()},
        {"PULSE_SERVER", "unix:" + (kwin.folder() / "no-sound-server").string()},
    };
}

Start startVorlith(const HeadlessKWin& kwin, const fs::path& program, const fs::path& log, PictureCost& cost) {
    Start start;
    TimedProgram app(kwin, program.string(), personsSession(kwin), log);
    if (!app.started()) return start;
    const auto deadline = app.startedAt() + startLimit;
    // The line that lists the displays, once it names both outputs.
    start.displaysMs = app.lineTime(
        [](const std::string& line) {
            return line.find("Displays found: ") != std::string::npos &&
                   line.find('"' + HeadlessKWin::outputName(0) + '"') != std::string::npos &&
                   line.find('"' + HeadlessKWin::outputName(1) + '"') != std::string::npos;
        },
        deadline);
    // No still can show before its display is known: pictures are taken from then on, so
    // that KWin's drawing of them does not hold the start before it.
    if (start.displaysMs) {
        start.pictureMs = pictureTime(kwin, app.startedAt(), deadline, firstOutputShowsItsStill, cost);
        if (start.pictureMs)
            start.everyPictureMs = pictureTime(kwin, app.startedAt(), deadline, everyOutputShowsItsStill, cost);
    }
    start.windowList = app.lineAfter("Window list: ");
    app.stop();
    start.timeline = app.timeline();
    waitUntilCleared(kwin, anyOutputShowsVorlithsStills);
    return start;
}

Start startBareWindow(const HeadlessKWin& kwin, const fs::path& log, PictureCost& cost) {
    Start start;
    TimedProgram window(kwin, BARE_GTK_WINDOW, personsSession(kwin), log);
    if (!window.started()) return start;
    start.pictureMs = pictureTime(kwin, window.startedAt(), window.startedAt() + startLimit, bareWindowShown, cost);
    window.stop();
    waitUntilCleared(kwin, bareWindowShown);
    return start;
}

struct Summary {
    double medianMs = 0;
    double maxMs = 0;
    // Starts that reached the limit: counted at the limit, so the figures are at least those.
    int missed = 0;
};

Summary summarise(const std::vector<Start>& starts, std::optional<double> Start::*figure) {
    std::vector<double> values;
    Summary summary;
    for (const Start& start : starts) {
        if (!(start.*figure)) ++summary.missed;
        values.push_back((start.*figure).value_or(std::chrono::duration<double, std::milli>(startLimit).count()));
    }
    if (values.empty()) return summary;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    summary.medianMs = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    summary.maxMs = values.back();
    return summary;
}

std::string figureText(std::optional<double> milliseconds) {
    if (!milliseconds) return "    >limit";
    char text[32];
    std::snprintf(text, sizeof text, "%10.0f", *milliseconds);
    return text;
}

void vorlithStartUnderKWin(benchmark::State& state) {
    const int starts = static_cast<int>(state.range(0));
    if (const auto reason = HeadlessKWin::unavailableReason()) {
        state.SkipWithError(("no headless KWin: " + *reason).c_str());
        return;
    }
    const fs::path program = VORLITH_APP_EXECUTABLE;
    HeadlessKWin kwin(
        {.outputCount = 2,
         .outputSize = {outputWidth, outputHeight},
         .menuEntries = {{"vorlith.desktop", installedMenuEntry(program.string())},
                         {"vorlith-bench-bare-gtk-window.desktop", bareWindowMenuEntry(BARE_GTK_WINDOW)}}});
    if (!kwin.isRunning()) {
        state.SkipWithError(("KWin did not start: " + kwin.log()).c_str());
        return;
    }
    if (kwin.run({"test", "-x", program.string()}) != 0) {
        state.SkipWithError("the test user cannot run the program (a folder above it is closed)");
        return;
    }
    const auto ids = displayIDs(kwin);
    if (!ids.contains(HeadlessKWin::outputName(0)) || !ids.contains(HeadlessKWin::outputName(1))) {
        state.SkipWithError("KWin's outputs could not be read");
        return;
    }
    if (!prepareDataFolder(kwin.folder() / ".local/share/Vorlith", ids.at(HeadlessKWin::outputName(0)),
                           ids.at(HeadlessKWin::outputName(1)))) {
        state.SkipWithError("the stills could not be written");
        return;
    }
    const fs::path plain = plainCopy(program, kwin.folder() / "plain");
    kwin.giveToUser(kwin.folder());

    std::vector<Start> fromEntry, plainStarts, bare;
    PictureCost cost;
    const fs::path logs = kwin.folder();
    for (auto _ : state) {
        // KWin's and the caches' first use: not counted.
        const Start warmEntry = startVorlith(kwin, program, logs / "entry-warm-up.log", cost);
        const Start warmPlain = startVorlith(kwin, plain, logs / "plain-warm-up.log", cost);
        startBareWindow(kwin, logs / "bare-warm-up.log", cost);
        if (warmEntry.windowList.find("KWin's") == std::string::npos) {
            std::fprintf(stderr, "%s", warmEntry.timeline.c_str());
            state.SkipWithError(
                ("the menu entry did not open KWin's window list to it; its window list: " + warmEntry.windowList)
                    .c_str());
            return;
        }
        if (warmPlain.windowList.find("KWin's") != std::string::npos) {
            state.SkipWithError("KWin opened its window list to the plain start too: it is no plain start");
            return;
        }
        for (int round = 0; round < starts; ++round) {
            const std::string number = std::to_string(round + 1);
            fromEntry.push_back(startVorlith(kwin, program, logs / ("entry-" + number + ".log"), cost));
            plainStarts.push_back(startVorlith(kwin, plain, logs / ("plain-" + number + ".log"), cost));
            bare.push_back(startBareWindow(kwin, logs / ("bare-" + number + ".log"), cost));
        }
    }

    std::printf("\n%-8s %-12s %10s %10s %10s\n", "start", "program", "displays", "picture", "every");
    for (int round = 0; round < starts; ++round) {
        const auto row = [&](const char* name, const Start& start) {
            std::printf("%-8d %-12s %s %s %s\n", round + 1, name, figureText(start.displaysMs).c_str(),
                        figureText(start.pictureMs).c_str(), figureText(start.everyPictureMs).c_str());
        };
        row("menu entry", fromEntry[static_cast<std::size_t>(round)]);
        row("plain", plainStarts[static_cast<std::size_t>(round)]);
        std::printf("%-8d %-12s %10s %s\n", round + 1, "bare GTK", "",
                    figureText(bare[static_cast<std::size_t>(round)].pictureMs).c_str());
    }
    // Where the slowest start from the menu entry spent its time.
    const auto slowest = std::max_element(fromEntry.begin(), fromEntry.end(), [](const Start& a, const Start& b) {
        return a.displaysMs.value_or(1e12) < b.displaysMs.value_or(1e12);
    });
    if (slowest != fromEntry.end())
        std::printf("\nThe slowest start from the menu entry, its log by milliseconds since its spawn:\n%s\n",
                    slowest->timeline.c_str());

    const Summary entryDisplays = summarise(fromEntry, &Start::displaysMs);
    const Summary entryPicture = summarise(fromEntry, &Start::pictureMs);
    const Summary entryEvery = summarise(fromEntry, &Start::everyPictureMs);
    const Summary plainDisplays = summarise(plainStarts, &Start::displaysMs);
    const Summary plainPicture = summarise(plainStarts, &Start::pictureMs);
    const Summary bareWindow = summarise(bare, &Start::pictureMs);
    state.counters["entry_displays_median_ms"] = entryDisplays.medianMs;
    state.counters["entry_displays_max_ms"] = entryDisplays.maxMs;
    state.counters["entry_picture_median_ms"] = entryPicture.medianMs;
    state.counters["entry_picture_max_ms"] = entryPicture.maxMs;
    state.counters["entry_every_picture_median_ms"] = entryEvery.medianMs;
    state.counters["plain_displays_median_ms"] = plainDisplays.medianMs;
    state.counters["plain_displays_max_ms"] = plainDisplays.maxMs;
    state.counters["plain_picture_median_ms"] = plainPicture.medianMs;
    state.counters["plain_picture_max_ms"] = plainPicture.maxMs;
    state.counters["bare_gtk_median_ms"] = bareWindow.medianMs;
    state.counters["bare_gtk_max_ms"] = bareWindow.maxMs;
    // What the entry's checks add to the start.
    state.counters["entry_minus_plain_picture_ms"] = entryPicture.medianMs - plainPicture.medianMs;
    state.counters["ratio"] = bareWindow.medianMs > 0 ? entryPicture.medianMs / bareWindow.medianMs : 0;
    state.counters["plain_ratio"] = bareWindow.medianMs > 0 ? plainPicture.medianMs / bareWindow.medianMs : 0;
    state.counters["picture_cost_ms"] = cost.count > 0 ? cost.totalMs / cost.count : 0;
    state.counters["missed"] =
        entryDisplays.missed + entryPicture.missed + plainDisplays.missed + plainPicture.missed + bareWindow.missed;
}

BENCHMARK(vorlithStartUnderKWin)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
