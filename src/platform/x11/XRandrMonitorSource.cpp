/*
 * Describes the monitors of the X screen and derives the global screen space from them. The
 * constructor opens the connection and settles once whether RandR 1.5 is there; `monitors` then
 * asks the server afresh at each call, and `screenSpace` builds on its result. When no monitors
 * are reported, the screen space covers the whole root window, or is an empty rectangle at scale 1
 * when there is no server.
 */
#include "platform/x11/XRandrMonitorSource.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace vorlith::platform {

struct XRandrMonitorSource::Connection {
    Display* display = nullptr;
    bool hasMonitors = false;
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

namespace {

// EDID blocks are 128 bytes each and at most 256 blocks long.
constexpr long maximumEdidLongs = 256 * 128 / 4;

std::optional<std::vector<std::uint8_t>> readEdid(Display* display, RROutput output) {
    // With `True` the atom is looked up but not created: if nobody has named EDID on this server,
    // no output can carry the property.
    Atom edidAtom = XInternAtom(display, "EDID", True);
    if (edidAtom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Offset and length count 32-bit units, so the limit of 8192 covers 32768 bytes.
    if (XRRGetOutputProperty(display, output, edidAtom, 0, maximumEdidLongs, False, False, AnyPropertyType, &type,
                             &format, &count, &remaining, &data) != Success)
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> edid;
    // Format 8 makes `count` a number of bytes. An output without the property also returns
    // Success, but with type None, and so ends here as no EDID.
    if (data && format == 8 && type == XA_INTEGER && count > 0) edid.emplace(data, data + count);
    if (data) XFree(data);
    return edid;
}

}  // namespace

XRandrMonitorSource::XRandrMonitorSource() : connection_(std::make_unique<Connection>()) {
    connection_->display = XOpenDisplay(nullptr);
    if (!connection_->display) return;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    connection_->hasMonitors = XRRQueryExtension(connection_->display, &eventBase, &errorBase) &&
                               XRRQueryVersion(connection_->display, &major, &minor) &&
                               (major > 1 || (major == 1 && minor >= 5));
}

// Defined here, where `Connection` is complete, because `unique_ptr` needs the full type to delete
// it.
XRandrMonitorSource::~XRandrMonitorSource() = default;

std::vector<MonitorInfo> XRandrMonitorSource::monitors() {
    std::vector<MonitorInfo> result;
    Display* display = connection_->display;
    if (!display || !connection_->hasMonitors) return result;
    Window root = DefaultRootWindow(display);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    if (!monitors) return result;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    double scale = windowScaleFromEnvironment();
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& monitor = monitors[i];
        MonitorInfo info;
        // The first output's id numbers the monitor. One without outputs, as a client can define,
        // takes the atom of its name instead.
        info.number = monitor.noutput > 0 ? static_cast<std::uint32_t>(monitor.outputs[0])
                                          : static_cast<std::uint32_t>(monitor.name);
        if (char* name = XGetAtomName(display, monitor.name)) {
            info.name = name;
            XFree(name);
        }
        info.bounds = PixelRect{monitor.x, monitor.y, monitor.width, monitor.height};
        info.isPrimary = monitor.primary != 0;
        info.scale = scale;
        if (monitor.noutput > 0) {
            info.edid = readEdid(display, monitor.outputs[0]);
            XRROutputInfo* output = resources ? XRRGetOutputInfo(display, resources, monitor.outputs[0]) : nullptr;
            if (output && output->crtc != None) {
                XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc);
                for (int m = 0; crtc && m < resources->nmode; ++m) {
                    const XRRModeInfo& mode = resources->modes[m];
                    if (mode.id != crtc->mode || mode.hTotal == 0 || mode.vTotal == 0) continue;
                    // The rate is the pixel clock divided by the pixels of a whole scan, blanking
                    // included: 148500000 / (2200 * 1125) gives 60 Hz. Double scan sends each line
                    // twice, which halves the rate; interlacing sends half the lines per field,
                    // which doubles it.
                    double lines = mode.vTotal;
                    if (mode.modeFlags & RR_DoubleScan) lines *= 2;
                    if (mode.modeFlags & RR_Interlace) lines /= 2;
                    info.refreshRate = static_cast<double>(mode.dotClock) / (mode.hTotal * lines);
                }
                if (crtc) XRRFreeCrtcInfo(crtc);
            }
            if (output) XRRFreeOutputInfo(output);
        }
        result.push_back(std::move(info));
    }
    if (resources) XRRFreeScreenResources(resources);
    XRRFreeMonitors(monitors);
    return result;
}

ScreenSpace XRandrMonitorSource::screenSpace() {
    std::vector<MonitorInfo> all = monitors();
    for (const auto& monitor : all)
        if (monitor.isPrimary) return ScreenSpace(monitor.bounds, monitor.scale);
    // With no primary, the first monitor listed anchors the space; the root window serves only
    // when the list is empty.
    if (!all.empty()) return ScreenSpace(all.front().bounds, all.front().scale);
    Display* display = connection_->display;
    if (!display) return ScreenSpace(PixelRect{}, 1);
    return ScreenSpace(
        PixelRect{0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))},
        windowScaleFromEnvironment());
}

}  // namespace vorlith::platform
