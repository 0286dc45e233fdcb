#pragma once

#include "platform/system/Relauncher.h"

#include <filesystem>

namespace vorlith::platform {

// Starts the running executable again, without a shell, in a session of its own so it
// outlives this process.
class ProcessRelauncher final : public Relauncher {
public:
    // `executable` defaults to the one this process runs.
    explicit ProcessRelauncher(std::filesystem::path executable = runningExecutable());

    // The path of /proc/self/exe; an executable replaced since the start (an update) is
    // named by its path, without the kernel's " (deleted)" mark.
    static std::filesystem::path runningExecutable();

    // A Linux application is never run from a translocated copy.
    bool canRelaunch() const override { return true; }
    void launch() override;

    int lastProcessID() const { return lastProcessID_; }

private:
    std::filesystem::path executable_;
    int lastProcessID_ = 0;
};

}  // namespace vorlith::platform
