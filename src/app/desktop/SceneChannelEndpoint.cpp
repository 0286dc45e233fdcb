/*
 * Carries messages over a non-blocking socket from GLib main loop callbacks. Outgoing messages are
 * encoded into one byte queue, with duplicated descriptors noted by their offset in it, and
 * flushed at once; what the socket refuses waits for a write watch that exists only meanwhile.
 * Incoming bytes and descriptors go to the reader, and each message it completes goes to the
 * owner's callback. Failures on either path meet in one routine that closes everything before
 * reporting why, so callbacks may run inside a send.
 */
#include "app/desktop/SceneChannelEndpoint.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vorlith::scenechannel {

Endpoint::Endpoint(int socket, std::function<void(Message)> onMessage, std::function<void(std::string)> onEnd)
    : socket_(socket), onMessage_(std::move(onMessage)), onEnd_(std::move(onEnd)) {
    fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
    fcntl(socket_, F_SETFD, FD_CLOEXEC);
    // The source holds a raw `this`, so it must be removed before the endpoint goes; `close()`
    // does that.
    readSource_ = g_unix_fd_add(
        socket_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
            static_cast<Endpoint*>(data)->readable();
            return G_SOURCE_CONTINUE;
        },
        this);
}

Endpoint::~Endpoint() {
    *alive_ = false;
    close();
}

// Can be called again: the ids, socket and queues are reset, so a second call finds nothing to
// release. The sources go before the descriptor, so the loop never polls a number that has been
// closed and perhaps reused.
void Endpoint::close() {
    if (readSource_) g_source_remove(readSource_);
    if (writeSource_) g_source_remove(writeSource_);
    readSource_ = writeSource_ = 0;
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    queued_.clear();
    written_ = 0;
    for (const QueuedFile& file : files_) ::close(file.descriptor);
    files_.clear();
}

void Endpoint::end(const std::string& why) {
    if (socket_ < 0) return;
    close();
    // Moved to a local first, so the callback runs at most once and outlives the endpoint if it
    // destroys it. Callers must return without touching members afterwards.
    if (auto onEnd = std::move(onEnd_)) onEnd(why);
}

