/*
 * Exercises the run record in three layers: its JSON form, the single decisions (is a process
 * there, was it a death, which crash dates count, when safe mode ends), and whole sequences of
 * runs. The sequences pass each record through a real file on a fake clock, so a launch learns
 * about the run before it from the disk alone. Most dates are offsets from one fixed instant,
 * which keeps the window arithmetic readable.
 */
#include "lockscreen/WallpaperExtensionState.h"

#include "platform/files/AtomicFile.h"
#include "platform/json/Json.h"
#include "testing/FakeClock.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using ::testing::HasSubstr;
using testing::ManualLoop;
using testing::TemporaryFolder;
using State = WallpaperExtensionState;

// 10:00:00 UTC on a whole second, so it survives being stored without loss.
const Date t = std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + 10h;

// The span borrows the characters, so the text must outlive its use. A temporary passed within one
// call expression lives long enough for `decode`.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The probe is consulted only for a record that names an agent. Without one, a run left `running`
// counts as a death even with this probe.
bool nobodyAlive(std::int32_t) { return false; }

bool everyoneAlive(std::int32_t) { return true; }

// What a run leaves behind when it stops without an orderly exit. No agent is set, so the liveness
// probe plays no part until a test adds one.
State runningRecord(std::optional<std::string> build, Date launchedAt) {
    State state;
    state.build = std::move(build);
    state.launchedAt = launchedAt;
    state.running = true;
    return state;
}

TEST(WallpaperExtensionState, EncodesSortedWithWholeSecondDates) {
    State state;
    state.build = "42";
    state.pid = 1234;
    state.agent = 77;
    state.launchedAt = t + 250ms;  // the fraction is not stored
    state.running = true;
    state.crashes = {t - 100s, t - 200s};
    state.surfaces = 2;
    state.lastError = "a/b";
    state.updatedAt = t + 5s;
    // Keys come out in alphabetical order whatever the order of assignment, and the slash is
    // escaped. The crash dates keep the order of the vector: 10:00:00 less 100 s is 09:58:20, less
    // 200 s is 09:56:40.
    const std::string expected =
        "{\n"
        "  \"agent\" : 77,\n"
        "  \"build\" : \"42\",\n"
        "  \"crashes\" : [\n"
        "    \"2025-03-01T09:58:20Z\",\n"
        "    \"2025-03-01T09:56:40Z\"\n"
        "  ],\n"
        "  \"lastError\" : \"a\\/b\",\n"
        "  \"launchedAt\" : \"2025-03-01T10:00:00Z\",\n"
        "  \"pid\" : 1234,\n"
        "  \"running\" : true,\n"
        "  \"safeMode\" : false,\n"
        "  \"surfaces\" : 2,\n"
        "  \"updatedAt\" : \"2025-03-01T10:00:05Z\"\n"
        "}";
    const auto bytes = state.encode();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);

    // Unset optionals leave no key at all, while the four required keys are written even at their
    // defaults, so that `decode` accepts the result.
    const std::string empty = [] {
        const auto encoded = State().encode();
        return std::string(encoded.begin(), encoded.end());
    }();
    EXPECT_EQ(empty, "{\n  \"crashes\" : [],\n  \"running\" : false,\n  \"safeMode\" : false,\n  \"surfaces\" : 0\n}");

    TemporaryFolder folder;
    // Neither folder exists yet, so this also covers their creation by `write`.
    const auto file = folder / "Vorlith" / "WallpaperExtension" / std::string(State::fileName);
    state.write(file);
    // The file lost the 250 ms, so the original must lose them too before the two can be equal.
    state.launchedAt = t;
    EXPECT_EQ(State::load(file), state);
}

