/*
 * Shows pictures on the X root window by painting them into a pixmap as large as the whole root
 * and announcing it in root window properties. A pixmap doesn't tell which files it shows, so a
 * text property beside it records file and placement for each display, valid while its first line
 * names the current pixmap. Reading uses that record, or saves the monitor's part of a foreign
 * pixmap as a PNG. Setting copies the previous pixmap, repaints one monitor's area, publishes the
 * result and frees the old pixmap. It works on a connection of its own, whose pixmap outlives it.
 */
#include "platform/desktop/RootWindowDesktopImageBackend.h"

#include "platform/desktop/DesktopImagePlacement.h"
#include "platform/files/AtomicFile.h"
#include "platform/image/ImageDecoding.h"
#include "platform/image/ImagePlacement.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

namespace vorlith::platform {

namespace {

// Xlib reports a pixmap that vanished meanwhile through the process's error handler; a
// handler of our own counts the error instead of ending the process.
std::mutex errorMutex;
// Guarded by errorMutex. It is a global because Xlib's handler is a plain function with no room
// for state of ours.
int trappedErrors = 0;
int countError(Display*, XErrorEvent*) {
    ++trappedErrors;
    return 0;
}

// The error handler belongs to the whole process, so a trap holds the mutex for its lifetime; a
// second trap in the same thread meanwhile would block forever. Requests are sent asynchronously
// and their errors arrive later, so failed() has to be called after the last request that may
// fail, before the trap ends.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display), lock_(errorMutex) {
        // Errors of earlier requests arrive now and go to the previous handler, not into our
        // count.
        XSync(display_, False);
        trappedErrors = 0;
        previous_ = XSetErrorHandler(countError);
    }
    // Runs before the members are destroyed, so the handler is put back while the mutex is still
    // held.
    ~ErrorTrap() { XSetErrorHandler(previous_); }
    // Whether a request since the trap was set failed.
    bool failed() {
        // Waits for the server to answer what was sent, so that a late error is counted too.
        XSync(display_, False);
        return trappedErrors != 0;
    }

private:
    Display* display_;
    std::unique_lock<std::mutex> lock_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

Pixmap readPixmapProperty(Display* display, const char* name) {
    // Asks for the name without creating it: if the server doesn't know it, no property of that
    // name can exist.
    Atom property = XInternAtom(display, name, True);
    if (property == None) return None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    Pixmap pixmap = None;
    // Accepts exactly one value of type pixmap; anything else under that name reads as None.
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_PIXMAP, &type, &format,
                           &count, &remaining, &data) == Success &&
        type == XA_PIXMAP && format == 32 && count == 1 && data) {
        // Xlib delivers 32-bit property items as an array of long, even where long has 64 bits.
        pixmap = static_cast<Pixmap>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pixmap;
}

std::string readTextProperty(Display* display, const char* name) {
    Atom property = XInternAtom(display, name, True);
    if (property == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::string text;
    // The length counts units of four bytes, so up to 4 MiB are read. A property of another type
    // comes back with no items and gives an empty text.
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1 << 20, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &remaining,
                           &data) == Success &&
        format == 8 && data) {
        text.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    return text;
}

// Places one colour channel within a pixel, from the visual's mask. The mask 0x07e0 has shift 5
// and 6 bits: 255 encodes to 63 << 5 = 0x07e0, and decoding that gives 63 * 255 / 63 = 255. A mask
// of zero has no bits, and both directions then give 0.
struct Channel {
    int shift = 0;
    int bits = 8;
    explicit Channel(unsigned long mask)
        : shift(mask ? std::countr_zero(mask) : 0), bits(mask ? std::popcount(mask) : 0) {}
    // The value has to lie within 0 to 255, or it would spill into the neighbouring channel.
    unsigned long encode(unsigned value) const {
        if (bits == 0) return 0;
        return static_cast<unsigned long>(bits >= 8 ? value << (bits - 8) : value >> (8 - bits)) << shift;
    }
    std::uint8_t decode(unsigned long pixel) const {
        if (bits == 0) return 0;
        const unsigned long value = (pixel >> shift) & ((1ul << bits) - 1);
        // Narrow channels are scaled by their maximum instead of shifted, so that full intensity
        // comes back as 255; shifting 31 of a 5-bit channel would stop at 248.
        return static_cast<std::uint8_t>(bits >= 8 ? value >> (bits - 8) : value * 255 / ((1ul << bits) - 1));
    }
};

