#pragma once

#include <cstdint>
#include <string_view>

namespace vorlith::platform {

// Keeps the system from throttling the process while it shows wallpapers. Linux desktops
// do not throttle background applications this way, so the application's implementation
// only remembers that the hold was asked for.
class AppNapPrevention {
public:
    virtual ~AppNapPrevention() = default;

    virtual bool isHeld() const = 0;
    // Held for the life of the process once begun.
    virtual void begin(std::uint64_t options, std::string_view reason) = 0;
};

// User-initiated work that still allows idle system sleep.
inline constexpr std::uint64_t kWallpaperActivityOptions = 0xEFFFFF;

class NoAppNapPrevention final : public AppNapPrevention {
public:
    bool isHeld() const override { return held_; }
    void begin(std::uint64_t, std::string_view) override { held_ = true; }

private:
    bool held_ = false;
};

}  // namespace vorlith::platform