TEST(WallpaperExtensionState, DecodesStrictly) {
    // Holds the members without braces; `with` adds those, which is why every extra text starts
    // with a comma.
    constexpr const char* kRequired = R"("running":true,"crashes":[],"safeMode":false,"surfaces":1)";
    const auto with = [&](std::string extra) { return "{" + std::string(kRequired) + extra + "}"; };
    struct Case {
        const char* name;
        std::string json;
        bool decodes;
    };
    // A null stands for absence in an optional key but fails in a required one. Unknown keys are
    // ignored, so a record with additional fields still loads. 4294967296 is 2 to the power of 32,
    // which must be refused rather than cut down to a pid of 0.
    const Case cases[] = {
        {"required keys only", with(""), true},
        {"optionals null",
         with(R"(,"build":null,"pid":null,"agent":null,"launchedAt":null,"lastError":null,"updatedAt":null)"), true},
        {"unknown keys", with(R"(,"future":[1,{"x":null}])"), true},
        {"offset date", with(R"(,"launchedAt":"2025-03-01T11:00:00+01:00")"), true},
        {"missing surfaces", R"({"running":true,"crashes":[],"safeMode":false})", false},
        {"missing running", R"({"crashes":[],"safeMode":false,"surfaces":0})", false},
        {"missing crashes", R"({"running":true,"safeMode":false,"surfaces":0})", false},
        {"null running", R"({"running":null,"crashes":[],"safeMode":false,"surfaces":0})", false},
        {"null crashes", R"({"running":true,"crashes":null,"safeMode":false,"surfaces":0})", false},
        {"surfaces as text", R"({"running":true,"crashes":[],"safeMode":false,"surfaces":"1"})", false},
        {"crash date not ISO", R"({"running":true,"crashes":["yesterday"],"safeMode":false,"surfaces":0})", false},
        {"crash date as number", R"({"running":true,"crashes":[1700000000],"safeMode":false,"surfaces":0})", false},
        {"fractional seconds", with(R"(,"updatedAt":"2025-03-01T10:00:00.5Z")"), false},
        {"pid as text", with(R"(,"pid":"12")"), false},
        {"pid beyond 32 bits", with(R"(,"pid":4294967296)"), false},
        {"build as number", with(R"(,"build":42)"), false},
        {"top level array", "[]", false},
        {"truncated", R"({"running":true,"crashes":["2025-03-01T10:)", false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        if (entry.decodes) {
            EXPECT_NO_THROW((void)State::decode(bytesOf(entry.json)));
        } else {
            EXPECT_THROW((void)State::decode(bytesOf(entry.json)), platform::JsonError);
        }
    }
    // 11:00 at an offset of one hour is 10:00 UTC, so the offset is applied and not just
    // tolerated.
    EXPECT_EQ(State::decode(bytesOf(with(R"(,"launchedAt":"2025-03-01T11:00:00+01:00")"))).launchedAt, t);
}

TEST(WallpaperExtensionState, UnreadableFilesLoadAsAbsent) {
    TemporaryFolder folder;
    EXPECT_FALSE(State::load(folder / "missing.json"));
    folder.write("no-surfaces.json", R"({"running":true,"crashes":[],"safeMode":false})");
    EXPECT_FALSE(State::load(folder / "no-surfaces.json"));
    // A folder in the file's place cannot be read as a record, and further down it cannot be
    // replaced by one either.
    std::filesystem::create_directories(folder / "folder.json");
    EXPECT_FALSE(State::load(folder / "folder.json"));

    // A plain file where the parent folder should be makes creating that folder fail.
    folder.write("plain", "x");
    EXPECT_THROW(State().write(folder / "plain" / "state.json"), platform::FileError);
    EXPECT_THROW(State().write(folder / "folder.json"), platform::FileError);
}

