#pragma once

#include <filesystem>
#include <memory>

namespace vorlith::testing {

// A mouse for a wlroots compositor that has none (a headless one started without input
// devices): a virtual pointer (wlr-virtual-pointer) on a connection of its own, which gives
// the seat its pointer, so that clients get pointer events as from a person's mouse.
class VirtualPointer {
public:
    // `socket`: the compositor's socket path; the layout is `width` by `height` points.
    VirtualPointer(const std::filesystem::path& socket, int width, int height);
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    bool isReady() const;
    // Moves to a point of the layout; false when the compositor went away.
    bool moveTo(int x, int y);
    bool click(int x, int y);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace vorlith::testing
