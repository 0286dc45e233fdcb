#pragma once

#include "platform/base/Error.h"
#include "platform/runtime/Clock.h"

#include <functional>

namespace vorlith {

// The system's wallpaper agent: the process that owns the system wallpaper store and
// applies it. Every store edit is confirmed by restarting it and reading the store back.
class WallpaperAgent {
public:
    // The agent did not restart; the description says how far it got.
    class NotRestarted : public Error {
    public:
        using Error::Error;
    };

    virtual ~WallpaperAgent() = default;

    // Stops the running agent and returns once a new agent process runs. Blocks the
    // calling thread (never the main thread) for up to a few seconds. Throws
    // `NotRestarted`.
    virtual void restart() = 0;
};

// How the agent's blocking waits pass: a real sleep of the calling thread in the program,
// a fake clock moved forward in tests.
struct AgentWaits {
    std::function<void(platform::Duration)> sleep;
    std::function<platform::ContinuousInstant()> now;

    // Sleeps the calling thread; the continuous clock of the system.
    static AgentWaits real();
};

}  // namespace vorlith