TEST(WallpaperExtensionState, ProcessExists) {
    // Without the guard for 0 and below, `kill` would take 0 as the caller's own process group and
    // -1 as every process it may signal, and so could report success for something that is no
    // single process.
    EXPECT_FALSE(State::processExists(0));
    EXPECT_FALSE(State::processExists(-1));
    EXPECT_FALSE(State::processExists(std::numeric_limits<std::int32_t>::min()));
    EXPECT_TRUE(State::processExists(static_cast<std::int32_t>(::getpid())));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // `_exit` skips the exit handlers and stream flushing that the child inherited from the test
    // program.
    if (child == 0) ::_exit(0);
    int status = 0;
    // Reaping has to come first: an exited child that nobody has waited for still holds its pid,
    // and signal 0 would still reach it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(State::processExists(child)) << "a reaped child is gone";
}

TEST(WallpaperExtensionState, JudgesDeaths) {
    struct Case {
        const char* name;
        bool running;
        std::optional<std::string> build;
        std::optional<std::int32_t> agent;
        std::optional<std::string> currentBuild;
        bool death;
    };
    const Case cases[] = {
        {"running, same build, no agent", true, "7", std::nullopt, "7", true},
        {"both builds absent", true, std::nullopt, std::nullopt, std::nullopt, true},
        {"orderly exit", false, "7", std::nullopt, "7", false},
        {"another build", true, "6", std::nullopt, "7", false},
        {"build only now known", true, std::nullopt, std::nullopt, "7", false},
        {"agent still alive", true, "7", 500, "7", true},
        {"agent gone", true, "7", 501, "7", false},
    };
    // Just pid 500 is alive, so the last two rows differ in nothing but the fate of their agent.
    const auto probe = [](std::int32_t pid) { return pid == 500; };
    for (const auto& entry : cases) {
        State previous;
        previous.running = entry.running;
        previous.build = entry.build;
        previous.agent = entry.agent;
        EXPECT_EQ(previous.isDeath(entry.currentBuild, probe), entry.death) << entry.name;
    }
}

TEST(WallpaperExtensionState, LaunchingStartsAFreshRecord) {
    const State first = State::launching(std::nullopt, t, "7", 100, nobodyAlive);
    EXPECT_EQ(first.build, "7");
    EXPECT_EQ(first.pid, 100);
    EXPECT_FALSE(first.agent);
    EXPECT_EQ(first.launchedAt, t);
    EXPECT_EQ(first.updatedAt, t);
    EXPECT_TRUE(first.running);
    EXPECT_TRUE(first.crashes.empty());
    EXPECT_FALSE(first.safeMode);
    EXPECT_EQ(first.surfaces, 0);
    EXPECT_FALSE(first.lastError);

    // Another build that died: neither its death nor its history counts.
    State otherBuild = runningRecord("6", t - 10s);
    // Both dates lie within the window and the probe would allow a death, so the differing build
    // alone empties the list.
    otherBuild.crashes = {t - 50s, t - 40s};
    EXPECT_TRUE(State::launching(otherBuild, t, "7", 101, everyoneAlive).crashes.empty());

    // The same build, died without an agent: dated at its launch.
    EXPECT_EQ(State::launching(runningRecord("7", t - 30s), t, "7", 102, everyoneAlive).crashes,
              std::vector<Date>{t - 30s});

    // Its agent is gone: not counted, but earlier dates are kept and filtered.
    State hostGone = runningRecord("7", t - 30s);
    hostGone.agent = 900;
    // The date 700 s back is outside the 600 s window and goes; the one 60 s back stays. The run's
    // own launch at 30 s back is not added, because its agent is gone.
    hostGone.crashes = {t - 700s, t - 60s};
    EXPECT_EQ(State::launching(hostGone, t, "7", 103, nobodyAlive).crashes, std::vector<Date>{t - 60s});

    // An orderly exit: not counted, history filtered.
    State orderly = runningRecord("7", t - 30s);
    orderly.running = false;
    // The window's edge is exclusive: a death exactly 600 s old is dropped, one of 599 s is kept.
    orderly.crashes = {t - 600s, t - 599s};
    EXPECT_EQ(State::launching(orderly, t, "7", 104, nobodyAlive).crashes, std::vector<Date>{t - 599s});

    // A dead run that never recorded its launch is dated now; its last error carries over.
    State undated = runningRecord("7", t);
    undated.launchedAt.reset();
    undated.lastError = "could not open the still";
    const State next = State::launching(undated, t, "7", 105, nobodyAlive);
    EXPECT_EQ(next.crashes, std::vector<Date>{t});
    EXPECT_EQ(next.lastError, "could not open the still");
}

