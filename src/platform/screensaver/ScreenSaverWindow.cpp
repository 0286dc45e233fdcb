/*
 * Draws RGBA pictures into a window that belongs to another X client. The constructor opens a
 * connection of its own, checks that the window exists and is true colour, and records its bounds
 * and a graphics context. Each `draw` then clips to those bounds, converts the pixels to the
 * layout given by the visual's colour masks and sends them to the server.
 */
#include "platform/screensaver/ScreenSaverWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <charconv>
#include <cstdlib>
#include <string>

namespace vorlith::platform {

struct ScreenSaverWindow::Connection {
    ::Display* display = nullptr;
    ::Window window = 0;
    ::GC gc = nullptr;
    ::Visual* visual = nullptr;
    int depth = 0;

    // Also cleans up when the `ScreenSaverWindow` constructor throws halfway, hence the null
    // checks. The context goes first, as freeing it needs the open display.
    ~Connection() {
        if (gc) XFreeGC(display, gc);
        if (display) XCloseDisplay(display);
    }
};

namespace {

// Set while the window is looked up, so that a bad window id is an error instead of
// Xlib's default of ending the process.
bool lookupFailed = false;
// Xlib's error handler is process-wide and takes no user data, so the result goes through a
// file-level flag.
int noteLookupFailure(::Display*, XErrorEvent*) {
    lookupFailed = true;
    return 0;
}

struct Channel {
    int shift = 0;
    int bits = 0;
};

// Mask 0xF800 gives shift 11 and 5 bits. An empty mask returns early, because its count of
// trailing zeros would be the full width of the type, which is no valid shift.
Channel channelOf(unsigned long mask) {
    if (mask == 0) return {};
    return {std::countr_zero(mask), std::popcount(mask)};
}

// Fits an 8-bit value to the channel's width, then moves it into place: 200 in a 5-bit channel at
// shift 11 becomes 25, then 51200.
unsigned long placed(std::uint8_t value, Channel channel) {
    if (channel.bits == 0) return 0;
    const unsigned long scaled = channel.bits >= 8 ? static_cast<unsigned long>(value) << (channel.bits - 8)
                                                   : static_cast<unsigned long>(value) >> (8 - channel.bits);
    return scaled << channel.shift;
}

}  // namespace

std::optional<std::uint32_t> ScreenSaverWindow::parseWindowID(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        // `from_chars` does not accept the prefix itself, even in base 16.
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Rejects a bare "0x", trailing characters as in "12 ", values above 32 bits such as
    // "4294967296", and zero, which is no window.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

ScreenSaverWindow::ScreenSaverWindow(std::uint32_t window) : connection_(std::make_unique<Connection>()) {
    connection_->display = XOpenDisplay(nullptr);
    if (!connection_->display) throw Error("Can't connect to the X server");
    connection_->window = window;
    XWindowAttributes attributes{};
    // Clears what an earlier failed lookup may have left.
    lookupFailed = false;
    auto previous = XSetErrorHandler(noteLookupFailure);
    const bool found = XGetWindowAttributes(connection_->display, window, &attributes) != 0;
    // Makes the server answer everything sent so far, so that an error arrives while our handler
    // is still installed.
    XSync(connection_->display, False);
    XSetErrorHandler(previous);
    if (!found || lookupFailed) throw Error("No window " + std::to_string(window) + " to draw in");
    // Only in true colour do the masks describe the colour directly; other classes go through a
    // colormap.
    if (!attributes.visual || attributes.visual->c_class != TrueColor)
        throw Error("The window's visual is not true colour");
    connection_->visual = attributes.visual;
    connection_->depth = attributes.depth;
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    // The attributes give a position relative to the parent, so the window's origin is translated
    // to the root instead.
    XTranslateCoordinates(connection_->display, window, attributes.root, 0, 0, &rootX, &rootY, &child);
    bounds_ = PixelRect{rootX, rootY, attributes.width, attributes.height};
    connection_->gc = XCreateGC(connection_->display, window, 0, nullptr);
}

// Defined here, where `Connection` is complete, as the `unique_ptr` needs to delete it.
ScreenSaverWindow::~ScreenSaverWindow() = default;

void ScreenSaverWindow::draw(const RgbaImage& picture, int x, int y) {
    // In a window 1920 wide, a picture 800 wide at x = 1500 keeps 420 columns. Nothing is drawn
    // when no pixels remain or when `x` or `y` is negative.
    const int width = static_cast<int>(std::min<std::int64_t>(picture.width(), bounds_.width - x));
    const int height = static_cast<int>(std::min<std::int64_t>(picture.height(), bounds_.height - y));
    if (width <= 0 || height <= 0 || x < 0 || y < 0) return;
    auto* display = connection_->display;
    // Created without data, so that Xlib works out `bytes_per_line` and the buffer can be sized
    // from it.
    XImage* image = XCreateImage(display, connection_->visual, static_cast<unsigned>(connection_->depth), ZPixmap, 0,
                                 nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (!image) return;
    // Must come from `malloc`, because `XDestroyImage` frees the buffer along with the image.
    image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * height));
    if (!image->data) {
        XDestroyImage(image);
        return;
    }
    const Channel red = channelOf(image->red_mask), green = channelOf(image->green_mask),
                  blue = channelOf(image->blue_mask);
    // Whole 32-bit pixels in this machine's byte order are written directly; anything
    // else through Xlib's pixel setter.
    const bool direct =
        image->bits_per_pixel == 32 && (image->byte_order == LSBFirst) == (std::endian::native == std::endian::little);
    for (int row = 0; row < height; ++row) {
        auto source = picture.row(row);
        auto* out =
            reinterpret_cast<std::uint32_t*>(image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line);
        for (int column = 0; column < width; ++column) {
            // Premultiplied over black is the colour as it stands.
            const std::uint8_t* pixel = &source[static_cast<std::size_t>(column) * 4];
            // With masks 0xFF0000, 0xFF00 and 0xFF, the pixel (255, 128, 0) becomes 0xFF8000; the
            // alpha byte is not read.
            const unsigned long value = placed(pixel[0], red) | placed(pixel[1], green) | placed(pixel[2], blue);
            if (direct)
                out[column] = static_cast<std::uint32_t>(value);
            else
                XPutPixel(image, column, row, value);
        }
    }
    // Copies the pixels into the request, so the image can be destroyed straight away.
    XPutImage(display, connection_->window, connection_->gc, image, 0, 0, x, y, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XDestroyImage(image);
    // Sends the buffered request now, as nothing else here would push it out.
    XFlush(display);
}

}  // namespace vorlith::platform
