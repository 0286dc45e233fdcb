/*
 * Passes lock-screen mode on to the selection of whichever screen locker the session has, and
 * answers for itself when there is none. choose builds that selection and hooks up its callbacks;
 * turnOn looks again first, so a locker that appeared since can be taken up. A selection that is
 * not Off, or has operations pending, is not swapped for another.
 */
#include "app/lockers/SessionLockerSelection.h"

#include "lockscreen/LockScreenLog.h"

#include <variant>

namespace vorlith {

SessionLockerSelection::SessionLockerSelection(Setup setup) : setup_(std::move(setup)) { choose(setup_.lookUp()); }

void SessionLockerSelection::choose(std::optional<ScreenLocker> locker) {
    locker_ = locker;
    current_ = locker ? setup_.make(*locker) : nullptr;
    if (!current_) {
        lockScreenLog().notice("Lock-screen mode has no screen locker to work through: {}", setup_.whyNone());
        return;
    }
    lockScreenLog().notice("Lock-screen mode works through {}", current_->lockerName());
    // This object's callbacks are looked up at each call, so the owner may set them after the
    // constructor has run choose.
    current_->onChange = [this] {
        if (onChange) onChange();
    };
    current_->onYield = [this] {
        if (onYield) onYield();
    };
    current_->onUndoFailure = [this](const std::exception_ptr& error) {
        if (onUndoFailure) onUndoFailure(error);
    };
    current_->onStillShown = [this] {
        if (onStillShown) onStillShown();
    };
}

LockScreenSelectionService::Status SessionLockerSelection::status() const {
    return current_ ? current_->status() : Status(Off{});
}

void SessionLockerSelection::setShowsGuide(bool shows) {
    if (current_) current_->setShowsGuide(shows);
}

void SessionLockerSelection::start(bool enabled) {
    enabled_ = enabled;
    if (current_) current_->start(enabled);
}

void SessionLockerSelection::turnOn() {
    // Comes before enabled_ turns true: otherwise a newly chosen locker could get start(true) and
    // then turnOn as well.
    lookAgain();
    enabled_ = true;
    if (current_) current_->turnOn();
}

void SessionLockerSelection::turnOff() {
    enabled_ = false;
    if (current_) current_->turnOff();
}

std::string SessionLockerSelection::reason(const std::exception_ptr& error) const {
    return current_ ? current_->reason(error) : std::string();
}

void SessionLockerSelection::openWallpaperSettings() {
    if (current_) current_->openWallpaperSettings();
}

void SessionLockerSelection::whenOperationsFinish(std::function<void()> done) {
    if (current_) return current_->whenOperationsFinish(std::move(done));
    // Without a locker there is nothing to wait for, so done runs at once, inside this call.
    done();
}

std::optional<std::string> SessionLockerSelection::unavailableReason() const {
    if (current_) return std::nullopt;
    return setup_.whyNone();
}

void SessionLockerSelection::lookAgain() {
    // A locker in use keeps the mode: its settings hold the person's choice to give back.
    if (current_ && (!std::holds_alternative<Off>(current_->status()) || current_->pending() > 0)) return;
    const auto now = setup_.lookUp();
    // The same locker keeps its selection and its state.
    if (now == locker_) return;
    choose(now);
    // enabled_ is empty until start, turnOn or turnOff has run. Passing on false matters too:
    // PictureLockerSelection then gives back a picture left from an earlier run.
    if (current_ && enabled_) current_->start(*enabled_);
    if (onChange) onChange();
}

}  // namespace vorlith