TEST(WallpaperExtensionState, ForgetsCrashesOutsideTheWindow) {
    State state;
    // From 1700 to 2025 is about 325 years, more than the roughly 292 years a signed 64-bit count
    // of nanoseconds can hold. Subtracting the two dates would overflow, so the row checks that
    // they are compared instead.
    state.crashes = {t - 600s,
                     t - 599s - 999ms,
                     t + 1s,
                     t - 1s,
                     t,
                     std::chrono::sys_days(std::chrono::year(1700) / 1 / 1),
                     std::chrono::sys_days(std::chrono::year(2262) / 1 / 1)};
    state.forgetOldCrashes(t);
    EXPECT_EQ(state.crashes, (std::vector<Date>{t - 599s - 999ms, t - 1s, t})) << "kept in their order";
    EXPECT_TRUE(state.safeMode);
    // The window now starts at t - 599 s, which drops the date 999 ms older and leaves two, below
    // the limit. The date at t + 1 s was erased by the first call and does not return, although it
    // would now fit.
    state.forgetOldCrashes(t + 1s);
    EXPECT_EQ(state.crashes.size(), 2u);
    EXPECT_FALSE(state.safeMode);
}

TEST(WallpaperExtensionState, SafeModeEndsWithTheOldestOfTheLastThreeDeaths) {
    State state;
    EXPECT_FALSE(state.safeModeEnds());
    state.crashes = {t + 300s, t, t + 200s, t + 100s};  // not in order
    EXPECT_FALSE(state.safeModeEnds()) << "not in safe mode";
    state.safeMode = true;
    // Sorted, the deaths are at 0, 100, 200 and 300 s. The third from the end is at 100 s, and
    // adding 600 s gives 700 s.
    EXPECT_EQ(state.safeModeEnds(), t + 700s);
    // The timer is due at 701 s with the margin, which is 401 s after 300 s.
    EXPECT_EQ(state.safeModeTimerDelay(t + 300s), 401s);
    EXPECT_EQ(state.safeModeTimerDelay(t + 800s), 0s) << "never negative";
    // The limit is subtracted from the unsigned count, so two dates would wrap round without the
    // size check.
    state.crashes = {t, t + 100s};
    EXPECT_FALSE(state.safeModeEnds()) << "safe mode from a file with too few dates";
}

// Runs of one build on a fake clock, each launch reading the record the previous run left
// and a "crash" being a run that simply stops without writing `running` false.
class CrashLoop : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared: `file` is built from `folder` and
    // `loop` from `clock`, so both must follow what they use.
    TemporaryFolder folder;
    FakeClock clock;
    ManualLoop loop{clock};
    std::filesystem::path file = folder / "WallpaperExtension" / "state.json";
    std::int32_t nextPid = 1000;
    State current;

    Date now() const { return clock.wallNow(); }

    // The new record is saved with `running` true, so calling this again without `exitInOrder` in
    // between makes the earlier run look dead. The first call finds no file and starts without a
    // history.
    void launch(const State::LivenessProbe& probe = everyoneAlive) {
        current = State::launching(State::load(file), now(), "7", nextPid++, probe);
        current.write(file);
    }
    // Saving `running` as false is what keeps the next launch from counting this run.
    void exitInOrder() {
        current.running = false;
        current.updatedAt = now();
        current.write(file);
    }
};

