// Feeds arbitrary bytes to the extension state decoder. Bad input may only raise
// vorlith::Error; whatever decodes must round-trip exactly, and the crash accounting must
// cope with any dates the file holds (centuries apart, at the clock's limits).

#include "lockscreen/WallpaperExtensionState.h"
#include "platform/base/Error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::WallpaperExtensionState;
    std::optional<WallpaperExtensionState> state;
    try {
        state = WallpaperExtensionState::decode(std::span<const std::uint8_t>(data, size));
    } catch (const vorlith::Error&) {
        return 0;
    }

    const auto encoded = state->encode();
    const auto again = WallpaperExtensionState::decode(encoded);
    if (!(again == *state) || again.encode() != encoded) std::abort();

    const vorlith::Date now = std::chrono::sys_days(std::chrono::year(2025) / 3 / 1);
    (void)state->safeModeTimerDelay(now);
    const auto next =
        WallpaperExtensionState::launching(state, now, state->build, 1, [](std::int32_t) { return true; });
    if (next.safeMode != (next.crashes.size() >= WallpaperExtensionState::crashLimit)) std::abort();
    (void)next.safeModeTimerDelay(now);
    return 0;
}
