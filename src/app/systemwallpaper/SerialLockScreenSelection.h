#pragma once

#include "app/model/services/SystemWallpaperServices.h"
#include "app/systemwallpaper/SerialOperations.h"
#include "platform/runtime/Scheduler.h"

#include <functional>

namespace vorlith {

// A lock-screen selection whose turning on and off edit a file of the person's on workers:
// each is an operation that runs after the ones asked for before it, so an edit never
// overlaps another and a quit can wait for the last. Main thread only.
class SerialLockScreenSelection : public LockScreenSelectionService {
public:
    Status status() const final { return status_; }
    bool showsGuide() const final { return showsGuide_; }
    void setShowsGuide(bool shows) final { showsGuide_ = shows; }
    void turnOn() final;
    void turnOff() final;
    int pending() const final { return operations_.pending(); }
    void whenOperationsFinish(std::function<void()> done) final;

protected:
    using Finished = SerialOperations::Finished;

    explicit SerialLockScreenSelection(platform::Scheduler& scheduler) : operations_(scheduler) {}

    // Turning on and off, run in turn; each calls `finished` once done. `wanted_` is what was
    // asked for last, which an operation queued behind another may no longer be.
    virtual void select(Finished finished) = 0;
    virtual void undo(Finished finished) = 0;

    Status status_ = Off{};
    bool showsGuide_ = false;
    bool wanted_ = false;

private:
    SerialOperations operations_;
};

}  // namespace vorlith
