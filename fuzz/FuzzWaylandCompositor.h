#pragma once

// For the Wayland fuzzers: a compositor played on a thread of the fuzzer's own, at the other
// end of a socket pair that our client code takes through WAYLAND_SOCKET, as a program a
// compositor starts would. It answers the client's requests as a compositor does (the
// registry, binds, round trips) and announces two outputs, the xdg-output manager and the
// wlroots window list; after the first round trip on a registry it sends the fuzzer's events,
// whose arguments libwayland-client parses from the raw bytes given, as it would parse a
// hostile compositor's. Every round trip is answered, so the client never waits for ever.

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

// A compositor's message that makes a new object (a window, in the window list) is read, and
// its proxy made by libwayland-client, before the messages after it; when one of those
// breaks the protocol, the connection fails before the first is handed to a listener, and
// libwayland keeps the proxy it made until the process ends: no code of ours ever holds it.
// Included by one source of each fuzzer only.
extern "C" const char* __lsan_default_suppressions() { return "leak:wl_display_read_events\n"; }

namespace vorlith::fuzzing {

class FuzzWaylandCompositor {
public:
    // The globals the compositor offers, by their registry names.
    enum Global : std::uint32_t { firstOutput = 1, secondOutput, xdgOutputManager, windowListManager };

    // Hands the client's end to the next wl_display_connect(nullptr) of this process.
    explicit FuzzWaylandCompositor(std::span<const std::uint8_t> events) : events_(events.begin(), events.end()) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) ::abort();
        server_ = ends[0];
        // libwayland-client takes the descriptor and forgets the variable.
        ::setenv("WAYLAND_SOCKET", std::to_string(ends[1]).c_str(), 1);
        thread_ = std::thread([this] { serve(); });
    }
    // Once the client has disconnected: the thread ends when its end closes.
    ~FuzzWaylandCompositor() {
        ::unsetenv("WAYLAND_SOCKET");
        thread_.join();
        ::close(server_);
    }
    FuzzWaylandCompositor(const FuzzWaylandCompositor&) = delete;
    FuzzWaylandCompositor& operator=(const FuzzWaylandCompositor&) = delete;

