#pragma once

#include <sys/types.h>
#include <string>

namespace vorlith::testing {

// A session bus of the test's own: a dbus-daemon started for the life of the object, with
// DBUS_SESSION_BUS_ADDRESS pointing at it meanwhile, so that processes and objects that
// claim names on the session bus meet only each other. `address()` is empty when
// dbus-daemon could not be started.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }

private:
    pid_t pid_ = 0;
    std::string address_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace vorlith::testing
