#pragma once

#include "platform/base/Error.h"

namespace vorlith::platform {

// A system event that cannot be followed: the kernel refused the descriptor or the bus
// cannot be reached.
class SystemSignalError : public Error {
public:
    // `unavailable`: this machine lacks what the event comes from (no system bus, say),
    // which is how some machines are rather than something gone wrong.
    enum class Kind { failed, unavailable };

    explicit SystemSignalError(const std::string& description, Kind kind = Kind::failed)
        : Error(description), kind_(kind) {}

    Kind kind() const { return kind_; }
    bool isUnavailable() const { return kind_ == Kind::unavailable; }

private:
    Kind kind_;
};

}  // namespace vorlith::platform
