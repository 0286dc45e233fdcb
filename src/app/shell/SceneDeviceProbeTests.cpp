#include "app/shell/SceneDeviceProbe.h"

#include "testing/CaptureLogSink.h"
#include "testing/LavapipeDriver.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

namespace vorlith {
namespace {

struct Probed {
    int calls = 0;
    std::thread::id thread;
};

// The probe's answer as the application hears it: on the main loop, after the work ran on a
// worker, with one line in the log.
TEST(SceneDeviceProbeInTheBackground, TheAnswerComesThroughTheLoopAfterTheWorkerRanTheProbe) {
    struct Case {
        const char* name;
        std::function<SceneDeviceAnswer()> probe;
        bool sceneGPU;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"no device",
         [] {
             return SceneDeviceAnswer{false, false, "no graphics device: none here"};
         },
         false, "Live scenes show their stills: no graphics device: none here"},
        {"a device the engine draws on",
         [] {
             return SceneDeviceAnswer{true, true, "Card 9"};
         },
         true, "Live scenes draw on Card 9"},
        {"a probe that throws", []() -> SceneDeviceAnswer { throw std::runtime_error("the driver fell over"); }, false,
         "Live scenes show their stills: the probe failed: the driver fell over"},
    };
    for (const auto& test : cases) {
        testing::ManualLoop loop;
        testing::ManualWorkers workers;
        testing::CaptureLogSink log;
        Probed probed;
        SceneDeviceProbe probe(loop, workers, platform::Logger("test", "Scenes"), [&probed, &test] {
            ++probed.calls;
            probed.thread = std::this_thread::get_id();
            return test.probe();
        });
        std::vector<bool> early;
        probe.whenSettled([&early](const SceneDeviceAnswer& answer) { early.push_back(answer.drawsScenes); });
        loop.runUntilIdle();
        EXPECT_EQ(probed.calls, 0) << test.name << ": the probe waits for a worker";
        EXPECT_EQ(probe.answer(), nullptr) << test.name;

        ASSERT_EQ(workers.runAll(), 1U) << test.name;
        EXPECT_EQ(probed.calls, 1) << test.name;
        EXPECT_TRUE(early.empty()) << test.name << ": heard only through the loop";
        loop.runUntilIdle();
        EXPECT_EQ(early, std::vector<bool>{test.sceneGPU}) << test.name;
        ASSERT_NE(probe.answer(), nullptr) << test.name;
        EXPECT_EQ(log.messages(), std::vector<std::string>{test.logged}) << test.name;

        // Asked later, it answers at once, without probing again.
        std::vector<bool> late;
        probe.whenSettled([&late](const SceneDeviceAnswer& answer) { late.push_back(answer.drawsScenes); });
        EXPECT_EQ(late, std::vector<bool>{test.sceneGPU}) << test.name;
        EXPECT_EQ(probed.calls, 1) << test.name;
        EXPECT_EQ(log.messages().size(), 1U) << test.name << ": said once";
    }
}

TEST(SceneDeviceProbeInTheBackground, AnAnswerThatComesAfterTheProbeIsGoneReachesNobody) {
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::CaptureLogSink log;
    bool heard = false;
    {
        SceneDeviceProbe probe(loop, workers, platform::Logger("test", "Scenes"), [] {
            return SceneDeviceAnswer{false, false, "none"};
        });
        probe.whenSettled([&heard](const SceneDeviceAnswer&) { heard = true; });
    }
    workers.runAll();
    loop.runUntilIdle();
    EXPECT_FALSE(heard);
    EXPECT_TRUE(log.messages().empty());
}

// The probe program's one line carries the answer whole; anything else is no answer.
TEST(SceneDeviceProbeInAProgram, TheAnswerLineCarriesTheAnswerWhole) {
    const std::vector<SceneDeviceAnswer> answers = {
        {true, true, "llvmpipe (LLVM 15.0.6, 256 bits)"},
        {false, true, "the scene engine cannot draw on Card 9: its shaders do not compile for glsl450 (error)"},
        {false, false, "no graphics device: no Vulkan driver (ICD) is installed"},
    };
    for (const auto& answer : answers) {
        EXPECT_EQ(SceneDeviceAnswer::fromLine(answer.line()), answer) << answer.line();
        EXPECT_EQ(SceneDeviceAnswer::fromLine(answer.line() + "\n"), answer) << answer.line();
    }
    // Tabs and line ends in a driver's text cannot break the line.
    const SceneDeviceAnswer odd{false, true, "first\tsecond\nthird"};
    EXPECT_EQ(SceneDeviceAnswer::fromLine(odd.line()), (SceneDeviceAnswer{false, true, "first second third"}));
    for (const char* line : {"", "draws", "draws\t", "none\t2\twhy", "none\t1", "maybe\tCard", "draws\ta\tb"})
        EXPECT_EQ(SceneDeviceAnswer::fromLine(line), std::nullopt) << line;
}

// Stand-ins for the probe program: what it answers, or how it fails to.
TEST(SceneDeviceProbeInAProgram, AProgramThatGivesNoAnswerMeansNoDeviceAndSaysWhy) {
    testing::TemporaryFolder folder;
    const auto program = [&folder](const char* name, const std::string& script) {
        const auto path = folder.write(name, "#!/bin/sh\n" + script + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    struct Case {
        std::filesystem::path program;
        SceneDeviceAnswer answer;
        std::chrono::seconds limit = std::chrono::seconds(60);
    };
    const std::vector<Case> cases = {
        {program("draws", "printf 'draws\\tCard 9\\n'"), {true, true, "Card 9"}},
        {program("refuses", "printf 'none\\t1\\tno shaders\\n'"), {false, true, "no shaders"}},
        // A driver that falls over at exit does not take back what was said.
        {program("answers-then-fails", "printf 'draws\\tCard 9\\n'; exit 23"), {true, true, "Card 9"}},
        {program("silent", "exit 3"), {false, false, "the scene device probe gave no answer (it ended with status 3)"}},
        {program("crashes", "kill -SEGV $$"),
         {false, false, "the scene device probe gave no answer (it was ended by signal 11)"}},
        {program("babbles", "echo 'hello'"),
         {false, false, "the scene device probe gave no answer (it ended with status 0)"}},
        // One that answers and then does not end is ended; its answer stands.
        {program("answers-then-hangs", "printf 'draws\\tCard 9\\n'; exec sleep 60"),
         {true, true, "Card 9"},
         std::chrono::seconds(1)},
        {program("hangs", "exec sleep 60"),
         {false, false, "the scene device probe gave no answer within 1 s"},
         std::chrono::seconds(1)},
    };
    for (const auto& test : cases) EXPECT_EQ(probeInProgram(test.program, test.limit), test.answer) << test.program;

    const auto missing = probeInProgram(folder / "missing", std::chrono::seconds(1));
    EXPECT_FALSE(missing.drawsScenes);
    EXPECT_THAT(missing.detail, ::testing::HasSubstr("could not start"));
}

// A probe program that waits on something that never answers (a driver waiting on a display
// server) is ended when the probe that asked for it goes, as at a quit: the worker is free
// at once, not at the probe's limit.
TEST(SceneDeviceProbeInAProgram, AProbeProgramStillRunningIsEndedWhenTheProbeGoes) {
    testing::TemporaryFolder folder;
    const auto started = folder / "started";
    const auto program = folder.write("waits", "#!/bin/sh\ntouch '" + started.string() + "'\nexec sleep 60\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::promise<SceneDeviceAnswer> answered;
    auto answer = answered.get_future();
    std::thread worker([&] { answered.set_value(probeInProgram(program, std::chrono::seconds(60))); });
    // Until it runs there is nothing to end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(started)) << "the probe program started";
    endRunningProbePrograms();
    const bool returned = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    worker.join();
    ASSERT_TRUE(returned) << "the probe returned";
    const SceneDeviceAnswer result = answer.get();
    EXPECT_FALSE(result.drawsScenes);
    EXPECT_THAT(result.detail, ::testing::HasSubstr("signal 9")) << result.detail;
}

// The real probe program, as built beside the application, answers what this process
// finds for itself: lavapipe's driver installed (the tests' dependencies install it) and
// offered alone, the engine draws on lavapipe's device.
TEST(SceneDeviceProbeInAProgram, TheBuiltProgramAnswersWhatThisProcessFinds) {
    const auto lavapipe = testing::lavapipeManifests();
    ASSERT_FALSE(lavapipe.empty()) << "lavapipe is not installed (scripts/install-deps installs it)";
    testing::OnlyLavapipe onlyLavapipe(lavapipe);
    const std::filesystem::path program = VORLITH_SCENE_DEVICE_PROBE_PROGRAM;
    const auto answer = probeInProgram(program, std::chrono::seconds(60));
    EXPECT_TRUE(answer.drawsScenes) << answer.detail;
    EXPECT_TRUE(answer.graphicsDevice);
    EXPECT_THAT(answer.detail, ::testing::StartsWith(std::string(testing::lavapipeDeviceName)));
}

}  // namespace
}  // namespace vorlith
