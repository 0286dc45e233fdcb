// Feeds arbitrary bytes to the playlist store's decoder (playlists, time slots and
// rotation states). Bad input may only raise vorlith::Error; read values stay within
// their bounds, and whatever decodes must encode without error and decode back to the
// same contents.
#include "core/models/PlaylistStore.h"
#include "platform/base/Error.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

bool withinBounds(const vorlith::PlaylistStore::Contents& contents) {
    for (const auto& playlist : contents.playlists) {
        if (!(playlist.interval >= 0 && playlist.interval <= vorlith::Playlist::kMaxInterval)) return false;
        for (const auto& slot : playlist.timeSlots) {
            if (slot.startMinute < -vorlith::TimeSlot::kStartMinuteBound ||
                slot.startMinute > vorlith::TimeSlot::kStartMinuteBound) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::PlaylistStore;
    PlaylistStore::Decoded decoded;
    try {
        decoded = PlaylistStore::decode(std::span<const std::uint8_t>(data, size));
    } catch (const vorlith::Error&) {
        return 0;
    }
    if (!withinBounds(decoded.contents)) std::abort();
    if (decoded.rotationsError && !decoded.contents.rotations.empty()) std::abort();
    try {
        const auto again = PlaylistStore::decode(PlaylistStore::encode(decoded.contents));
        if (again.contents != decoded.contents || again.rotationsError) std::abort();
    } catch (const vorlith::Error&) {
        std::abort();
    }
    return 0;
}
