// Feeds arbitrary bytes to the reading of a music player's MPRIS metadata as the bus
// delivers it (a serialised `a{sv}` dictionary, not trusted to be in normal form): the
// track's texts come out as valid UTF-8 and its length, when there is one, positive and
// finite.
#include "platform/nowplaying/MprisPlayers.h"

#include <glib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    GBytes* bytes = g_bytes_new(data, size);
    GVariant* metadata = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("a{sv}"), bytes, FALSE));
    g_bytes_unref(bytes);
    const auto track = vorlith::platform::MprisPlayers::trackFrom(metadata);
    g_variant_unref(metadata);
    for (const auto* text : {&track.title, &track.artist, &track.album, &track.albumArtist, &track.genre})
        if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) std::abort();
    if (track.duration && !(std::isfinite(*track.duration) && *track.duration > 0)) std::abort();
    return 0;
}
