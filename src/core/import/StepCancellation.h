#pragma once

#include "platform/process/ProcessRunner.h"

#include <atomic>

namespace vorlith {

// The cancellation of one import entry as its blocking and its main-thread parts see it:
// a flag the blocking work checks at its own points, and the child process that runs for
// it, if any, which is stopped (with its whole process group) at once.
struct StepCancellation {
    std::atomic<bool> cancelled = false;
    // Main thread only.
    platform::ProcessRun process;

    // Main thread.
    void cancel() {
        cancelled.store(true);
        process.cancel();
    }
    bool isCancelled() const { return cancelled.load(); }
};

}  // namespace vorlith
