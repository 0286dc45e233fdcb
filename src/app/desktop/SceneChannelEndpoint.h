#pragma once

#include "app/desktop/SceneChannel.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vorlith::scenechannel {

// One end of the scene channel's socket on the main loop (GLib's default context): reads
// messages as they come and writes those sent without blocking, queued while the other end
// is slow to read. The other end closing, a message out of bounds, or more queued than
// `maxQueued` ends the channel: `onEnd` is called once, with why, and nothing more is read
// or written. The files a message carries go beside its first byte. Main thread only.
class Endpoint {
public:
    static constexpr std::size_t maxQueued = 2 * static_cast<std::size_t>(maxPictureMessage);

    // Takes `socket` (made non-blocking here), which it closes.
    Endpoint(int socket, std::function<void(Message)> onMessage, std::function<void(std::string)> onEnd);
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    void send(const Message& message);
    bool isOpen() const { return socket_ >= 0; }
    // Ends it now without calling `onEnd`.
    void close();

private:
    void readable();
    void writable();
    void flush();
    void watchWrites(bool on);
    void end(const std::string& why);

    int socket_ = -1;
    std::function<void(Message)> onMessage_;
    std::function<void(std::string)> onEnd_;
    Reader reader_;
    std::vector<std::uint8_t> queued_;
    std::size_t written_ = 0;
    // Copies of the files queued messages carry, with where in `queued_` each message starts.
    struct QueuedFile {
        std::size_t at;
        int descriptor;
    };
    std::deque<QueuedFile> files_;
    unsigned readSource_ = 0;
    unsigned writeSource_ = 0;
    // Cleared when the endpoint goes, so a callback that destroyed it stops reading.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlith::scenechannel
