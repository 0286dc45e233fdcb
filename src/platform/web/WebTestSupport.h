#pragma once

// Test-only: real WebKitGTK pages on the process's private Xvfb, and a small HTTP server on
// 127.0.0.1 whose answers a test scripts. Include from *X11Tests.cpp files only.
#include "platform/web/GtkWebEngine.h"
#include "platform/windowing/DesktopSurface.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"

#include <glib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// GTK, Pango, fontconfig and GLib keep process-wide caches for the life of the process,
// which LeakSanitizer reports once web pages have drawn text (and libx265 keeps a few
// allocations after its last encoder). Named once per test program that shows pages;
// leaks of our own code are still reported.
#define VORLITH_WEB_LEAK_SUPPRESSIONS()                                                            \
    extern "C" const char* __lsan_default_suppressions() {                                         \
        return "leak:libfontconfig.so\nleak:libpango\nleak:libglib-2.0.so\nleak:libexpat.so\n"     \
               "leak:libcairo.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\n" \
               "leak:libjavascriptcoregtk-4.1.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"    \
               "leak:libsrt-gnutls.so\nleak:libx265.so\n";                                         \
    }

namespace vorlith::platform::testing {

// Runs the default main context until `done` holds or `limit` passes; WebKit answers from
// its own processes, so the loop has to turn for them.
inline bool runWebUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Shows a layer tree (with web views in it) in a desktop surface of the given size, so the
// pages are mapped and draw.
class WebStage {
public:
    WebStage(int width, int height) : root_(std::make_shared<Layer>()) {
        root_->boundsWidth = width;
        root_->boundsHeight = height;
        root_->positionX = width / 2.0;
        root_->positionY = height / 2.0;
        surface_ = makeGtkDesktopSurface(ScreenRect{0, 0, static_cast<double>(width), static_cast<double>(height)});
        surface_->setRootLayer(root_);
        surface_->show();
    }
    ~WebStage() { surface_->close(); }

    // Shows `layer` filling the stage.
    void show(const std::shared_ptr<Layer>& layer) {
        layer->boundsWidth = root_->boundsWidth;
        layer->boundsHeight = root_->boundsHeight;
        layer->positionX = root_->positionX;
        layer->positionY = root_->positionY;
        root_->sublayers.push_back(layer);
        surface_->setNeedsDisplay();
    }
    DesktopSurface& surface() { return *surface_; }

private:
    std::shared_ptr<Layer> root_;
    std::unique_ptr<DesktopSurface> surface_;
};

// Accepts connections on 127.0.0.1 and hands each to the current behaviour on its own
// thread: close it at once (the connection is lost), hold it unanswered, or answer.
class LocalHttpServer {
public:
    enum class Behaviour { closeAtOnce, holdUnanswered, answer };

    explicit LocalHttpServer(std::string body) : body_(std::move(body)) {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(socket_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~LocalHttpServer() {
        stopping_ = true;
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
        thread_.join();
        std::lock_guard lock(mutex_);
        for (int held : held_) ::close(held);
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void setBehaviour(Behaviour behaviour) { behaviour_ = behaviour; }
    int connections() const { return connections_; }

private:
    void serve() {
        while (!stopping_) {
            int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (stopping_) return;
                continue;
            }
            ++connections_;
            switch (behaviour_.load()) {
                case Behaviour::closeAtOnce: ::close(client); break;
                case Behaviour::holdUnanswered: {
                    std::lock_guard lock(mutex_);
                    held_.push_back(client);
                    break;
                }
                case Behaviour::answer: {
                    char buffer[4096];
                    (void)::recv(client, buffer, sizeof buffer, 0);
                    std::string response =
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                        "Content-Length: " +
                        std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
                    (void)::send(client, response.data(), response.size(), MSG_NOSIGNAL);
                    ::shutdown(client, SHUT_WR);
                    ::close(client);
                    break;
                }
            }
        }
    }

    std::string body_;
    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<Behaviour> behaviour_{Behaviour::closeAtOnce};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<int> held_;
    std::thread thread_;
};

}  // namespace vorlith::platform::testing