ImageFit fitFor(DesktopImagePlacement placed) {
    switch (placed) {
        case DesktopImagePlacement::zoom: return ImageFit::fill;
        case DesktopImagePlacement::scaled: return ImageFit::fit;
        case DesktopImagePlacement::stretched: return ImageFit::stretch;
        case DesktopImagePlacement::centered: return ImageFit::center;
    }
    return ImageFit::fill;
}

// Gives an empty vector when libpng fails.
std::vector<std::uint8_t> encodePng(const RgbaImage& image) {
    png_image description;
    std::memset(&description, 0, sizeof description);
    description.version = PNG_IMAGE_VERSION;
    description.width = static_cast<png_uint_32>(image.width());
    description.height = static_cast<png_uint_32>(image.height());
    description.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // Without a buffer this call just reports the size needed; the second one writes.
    if (!png_image_write_to_memory(&description, nullptr, &size, 0, image.pixels().data(),
                                   static_cast<png_int_32>(image.bytesPerRow()), nullptr))
        return {};
    std::vector<std::uint8_t> bytes(size);
    if (!png_image_write_to_memory(&description, bytes.data(), &size, 0, image.pixels().data(),
                                   static_cast<png_int_32>(image.bytesPerRow()), nullptr))
        return {};
    // The second call sets the size to what it really wrote.
    bytes.resize(size);
    return bytes;
}

}  // namespace

// The pictures this backend set, as the property beside the root pixmap records them.
struct RootWindowDesktopImageBackend::Pictures {
    struct Entry {
        std::filesystem::path file;
        // The placement's enumeration value in decimal. Renumbering the enumeration would change
        // the meaning of records already on a root window.
        std::string placement;
    };
    Pixmap root = None;
    // Empty unless the recorded pixmap is the root's current one.
    std::map<std::uint32_t, Entry> entries;

    // The first line is the pixmap in decimal, then one line for each display: ID, placement and
    // file, separated by tabs. The caller passes the pixmap the record is to belong to, which need
    // not be the current root.
    std::string text(Pixmap pixmap) const {
        std::ostringstream out;
        out << pixmap << '\n';
        for (const auto& [displayID, entry] : entries)
            out << displayID << '\t' << entry.placement << '\t' << entry.file.string() << '\n';
        return out.str();
    }
};

std::unique_ptr<RootWindowDesktopImageBackend> RootWindowDesktopImageBackend::open(Setup setup) {
    // With a null name Xlib takes the display from the DISPLAY environment variable.
    Display* display = XOpenDisplay(setup.displayName.empty() ? nullptr : setup.displayName.c_str());
    if (!display) return nullptr;
    return std::unique_ptr<RootWindowDesktopImageBackend>(new RootWindowDesktopImageBackend(display, std::move(setup)));
}

RootWindowDesktopImageBackend::RootWindowDesktopImageBackend(Display* display, Setup setup)
    : display_(display), setup_(std::move(setup)) {}

RootWindowDesktopImageBackend::~RootWindowDesktopImageBackend() { XCloseDisplay(display_); }

RootWindowDesktopImageBackend::Pictures RootWindowDesktopImageBackend::readPictures() {
    Pictures pictures;
    pictures.root = readPixmapProperty(display_, "_XROOTPMAP_ID");
    if (pictures.root == None) return pictures;
    std::istringstream lines(readTextProperty(display_, picturesProperty));
    std::string line;
    // Another program may have replaced the pixmap and left our property behind. The record then
    // describes a picture no longer shown, and the entries stay empty.
    if (!std::getline(lines, line) || line != std::to_string(pictures.root)) return pictures;
    while (std::getline(lines, line)) {
        const auto first = line.find('\t');
        const auto second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) continue;
        std::uint32_t displayID = 0;
        auto [end, error] = std::from_chars(line.data(), line.data() + first, displayID);
        // The number has to fill the whole field: "1x" is skipped like a line with too few tabs.
        if (error != std::errc() || end != line.data() + first) continue;
        // The file is all that follows the second tab, so a tab within its name survives.
        pictures.entries[displayID] = {line.substr(second + 1), line.substr(first + 1, second - first - 1)};
    }
    return pictures;
}