private:
    struct Writer {
        std::vector<std::uint8_t> bytes;
        void word(std::uint32_t value) {
            const auto* at = reinterpret_cast<const std::uint8_t*>(&value);
            bytes.insert(bytes.end(), at, at + 4);
        }
        void text(const std::string& value) {
            word(static_cast<std::uint32_t>(value.size() + 1));
            bytes.insert(bytes.end(), value.begin(), value.end());
            bytes.push_back(0);
            while (bytes.size() % 4) bytes.push_back(0);
        }
    };

    void send(std::uint32_t object, std::uint16_t opcode, const std::vector<std::uint8_t>& arguments) {
        Writer message;
        message.word(object);
        message.word(static_cast<std::uint32_t>((8 + arguments.size()) << 16 | opcode));
        message.bytes.insert(message.bytes.end(), arguments.begin(), arguments.end());
        std::size_t written = 0;
        while (written < message.bytes.size()) {
            const ssize_t now =
                ::send(server_, message.bytes.data() + written, message.bytes.size() - written, MSG_NOSIGNAL);
            if (now <= 0) return;
            written += static_cast<std::size_t>(now);
        }
    }

    void announceGlobals() {
        const std::pair<Global, std::pair<const char*, std::uint32_t>> globals[] = {
            {firstOutput, {"wl_output", 4}},
            {secondOutput, {"wl_output", 4}},
            {xdgOutputManager, {"zxdg_output_manager_v1", 3}},
            {windowListManager, {"zwlr_foreign_toplevel_manager_v1", 3}}};
        for (const auto& [name, offer] : globals) {
            Writer global;
            global.word(name);
            global.text(offer.first);
            global.word(offer.second);
            send(registry_, 0, global.bytes);
        }
    }

    // The fuzzer's events, each: a byte for its object (and for some, one to choose which),
    // a byte for its opcode, a byte for its arguments' length, then the arguments.
    void sendEvents() {
        std::size_t at = 0;
        auto next = [&]() -> std::uint8_t { return at < events_.size() ? events_[at++] : 0; };
        while (at < events_.size()) {
            const std::uint8_t kind = next();
            std::uint32_t object = 0;
            switch (kind % 8) {
                case 0: {
                    // A new window: the manager's `toplevel` with an id from the compositor's range.
                    const std::uint32_t handle = 0xFF000000u + static_cast<std::uint32_t>(toplevels_.size());
                    if (!bound_.contains(windowListManager)) continue;
                    Writer announced;
                    announced.word(handle);
                    send(bound_[windowListManager], 0, announced.bytes);
                    toplevels_.push_back(handle);
                    continue;
                }
                case 1: {
                    const std::uint8_t which = next();
                    if (!toplevels_.empty()) object = toplevels_[which % toplevels_.size()];
                    break;
                }
                case 2: object = bound_[firstOutput]; break;
                case 3: object = bound_[secondOutput]; break;
                case 4: object = xdgOutputs_[bound_[firstOutput]]; break;
                case 5: object = xdgOutputs_[bound_[secondOutput]]; break;
                case 6: object = bound_[windowListManager]; break;
                default: object = registry_; break;
            }
            const std::uint16_t opcode = next() % 12;
            const std::size_t length = next() % 96;
            std::vector<std::uint8_t> arguments;
            for (std::size_t i = 0; i < length; ++i) arguments.push_back(next());
            while (arguments.size() % 4) arguments.push_back(0);
            if (object != 0) send(object, opcode, arguments);
        }
    }

    // The client's requests: what the compositor must know to answer.
    void request(std::uint32_t object, std::uint16_t opcode, const std::uint8_t* arguments, std::size_t length) {
        auto word = [&](std::size_t offset) -> std::uint32_t {
            std::uint32_t value = 0;
            if (offset + 4 <= length) std::memcpy(&value, arguments + offset, 4);
            return value;
        };
        if (object == 1 && opcode == 0) {
            // wl_display.sync: the round trip's callback, done once what it follows is sent.
            if (registryRounds_ == 1) announceGlobals();
            if (registryRounds_ == 2) sendEvents();
            if (registryRounds_ > 0) ++registryRounds_;
            Writer done;
            done.word(++serial_);
            const std::uint32_t callback = word(0);
            send(callback, 0, done.bytes);
            Writer deleted;
            deleted.word(callback);
            send(1, 1, deleted.bytes);
        } else if (object == 1 && opcode == 1) {
            registry_ = word(0);
            registryRounds_ = 1;
            bound_.clear();
            xdgOutputs_.clear();
            toplevels_.clear();
        } else if (object == registry_ && opcode == 0) {
            // bind(name, interface, version, id): the id after the padded interface name.
            const std::uint32_t textLength = word(4);
            const std::size_t after = 8 + (static_cast<std::size_t>(textLength) + 3) / 4 * 4;
            bound_[word(0)] = word(after + 4);
        } else if (bound_.contains(xdgOutputManager) && object == bound_[xdgOutputManager] && opcode == 1) {
            // get_xdg_output(id, output).
            xdgOutputs_[word(4)] = word(0);
        }
    }

    void serve() {
        std::vector<std::uint8_t> pending;
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(server_, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            pending.insert(pending.end(), buffer, buffer + got);
            std::size_t at = 0;
            while (pending.size() - at >= 8) {
                std::uint32_t object = 0, sizeAndOpcode = 0;
                std::memcpy(&object, pending.data() + at, 4);
                std::memcpy(&sizeAndOpcode, pending.data() + at + 4, 4);
                const std::size_t size = sizeAndOpcode >> 16;
                if (size < 8) return;
                if (pending.size() - at < size) break;
                request(object, static_cast<std::uint16_t>(sizeAndOpcode & 0xFFFF), pending.data() + at + 8, size - 8);
                at += size;
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }

    std::vector<std::uint8_t> events_;
    int server_ = -1;
    std::thread thread_;
    std::uint32_t registry_ = 0;
    int registryRounds_ = 0;
    std::uint32_t serial_ = 0;
    // Registry name -> the id the client bound it as; an output's id -> its xdg-output's.
    std::map<std::uint32_t, std::uint32_t> bound_;
    std::map<std::uint32_t, std::uint32_t> xdgOutputs_;
    std::vector<std::uint32_t> toplevels_;
};

}  // namespace vorlith::fuzzing
