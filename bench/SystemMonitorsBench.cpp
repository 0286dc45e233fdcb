// The system monitors' two costs.
//
// Coverage: both coverage sets for 200 windows over 3 displays, the work of one poll of
// the full-screen monitor once the window list is read (the aim is well under 1 ms). Its
// reference is copying the same 200 window records, the least any pass over them costs:
// `coverage/copy` is the ratio.
//
// Idle wake-ups: the real monitors (window list on DISPLAY, the machine's buses and
// kernel files) started as the application starts them, with window polling on and an
// idle limit of 15 minutes, and nothing changing, for 60 seconds
// (VORLITH_BENCH_IDLE_SECONDS). Wake-ups are the process's voluntary context switches,
// summed over its threads from /proc. The reference is the same main loop with no monitor, in the
// same run; the aim is at most one wake-up per 2-second poll above it (30 a minute).
// Run under xvfb-run for a server; without DISPLAY the window list is empty but still polled.
#include "app/system/LinuxSystemMonitor.h"
#include "core/pause/CoverageDetector.h"
#include "platform/runtime/MainLoop.h"

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

using namespace vorlith;
using namespace std::chrono_literals;

std::vector<WindowSnapshot> twoHundredWindows() {
    std::mt19937 random(27);
    std::uniform_real_distribution<double> position(-100, 5000);
    std::uniform_real_distribution<double> size(50, 2600);
    std::vector<WindowSnapshot> windows;
    for (int i = 0; i < 200; ++i) {
        WindowSnapshot window;
        window.ownerPID = 1000 + i % 40;
        window.ownerName = "Application " + std::to_string(i % 40);
        window.layer = i % 10 == 0 ? 25 : 0;
        window.bounds = Rect{position(random), position(random) / 4, size(random), size(random) / 2};
        windows.push_back(window);
    }
    // The last one covers the middle display, so that no display is decided early.
    windows.back().bounds = Rect{1920, 0, 2560, 1440};
    return windows;
}

const CoverageDetector::DisplayRects kThreeDisplays{
    {"A", {0, 0, 1920, 1080}}, {"B", {1920, 0, 2560, 1440}}, {"C", {4480, 0, 1920, 1080}}};

void coverage(benchmark::State& state) {
    const auto windows = twoHundredWindows();
    for (auto _ : state) {
        auto covered = CoverageDetector::coveredDisplays(windows, kThreeDisplays, 1, 1010);
        auto maximized = CoverageDetector::maximizedDisplays(windows, kThreeDisplays, 1, 24);
        benchmark::DoNotOptimize(covered);
        benchmark::DoNotOptimize(maximized);
    }
}
BENCHMARK(coverage)->Unit(benchmark::kMicrosecond);

void copyOfTheWindows(benchmark::State& state) {
    const auto windows = twoHundredWindows();
    for (auto _ : state) {
        auto copy = windows;
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(copyOfTheWindows)->Unit(benchmark::kMicrosecond);

// Our own timing of both, side by side, for the ratio.
void coverageOverCopy(benchmark::State& state) {
    const auto windows = twoHundredWindows();
    constexpr int rounds = 20000;
    auto time = [&](auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) work();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / rounds;
    };
    double ours = 0, reference = 0;
    for (auto _ : state) {
        ours = time([&] {
            auto covered = CoverageDetector::coveredDisplays(windows, kThreeDisplays, 1, 1010);
            auto maximized = CoverageDetector::maximizedDisplays(windows, kThreeDisplays, 1, 24);
            benchmark::DoNotOptimize(covered);
            benchmark::DoNotOptimize(maximized);
        });
        reference = time([&] {
            auto copy = windows;
            benchmark::DoNotOptimize(copy.data());
        });
    }
    state.counters["coverage_us"] = ours;
    state.counters["copy_us"] = reference;
    state.counters["coverage/copy"] = ours / reference;
}
BENCHMARK(coverageOverCopy)->Iterations(1)->Unit(benchmark::kMillisecond);

// Voluntary context switches of every thread of this process so far.
long contextSwitches() {
    long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // A thread that sleeps and is woken switches voluntarily; preemptions by a busy
            // machine are counted apart by the kernel and are no wake-ups.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
    }
    closedir(tasks);
    return total;
}

platform::Duration idleSpan() {
    const char* text = std::getenv("VORLITH_BENCH_IDLE_SECONDS");
    const long seconds = text ? std::strtol(text, nullptr, 10) : 60;
    return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

// Runs `loop` for `span` and counts the wake-ups of the whole process meanwhile.
long wakeUpsOver(platform::MainLoop& loop, platform::Duration span) {
    const long before = contextSwitches();
    auto stop = loop.after(span, [&] { loop.quit(); });
    loop.run();
    return contextSwitches() - before;
}

void idleWakeUps(benchmark::State& state) {
    const platform::Duration span = idleSpan();
    const double minutes = std::chrono::duration<double>(span).count() / 60;
    long reference = 0, monitors = 0;
    for (auto _ : state) {
        platform::MainLoop loop;
        reference = wakeUpsOver(loop, span);
        auto monitor = makeLinuxSystemMonitor(loop);
        monitor->start();
        monitor->fullscreen().updateDisplays({});
        monitor->fullscreen().setPollingEnabled(true);
        monitor->idle().setLimit(15 * 60.0);
        monitors = wakeUpsOver(loop, span);
    }
    state.counters["empty_loop_per_min"] = static_cast<double>(reference) / minutes;
    state.counters["monitors_per_min"] = static_cast<double>(monitors) / minutes;
    state.counters["added_per_min"] = static_cast<double>(monitors - reference) / minutes;
    // The 2-second poll allows 30 a minute.
    state.counters["added/poll_rate"] = static_cast<double>(monitors - reference) / minutes / 30.0;
}
BENCHMARK(idleWakeUps)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