// Copies the part of the pixmap that the monitor shows into a PNG. Any failure gives no value
// instead of an exception.
std::optional<std::filesystem::path> RootWindowDesktopImageBackend::savedOriginal(unsigned long pixmap,
                                                                                  const PixelRect& area,
                                                                                  std::uint32_t displayID) {
    char name[64];
    // Pixmap and display together make the name: 0x1400001 on display 2 becomes
    // "root-1400001-2.png". When that file exists it is returned without reading any pixels.
    std::snprintf(name, sizeof name, "root-%lx-%u.png", pixmap, displayID);
    const auto file = setup_.originalsFolder / name;
    std::error_code missing;
    if (std::filesystem::is_regular_file(file, missing)) return file;

    // The property may name a pixmap that was freed since, and the requests below then fail.
    ErrorTrap trap(display_);
    Window root = None;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (!XGetGeometry(display_, pixmap, &root, &x, &y, &width, &height, &border, &depth) || trap.failed())
        return std::nullopt;
    // Cuts the area to the pixmap, since the server refuses to read outside it. With a pixmap 1920
    // wide and a monitor at 1280 that is 1280 wide, right is min(1920, 2560) = 1920 and 640
    // columns remain.
    const int left = std::max(0, area.x);
    const int top = std::max(0, area.y);
    const int right = std::min<int>(static_cast<int>(width), area.x + area.width);
    const int bottom = std::min<int>(static_cast<int>(height), area.y + area.height);
    if (right <= left || bottom <= top) return std::nullopt;
    XImage* pixels = XGetImage(display_, pixmap, left, top, static_cast<unsigned>(right - left),
                               static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (trap.failed() || !pixels) {
        if (pixels) XDestroyImage(pixels);
        return std::nullopt;
    }
    auto image = RgbaImage::create(right - left, bottom - top);
    if (!image) {
        XDestroyImage(pixels);
        return std::nullopt;
    }
    // A pixmap has no visual of its own, so the screen's default one says where its channels lie.
    Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
    const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
    for (int row = 0; row < image->height(); ++row) {
        auto out = image->row(row);
        for (int column = 0; column < image->width(); ++column) {
            const unsigned long pixel = XGetPixel(pixels, column, row);
            out[column * 4] = red.decode(pixel);
            out[column * 4 + 1] = green.decode(pixel);
            out[column * 4 + 2] = blue.decode(pixel);
            // The copy is stored fully opaque.
            out[column * 4 + 3] = 255;
        }
    }
    XDestroyImage(pixels);
    auto bytes = encodePng(*image);
    if (bytes.empty()) return std::nullopt;
    try {
        writeFileCreatingFolder(file, bytes);
    } catch (const FileError&) {
        return std::nullopt;
    }
    return file;
}

std::optional<std::filesystem::path> RootWindowDesktopImageBackend::desktopImageURL(const DesktopDisplay& display) {
    // Without a function for the monitor's area no display is known, and there is nothing to read.
    auto area = setup_.monitorArea ? setup_.monitorArea(display.displayID) : std::nullopt;
    if (!area) return std::nullopt;
    Pictures pictures = readPictures();
    if (pictures.root == None) return std::nullopt;
    if (auto found = pictures.entries.find(display.displayID); found != pictures.entries.end())
        return found->second.file;
    // No entry for this display: someone else's picture, or one copied over when another monitor
    // was set. This read may write a file.
    return savedOriginal(pictures.root, *area, display.displayID);
}

DesktopImageOptions RootWindowDesktopImageBackend::desktopImageOptions(const DesktopDisplay& display) {
    auto area = setup_.monitorArea ? setup_.monitorArea(display.displayID) : std::nullopt;
    if (!area) return {};
    Pictures pictures = readPictures();
    if (pictures.root == None) return {};
    if (auto found = pictures.entries.find(display.displayID); found != pictures.entries.end()) {
        for (auto placed : {DesktopImagePlacement::zoom, DesktopImagePlacement::scaled,
                            DesktopImagePlacement::stretched, DesktopImagePlacement::centered}) {
            // Compares with the number that setDesktopImageURL recorded; a text that matches none
            // gives empty options.
            if (found->second.placement == std::to_string(static_cast<int>(placed))) return options(placed);
        }
        return {};
    }
    // A copy of someone else's picture, cut to the monitor: it goes back one to one.
    return options(DesktopImagePlacement::centered);
}

void RootWindowDesktopImageBackend::setDesktopImageURL(const std::filesystem::path& url, const DesktopDisplay& display,
                                                       const DesktopImageOptions& given) {
    auto area = setup_.monitorArea ? setup_.monitorArea(display.displayID) : std::nullopt;
    if (!area || area->width < 1 || area->height < 1) throw DisplayNotFound();
    const DesktopImagePlacement placed = placement(given);
    std::optional<RGBABitmap> picture;
    // All decoding and layout come before the first change on the server, so a bad picture leaves
    // the screen as it was.
    try {
        auto decoded =
            ImageDecoding::image(url, {placed == DesktopImagePlacement::centered ? ImageDecoding::Size::Case::center
                                                                                 : ImageDecoding::Size::Case::covering,
                                       area->width, area->height});
        // The blending below relies on colours already multiplied by their alpha.
        auto upright = RGBABitmap::from(std::move(decoded.image).premultiplied());
        // Orientation 1 is upright already.
        if (upright && decoded.orientation != 1) upright = upright->oriented(static_cast<int>(decoded.orientation));
        if (upright) picture = placedOnCanvas(*upright, area->width, area->height, fitFor(placed));
    } catch (const Error& error) {
        throw DesktopImageError(error.what());
    }
    if (!picture) throw DesktopImageError("can't lay out " + url.string() + " on the screen");
    const DesktopColor fill = fillColorOption(given).value_or(DesktopColor{});

    // The close-down mode set at the end covers a whole connection, and the pixmap is to stay when
    // that connection closes. The long-lived display_ can serve for neither.
    Display* connection = XOpenDisplay(setup_.displayName.empty() ? nullptr : setup_.displayName.c_str());
    if (!connection) throw DesktopImageError("can't open the X display");
    const int screen = DefaultScreen(connection);
    const Window root = RootWindow(connection, screen);
    const unsigned rootWidth = static_cast<unsigned>(DisplayWidth(connection, screen));
    const unsigned rootHeight = static_cast<unsigned>(DisplayHeight(connection, screen));
    const unsigned depth = static_cast<unsigned>(DefaultDepth(connection, screen));
    Visual* visual = DefaultVisual(connection, screen);

    // Read through the other connection, which works because pixmap IDs hold for the whole server.
    Pictures pictures = readPictures();
    const Pixmap previous = pictures.root;
    const Pixmap previousRetained = readPixmapProperty(connection, "ESETROOT_PMAP_ID");
    // One pixmap covers all monitors, hence the root's size and not the area's.
    const Pixmap pixmap = XCreatePixmap(connection, root, rootWidth, rootHeight, depth);
    GC context = XCreateGC(connection, pixmap, 0, nullptr);
    // A new pixmap has undefined contents. Black remains wherever neither the old picture nor the
    // new one paints.
    XSetForeground(connection, context, BlackPixel(connection, screen));
    XFillRectangle(connection, pixmap, context, 0, 0, rootWidth, rootHeight);
    if (previous != None) {
        // The other monitors keep what they show.
        ErrorTrap trap(connection);
        // The old pixmap may be gone or have another depth. The error is then swallowed by the
        // trap and the black stays.
        XCopyArea(connection, previous, pixmap, context, 0, 0, rootWidth, rootHeight, 0, 0);
        (void)trap.failed();
    }

    const auto& canvas = picture->image();
    XImage* image = XCreateImage(connection, visual, depth, ZPixmap, 0, nullptr, static_cast<unsigned>(canvas.width()),
                                 static_cast<unsigned>(canvas.height()), 32, 0);
    if (!image) {
        XFreeGC(connection, context);
        XFreePixmap(connection, pixmap);
        XCloseDisplay(connection);
        throw DesktopImageError("can't make the picture for the X server");
    }
    // XDestroyImage frees this buffer along with the image, so it has to come from malloc or
    // calloc. Its size is known just now, since Xlib worked out the bytes per line.
    image->data = static_cast<char*>(std::calloc(static_cast<std::size_t>(image->bytes_per_line), image->height));
    const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
    // Lays a premultiplied component over the fill colour. With component 64, alpha 128 and fill
    // 1.0, the fill adds 255 * 127 / 255 = 127, and 191.5 is cut to 191. The 0.5 rounds to
    // nearest, and the upper limit keeps the result within 8 bits.
    auto over = [](std::uint8_t component, std::uint8_t alpha, double fillComponent) {
        const double below = std::clamp(fillComponent, 0.0, 1.0) * 255.0 * (255 - alpha) / 255.0;
        return static_cast<unsigned>(std::min(255.0, component + below + 0.5));
    };
    for (std::int64_t row = 0; row < canvas.height(); ++row) {
        auto in = canvas.row(row);
        for (std::int64_t column = 0; column < canvas.width(); ++column) {
            const std::uint8_t alpha = in[column * 4 + 3];
            XPutPixel(image, static_cast<int>(column), static_cast<int>(row),
                      red.encode(over(in[column * 4], alpha, fill.red)) |
                          green.encode(over(in[column * 4 + 1], alpha, fill.green)) |
                          blue.encode(over(in[column * 4 + 2], alpha, fill.blue)));
        }
    }
    // Goes to the monitor's place within the root, leaving the copied pixels around it.
    XPutImage(connection, pixmap, context, image, 0, 0, area->x, area->y, static_cast<unsigned>(canvas.width()),
              static_cast<unsigned>(canvas.height()));
    XDestroyImage(image);
    XFreeGC(connection, context);

    // Entries of other displays are carried over, as their pixels were copied as well. After a
    // foreign picture there are none, and those displays are later read by cutting them out of
    // this pixmap.
    pictures.entries[display.displayID] = {url, std::to_string(static_cast<int>(placed))};
    // Must name the new pixmap: with the old number readPictures() would discard the record.
    const std::string record = pictures.text(pixmap);
    // Xlib expects 32-bit property items as long, the counterpart of the reading above.
    const long pixmapValue = static_cast<long>(pixmap);
    // The first name is where readPictures() looks for the current picture; the second marks a
    // pixmap that the next setter may free.
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        XChangeProperty(connection, root, XInternAtom(connection, name, False), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pixmapValue), 1);
    }
    XChangeProperty(connection, root, XInternAtom(connection, picturesProperty, False),
                    XInternAtom(connection, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(record.data()), static_cast<int>(record.size()));
    XSetWindowBackgroundPixmap(connection, root, pixmap);
    // Setting the background repaints nothing by itself; clearing the window does.
    XClearWindow(connection, root);
    // Comes after the copy and after the properties point to the new pixmap, so neither still
    // needs the old one. If the two properties disagree, nothing is freed.
    if (previousRetained != None && previousRetained == previous) {
        // The previous setter kept its pixmap alive past its connection for exactly this:
        // the next setter frees it.
        ErrorTrap trap(connection);
        // Ends the client that made the pixmap. If its connection is closed already, this frees
        // what it left behind.
        XKillClient(connection, previousRetained);
        (void)trap.failed();
    }
    // Without this, closing the connection would free the pixmap and the properties would name one
    // that is gone. The graphics context was freed above, so it isn't retained along with it.
    XSetCloseDownMode(connection, RetainPermanent);
    XCloseDisplay(connection);
    XSync(display_, False);
}

}  // namespace vorlith::platform
