// Feeds arbitrary bytes, cut into arbitrary pieces, to the application's reader of the scene
// channel, which reads what a scene host (a process running a stranger's scene) sends: it
// either gives messages within the channel's bounds or refuses the stream with its error,
// and every message it gives encodes back to the bytes it came from.
#include "app/desktop/SceneChannel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace sc = vorlith::scenechannel;
    if (size < 1) return 0;
    // The first byte picks the size of the pieces the stream comes in.
    const std::size_t piece = 1 + data[0] % 64;
    std::span<const std::uint8_t> stream(data + 1, size - 1);
    sc::Reader reader;
    std::size_t consumed = 0;
    try {
        while (!stream.empty()) {
            const std::size_t count = std::min(piece, stream.size());
            reader.feed(stream.first(count));
            stream = stream.subspan(count);
            while (auto message = reader.next()) {
                const auto bytes = sc::encode(*message);
                // A message read again from its own bytes is the same message.
                sc::Reader again;
                again.feed(bytes);
                auto back = again.next();
                if (!back || bytes != sc::encode(*back)) std::abort();
                consumed += bytes.size();
            }
        }
    } catch (const sc::ChannelError&) {
        return 0;
    }
    if (consumed + reader.pending() != size - 1) std::abort();
    return 0;
}
