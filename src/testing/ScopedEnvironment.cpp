/*
 * Saves a variable's old value before changing it and puts it back on destruction; the time zone
 * type follows both steps with tzset, so the C library notices each change.
 */
#include "testing/ScopedEnvironment.h"

#include <cstdlib>
#include <ctime>

namespace vorlith::testing {

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // Copied at once, since the setenv below may invalidate the pointer that getenv returned.
    if (const char* previous = std::getenv(name)) previous_ = previous;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_)
        setenv(name_.c_str(), previous_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedTimeZone::ScopedTimeZone(const char* zone) : variable_("TZ", zone) { tzset(); }

ScopedTimeZone::RereadZone::~RereadZone() { tzset(); }

}  // namespace vorlith::testing
