#pragma once

#include "app/desktop/SceneRendererMaker.h"
#include "platform/log/Logger.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// What probing the machine's scene device found, without the device itself: what a probe
// run in a process of its own can tell.
struct SceneDeviceAnswer {
    // Whether the scene engine draws on the device.
    bool drawsScenes = false;
    // Whether the machine has a graphics device at all, even one the engine cannot draw on.
    bool graphicsDevice = false;
    // The device's name when the engine draws on it; else why it does not.
    std::string detail;

    static SceneDeviceAnswer of(const SceneDevice& device);
    // The one line the probe program writes: "draws\t<name>" or "none\t<0|1>\t<reason>",
    // tabs and line ends of the texts made spaces.
    std::string line() const;
    // Nothing for a line that is not such an answer.
    static std::optional<SceneDeviceAnswer> fromLine(std::string_view line);

    friend bool operator==(const SceneDeviceAnswer&, const SceneDeviceAnswer&) = default;
};

// The file name of the probe program, installed beside the application's.
inline constexpr const char* kSceneDeviceProbeProgram = "VorlithSceneDeviceProbe";

// Runs the probe program `program` (with no arguments) and reads its answer; a program that
// cannot start, writes no answer or has not answered within `limit` (it is then killed)
// answers that there is no device, and why. Blocks: call it on a worker.
SceneDeviceAnswer probeInProgram(const std::filesystem::path& program, std::chrono::milliseconds limit);
// Ends every probe program this process runs now: each `probeInProgram` waiting on one
// returns at once, with no device.
void endRunningProbePrograms();

// The machine's scene device as the application probes it at start: in the probe program
// beside the running one, so that this process loads no graphics driver (nor the compiler
// that a driver running on the CPU brings) until a scene plays; in this process
// (`systemSceneDevice`) where that program is not there. Blocks: call it on a worker.
SceneDeviceAnswer probeSystemSceneDevice();

// The machine's scene device, probed once on a worker as soon as this is made: starting
// the Vulkan driver and compiling the engine's shaders takes about a second on a device
// that runs on the CPU, and start-up does not wait for it. The answer comes back through
// the scheduler, and the log says once what it is. Main thread only; the probe itself runs
// on `workers`, which must outlive its work.
class SceneDeviceProbe {
public:
    using Probe = std::function<SceneDeviceAnswer()>;

    SceneDeviceProbe(platform::Scheduler& scheduler, platform::Workers& workers, platform::Logger log,
                     Probe probe = probeSystemSceneDevice);
    // Ends a probe program still running: a quit never waits for one (a driver that waits on
    // a display server may hold it until its limit).
    ~SceneDeviceProbe();
    SceneDeviceProbe(const SceneDeviceProbe&) = delete;
    SceneDeviceProbe& operator=(const SceneDeviceProbe&) = delete;

    // Calls `settled` with the answer once the device is probed: at once when it is already.
    void whenSettled(std::function<void(const SceneDeviceAnswer&)> settled);
    // None until the probe has come back.
    const SceneDeviceAnswer* answer() const { return answer_ ? &*answer_ : nullptr; }

private:
    void settle(SceneDeviceAnswer answer);

    platform::Logger log_;
    std::optional<SceneDeviceAnswer> answer_;
    std::vector<std::function<void(const SceneDeviceAnswer&)>> waiting_;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
