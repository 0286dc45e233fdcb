/*
 * Records the latest wish at once but queues its work, so after an on and off in one turn of the
 * loop `select` runs with `wanted_` already false.
 */
#include "app/systemwallpaper/SerialLockScreenSelection.h"

#include <utility>

namespace vorlith {

void SerialLockScreenSelection::turnOn() {
    wanted_ = true;
    operations_.run([this](Finished finished) { select(std::move(finished)); });
}

void SerialLockScreenSelection::turnOff() {
    wanted_ = false;
    operations_.run([this](Finished finished) { undo(std::move(finished)); });
}

void SerialLockScreenSelection::whenOperationsFinish(std::function<void()> done) {
    operations_.whenFinished(std::move(done));
}

}  // namespace vorlith