TEST_F(CrashLoop, ThreeQuickDeathsGiveSafeModeUntilTheOldestLeavesTheWindow) {
    // Dates pass through the file in whole seconds, so the exact comparisons below need a clock
    // that stands on a whole second.
    const Date start = now();
    launch();  // dies
    clock.advance(100s);
    launch();  // dies
    clock.advance(100s);
    launch();  // dies
    EXPECT_FALSE(current.safeMode) << "two deaths so far";
    clock.advance(50s);
    // The launch at 250 s records the third death, dated 200 s when that run started, and so
    // reaches the limit.
    launch();
    ASSERT_TRUE(current.safeMode);
    EXPECT_EQ(current.crashes, (std::vector<Date>{start, start + 100s, start + 200s}));
    EXPECT_EQ(current.safeModeEnds(), start + 600s);
    EXPECT_TRUE(State::load(file)->safeMode) << "saved at once";

    // The agent's timer: safe mode ends one second after the oldest death leaves the window.
    bool ended = false;
    // Safe mode ends at 600 s and the margin makes it 601 s; at 250 s that leaves 351 s.
    const auto delay = current.safeModeTimerDelay(now());
    ASSERT_TRUE(delay);
    EXPECT_EQ(*delay, 351s);
    // The callback filters the dates afresh rather than simply clearing `safeMode`, so deaths
    // still in the window keep their say.
    auto timer = loop.after(*delay, [&] {
        current.forgetOldCrashes(now());
        ended = !current.safeMode;
    });
    loop.advance(350s);
    EXPECT_FALSE(ended);
    loop.advance(1s);
    EXPECT_TRUE(ended);
    EXPECT_EQ(now(), start + 601s);
    EXPECT_EQ(current.crashes, (std::vector<Date>{start + 100s, start + 200s}));
}

TEST_F(CrashLoop, FourDeathsMoveTheEndToTheSecondOldest) {
    const Date start = now();
    // The launches fall at 0, 100, 200 and 300 s. The last of them already begins in safe mode,
    // and its death counts like the others.
    for (int run = 0; run < 4; ++run) {
        launch();
        clock.advance(100s);
    }
    launch();  // at start + 400 s
    ASSERT_TRUE(current.safeMode);
    EXPECT_EQ(current.crashes.size(), 4u);
    // The three latest deaths are dated 100, 200 and 300 s, so the end is 100 + 600 s; the one at
    // 0 s no longer decides.
    EXPECT_EQ(current.safeModeEnds(), start + 700s);
}

TEST_F(CrashLoop, OnlyShortRunsAndOwnFaultsCount) {
    // A run that lasted 20 minutes before dying is dated too long ago to count.
    launch();
    // The death is dated by its launch, 1200 s ago, so `launching` adds it and drops it again in
    // the same call.
    clock.advance(20min);
    launch();
    EXPECT_TRUE(current.crashes.empty());

    // Runs that ended in order, or went down with their agent, are no deaths.
    exitInOrder();
    clock.advance(10s);
    launch();
    // A launch starts with no agent, so a connected one is imitated by setting it and saving the
    // record for the next launch to read.
    current.agent = 4242;
    current.write(file);
    clock.advance(10s);
    launch([](std::int32_t) { return false; });
    EXPECT_TRUE(current.crashes.empty());
    EXPECT_FALSE(current.safeMode);

    // The run above and the next one die; then a corrupt record loses that history.
    launch();
    clock.advance(10s);
    launch();
    // Both of these runs were launched at the same instant. Equal dates are not merged, so they
    // count as two deaths.
    EXPECT_EQ(current.crashes.size(), 2u);
    // With a readable record the next launch would count a third death and begin in safe mode. The
    // cut-off text loads as absent, so it starts with an empty history instead.
    folder.write("WallpaperExtension/state.json", "{\"running\":tr");
    clock.advance(10s);
    launch();
    EXPECT_TRUE(current.crashes.empty());
}

}  // namespace
}  // namespace vorlith
