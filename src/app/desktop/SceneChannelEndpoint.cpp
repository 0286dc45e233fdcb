#include "app/desktop/SceneChannelEndpoint.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlith::scenechannel {

Endpoint::Endpoint(int socket, std::function<void(Message)> onMessage, std::function<void(std::string)> onEnd)
    : socket_(socket), onMessage_(std::move(onMessage)), onEnd_(std::move(onEnd)) {
    fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
    fcntl(socket_, F_SETFD, FD_CLOEXEC);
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

void Endpoint::close() {
    if (readSource_) g_source_remove(readSource_);
    if (writeSource_) g_source_remove(writeSource_);
    readSource_ = writeSource_ = 0;
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    queued_.clear();
    written_ = 0;
}

void Endpoint::end(const std::string& why) {
    if (socket_ < 0) return;
    close();
    if (auto onEnd = std::move(onEnd_)) onEnd(why);
}

void Endpoint::send(const Message& message) {
    if (socket_ < 0) return;
    std::vector<std::uint8_t> bytes = encode(message);
    if (queued_.size() - written_ + bytes.size() > maxQueued) {
        end("the other end of the scene channel stopped reading");
        return;
    }
    if (written_ > 0 && written_ == queued_.size()) {
        queued_.clear();
        written_ = 0;
    }
    queued_.insert(queued_.end(), bytes.begin(), bytes.end());
    flush();
}

void Endpoint::flush() {
    while (socket_ >= 0 && written_ < queued_.size()) {
        const ssize_t count = ::send(socket_, queued_.data() + written_, queued_.size() - written_, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watchWrites(true);
            return;
        }
        if (count < 0) {
            end(std::string("the scene channel could not be written: ") + std::strerror(errno));
            return;
        }
        written_ += static_cast<std::size_t>(count);
    }
    queued_.clear();
    written_ = 0;
    watchWrites(false);
}

void Endpoint::watchWrites(bool on) {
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
        const ssize_t count = ::recv(socket_, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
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
        while (auto message = reader_.next()) {
            if (onMessage_) onMessage_(std::move(*message));
            if (!*alive || socket_ < 0) return;
        }
    }
}

}  // namespace vorlith::scenechannel