void Endpoint::send(const Message& message) {
    if (socket_ < 0) return;
    std::vector<std::uint8_t> bytes = encode(message);
    // Only unsent bytes count, and exactly `maxQueued` still fits. With pictures of 7680 * 4320 *
    // 4 + 1024 bytes, the limit is twice that, 265,422,848.
    if (queued_.size() - written_ + bytes.size() > maxQueued) {
        end("the other end of the scene channel stopped reading");
        return;
    }
    if (written_ > 0 && written_ == queued_.size()) {
        queued_.clear();
        written_ = 0;
    }
    for (const SharedFile& file : filesOf(message)) {
        // A copy of its own, sent however long the message waits in the queue.
        const int copy = file ? fcntl(file->descriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        if (copy < 0) {
            end(std::string("a file for the scene channel could not be had: ") + std::strerror(errno));
            return;
        }
        // Recorded before the bytes are appended, so the queue's present size is the offset of
        // this message's first byte.
        files_.push_back(QueuedFile{queued_.size(), copy});
    }
    queued_.insert(queued_.end(), bytes.begin(), bytes.end());
    flush();
}

void Endpoint::flush() {
    while (socket_ >= 0 && written_ < queued_.size()) {
        // The files of a message go with its first byte, in a send that starts there; a send
        // before it stops short of it.
        std::size_t stop = queued_.size();
        std::vector<int> attached;
        for (const QueuedFile& file : files_) {
            // With 100 bytes queued and a file at offset 60, the first send covers bytes 0 to 59
            // at most; once `written_` is 60, the next carries the file and runs to the end or to
            // the next message with files.
            if (file.at == written_) {
                attached.push_back(file.descriptor);
            } else {
                stop = file.at;
                break;
            }
        }
        iovec part{queued_.data() + written_, stop - written_};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        std::vector<std::uint8_t> control(CMSG_SPACE(sizeof(int) * attached.size()));
        if (!attached.empty()) {
            header.msg_control = control.data();
            header.msg_controllen = control.size();
            cmsghdr* message = CMSG_FIRSTHDR(&header);
            message->cmsg_level = SOL_SOCKET;
            message->cmsg_type = SCM_RIGHTS;
            message->cmsg_len = CMSG_LEN(sizeof(int) * attached.size());
            std::memcpy(CMSG_DATA(message), attached.data(), sizeof(int) * attached.size());
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error here instead of a SIGPIPE that
        // would kill the process.
        const ssize_t count = ::sendmsg(socket_, &header, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watchWrites(true);
            return;
        }
        if (count < 0) {
            end(std::string("the scene channel could not be written: ") + std::strerror(errno));
            return;
        }
        // The send may be partial; the loop goes on from the new offset.
        written_ += static_cast<std::size_t>(count);
        // Sent with the byte that went: the other end has its own copies now.
        for (std::size_t i = 0; i < attached.size(); ++i) {
            ::close(files_.front().descriptor);
            files_.pop_front();
        }
    }
    // Offsets in `files_` count from the start of `queued_`, so it is emptied only when everything
    // has gone and no entry is left.
    queued_.clear();
    written_ = 0;
    watchWrites(false);
}

void Endpoint::watchWrites(bool on) {
    // Repeated calls with the same state do nothing, so a blocked flush never adds a second
    // source. A watch left on an idle socket would wake the loop constantly.
    if (on == (writeSource_ != 0)) return;
    if (!on) {
        g_source_remove(writeSource_);
        writeSource_ = 0;
        return;
    }
    writeSource_ = g_unix_fd_add(
        socket_, G_IO_OUT,
        [](gint, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<Endpoint*>(data);
            self->writable();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void Endpoint::writable() { flush(); }

void Endpoint::readable() {
    std::shared_ptr<bool> alive = alive_;
    std::uint8_t buffer[64 * 1024];
    // A bounded share of the loop per wake, so a chatty other end cannot hold it.
    for (int round = 0; round < 64 && socket_ >= 0; ++round) {
        iovec part{buffer, sizeof buffer};
        alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(int) * maxHeldFiles)];
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t count = ::recvmsg(socket_, &header, MSG_CMSG_CLOEXEC);
        if (count < 0 && errno == EINTR) continue;
        std::vector<int> files;
        for (cmsghdr* message = count >= 0 ? CMSG_FIRSTHDR(&header) : nullptr; message;
             message = CMSG_NXTHDR(&header, message)) {
            if (message->cmsg_level != SOL_SOCKET || message->cmsg_type != SCM_RIGHTS) continue;
            // The length includes the header: two descriptors give 8 bytes beyond CMSG_LEN(0), so
            // n is 2.
            const std::size_t n = (message->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < n; ++i) {
                int descriptor = -1;
                std::memcpy(&descriptor, CMSG_DATA(message) + i * sizeof(int), sizeof(int));
                files.push_back(descriptor);
            }
        }
        // Descriptors are handed over before the bytes are fed, as decoding takes them from the
        // reader. A truncated control message enters here even with no descriptors, since some
        // were lost.
        if (!files.empty() || (header.msg_flags & MSG_CTRUNC)) {
            try {
                // Taken (and closed) by the reader even when refused.
                reader_.receiveFiles(files);
                if (header.msg_flags & MSG_CTRUNC)
                    throw ChannelError("a scene host sent more files at once than its messages carry");
            } catch (const ChannelError& error) {
                end(error.what());
                return;
            }
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // Zero means the other end closed the stream.
        if (count <= 0) {
            end(count == 0 ? "the scene channel was closed"
                           : std::string("the scene channel could not be read: ") + std::strerror(errno));
            return;
        }
        try {
            reader_.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(count)));
        } catch (const ChannelError& error) {
            end(error.what());
            return;
        }
        // One read may complete several messages or none.
        while (auto message = reader_.next()) {
            if (onMessage_) onMessage_(std::move(*message));
            // `alive` is tested first, through the local copy, because `socket_` is gone if the
            // callback destroyed the endpoint.
            if (!*alive || socket_ < 0) return;
        }
    }
}

}  // namespace vorlith::scenechannel
