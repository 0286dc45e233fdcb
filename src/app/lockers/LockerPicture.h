#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vorlith {

// The one picture a screen locker shows (GNOME's, KDE Plasma's), as the locker keeps it: a
// file URI. Implementations throw std::runtime_error (or a subclass) when the setting can't
// be read or written.
class LockerPicture {
public:
    virtual ~LockerPicture() = default;

    // The picture the person set; none where they set none and the locker shows its own.
    virtual std::optional<std::string> read() = 0;
    // Sets the picture; none gives the locker its own picture back.
    virtual void write(const std::optional<std::string>& uri) = 0;
    // Calls `changed` on the main thread when the setting changes, where the locker's store
    // tells of changes; elsewhere a change is noticed at the next write.
    virtual void watch(std::function<void()> changed) { (void)changed; }
};

}  // namespace vorlith
