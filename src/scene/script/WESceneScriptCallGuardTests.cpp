// The guard of a process that can end itself, with a real script host: the promise jobs a
// call queued run after it has returned, each under a time limit of the engine's own started
// afresh, so only the guard bounds them. Here its handler records instead of ending the
// process, and the jobs are many but finite, so the test sees both the report and that the
// engine let the jobs run on rather than stopping some of them by chance.

#include "scene/script/WESceneScriptCallGuard.h"
#include "scene/script/WESceneScriptHost.h"
#include "scene/script/WESceneScriptHostTestSupport.h"
#include "scene/script/WESceneScriptSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <string>

namespace vorlith {
namespace {

using namespace testing::scripts;

// What the guard reported: its reason, and how much CPU the scripts' thread had used by then.
struct GuardReport {
    std::mutex mutex;
    clockid_t scriptsClock{};
    std::optional<std::string> reason;
    double scriptsCpuSeconds = 0;
};

GuardReport& guardReport() {
    static GuardReport made;
    return made;
}

double threadCpuSecondsOn(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Installs the recording guard once for this program; the scripts run on the calling thread.
void guardTheScriptsThread() {
    GuardReport& r = guardReport();
    {
        std::lock_guard lock(r.mutex);
        pthread_getcpuclockid(pthread_self(), &r.scriptsClock);
    }
    WESceneScriptCallGuard::install([](const std::string& reason) {
        GuardReport& r = guardReport();
        std::lock_guard lock(r.mutex);
        r.reason = reason;
        r.scriptsCpuSeconds = threadCpuSecondsOn(r.scriptsClock);
    });
}

std::optional<std::string> guardReported() {
    std::lock_guard lock(guardReport().mutex);
    return guardReport().reason;
}

// A binding on slot 3 whose first update starts `count` awaits, each counted; every update
// returns the count so far.
std::string awaitingScript(long count) {
    return "let started = false, done = 0;\n"
           "export function update() {\n"
           "  if (!started) { started = true; (async () => { for (let i = 0; i < " +
           std::to_string(count) +
           "; i++) { await 0; done++; } })(); }\n"
           "  return done;\n"
           "}\n";
}

// Promises that end within the call's budget run to their end, and nothing is reported; the
// CPU they took tells the next test how many make a second.
double cpuSecondsPerAwait() {
    constexpr long count = 2000;
    testing::scripts::ScriptScene scene;
    scene.bind(0, 3, awaitingScript(count));
    Host& host = scene.start();
    scene.take();
    const double before = WESceneScriptSupport::threadCpuSeconds();
    scene.tick(0.1);
    const double took = WESceneScriptSupport::threadCpuSeconds() - before;
    EXPECT_EQ(describe(scene.tick(0.2)), std::vector<std::string>{"slot 3 = 2000 0 0 0"});
    EXPECT_TRUE(host.notes.empty()) << host.notes.front();
    EXPECT_FALSE(guardReported()) << *guardReported();
    return took / count;
}

TEST(WESceneScriptCallGuard, PromiseJobsPastTheBudgetAreReportedOnceWithinItAndAQuarterSecondOfCPU) {
    guardTheScriptsThread();
    const double perAwait = cpuSecondsPerAwait();
    ASSERT_FALSE(guardReported());

    // A second or more of awaits (the tick around the few it was measured with makes an await
    // look dearer than it is), with time to spare for the guard.
    const long count = std::lround(3.0 / std::max(perAwait, 1e-7));
    testing::scripts::ScriptScene scene;
    scene.bind(0, 3, awaitingScript(count));
    Host& host = scene.start();
    scene.take();
    const double before = threadCpuSecondsOn(guardReport().scriptsClock);
    scene.tick(0.1);
    const double took = threadCpuSecondsOn(guardReport().scriptsClock) - before;
    ASSERT_GT(took, 0.6) << "the awaits took too little CPU to show the guard";

    const std::optional<std::string> reason = guardReported();
    ASSERT_TRUE(reason) << "the guard reported nothing after " << took << " s of CPU";
    EXPECT_EQ(*reason, "a scene script ran on past its 50 ms of CPU and could not be stopped");
    const double at = [] {
        std::lock_guard lock(guardReport().mutex);
        return guardReport().scriptsCpuSeconds;
    }() - before;
    // The budget and the margin, and the guard's look every 10 ms on a busy machine.
    EXPECT_GT(at, 0.05 + 0.25);
    EXPECT_LT(at, 0.05 + 0.25 + 0.15);
    ::testing::Test::RecordProperty("ReportedAfterCpuSeconds", std::to_string(at));

    // The engine stopped none of the jobs: where a guard can end what runs on, it leaves the
    // jobs to it rather than stop one now and then.
    EXPECT_EQ(describe(scene.tick(0.2)), std::vector<std::string>{"slot 3 = " + std::to_string(count) + " 0 0 0"});
    EXPECT_TRUE(host.notes.empty()) << host.notes.front();
    EXPECT_FALSE(host.isOff);
}

}  // namespace
}  // namespace vorlith
