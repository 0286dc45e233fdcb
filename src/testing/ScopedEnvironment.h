#pragma once

#include <optional>
#include <string>

namespace vorlith::testing {

// Sets (or, with a null value, unsets) one environment variable for the life of the
// object and puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Runs the process in the given time zone (TZ, re-read with tzset) for the life of the
// object, so that local-time stamps in file names are known to the test.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone = "UTC");

private:
    struct RereadZone {
        ~RereadZone();
    };
    RereadZone reread_;  // destroyed after `variable_`, so it re-reads the restored zone
    ScopedEnvironment variable_;
};

}  // namespace vorlith::testing
