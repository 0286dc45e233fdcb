// Feeds arbitrary bytes, cut into arbitrary pieces, to the application's reader of the scene
// channel, which reads what a scene host (a process running a stranger's scene) sends, with
// a few files beside them as a socket passes descriptors: it either gives messages within
// the channel's bounds or refuses the stream with its error; every message it gives encodes
// back to the bytes it came from; a message that carries a file has one; frame buffers stay
// within what a compositor's shared-memory pool takes; and every file is closed once the
// reader and the messages are gone.
#include "app/desktop/SceneChannel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

namespace sc = vorlith::scenechannel;

// Every descriptor this input made, to be closed once its readers and messages are gone.
std::vector<int> made;

// Descriptors of /dev/null, each the reader's to close.
std::vector<int> someFiles(std::size_t count) {
    std::vector<int> files;
    for (std::size_t i = 0; i < count; ++i) {
        const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (file < 0) std::abort();
        files.push_back(file);
        made.push_back(file);
    }
    return files;
}

void check(const sc::Message& message) {
    for (const auto& file : sc::filesOf(message))
        if (!file || fcntl(file->descriptor(), F_GETFD) < 0) std::abort();
    if (const auto* buffers = std::get_if<sc::FrameBuffers>(&message)) {
        if (buffers->bytes() > 0x7FFFFFFFu || buffers->bytes() == 0) std::abort();
        if (std::uint64_t{buffers->stride} < std::uint64_t{buffers->width} * 4) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    made.clear();
    // The first byte picks the size of the pieces the stream comes in, the second how many
    // files come before which piece.
    const std::size_t piece = 1 + data[0] % 64;
    const std::size_t fileCount = data[1] % (sc::maxHeldFiles + 2);
    const std::size_t filesBefore = data[1] / (sc::maxHeldFiles + 2);
    std::span<const std::uint8_t> stream(data + 2, size - 2);
    std::size_t consumed = 0;
    bool refused = false;
    {
        sc::Reader reader;
        try {
            for (std::size_t round = 0; !stream.empty() || round <= filesBefore; ++round) {
                if (round == filesBefore) reader.receiveFiles(someFiles(fileCount));
                const std::size_t count = std::min(piece, stream.size());
                reader.feed(stream.first(count));
                stream = stream.subspan(count);
                while (auto message = reader.next()) {
                    check(*message);
                    const auto bytes = sc::encode(*message);
                    // A message read again from its own bytes (and files) is the same message.
                    sc::Reader again;
                    std::vector<int> copies;
                    for (const auto& file : sc::filesOf(*message)) {
                        copies.push_back(dup(file->descriptor()));
                        made.push_back(copies.back());
                    }
                    again.receiveFiles(copies);
                    again.feed(bytes);
                    auto back = again.next();
                    if (!back || bytes != sc::encode(*back)) std::abort();
                    consumed += bytes.size();
                }
            }
        } catch (const sc::ChannelError&) {
            refused = true;
        }
        if (!refused && consumed + reader.pending() != size - 2) std::abort();
    }
    for (const int file : made)
        if (fcntl(file, F_GETFD) != -1) std::abort();
    return 0;
}
