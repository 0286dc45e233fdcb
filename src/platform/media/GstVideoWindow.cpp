/*
 * Shows video in an X11 window of its own, kept over the spot that a GTK drawing area reserves in
 * the desktop window. The widget's signals create, place, hide and destroy that window, while
 * makeSink builds the GStreamer bin that draws into it, or into a hidden parking window as long as
 * there is none. The video's size arrives through a pad probe and is posted to the scheduler. From
 * it, the widget's size and the gravity, update() works out how far the picture is scaled and
 * cropped.
 */
#include "platform/media/GstVideoWindow.h"

#include <gdk/gdkx.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>

namespace vorlith::platform {

// Null unless GDK runs on X11, so callers need another way to show video elsewhere.
std::shared_ptr<GstVideoWindow> GstVideoWindow::make(Scheduler& scheduler) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    std::shared_ptr<GstVideoWindow> window(new GstVideoWindow(scheduler));
    // Holds the window's address for others to refer to weakly: a task that runs after the window
    // has gone finds the reference expired instead of following a dead pointer.
    window->self_ = std::make_shared<GstVideoWindow*>(window.get());
    Display* x = gdk_x11_display_get_xdisplay(display);
    // Is not mapped anywhere here. It gives the sink a valid target while there is no real one;
    // without a handle, ximagesink would open a top-level window of its own.
    window->parking_ = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    // The sink draws over its own connection, so the server must know the window before its id is
    // passed on.
    XSync(x, False);

    // The widget only holds the place: the picture goes into a window of our own inside the
    // desktop window, which the toolkit does not know and so never paints over.
    GtkWidget* widget = gtk_drawing_area_new();
    // Turns the floating reference into one of ours, so the widget outlives its removal from a
    // container.
    window->widget_ = GTK_WIDGET(g_object_ref_sink(widget));
    auto* self = window.get();
    g_signal_connect(
        widget, "realize",
        G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<GstVideoWindow*>(data)->makeOwnWindow(); }), self);
    // Before the desktop window goes: the sink must never draw into a window that is gone.
    g_signal_connect(
        widget, "unrealize",
        G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<GstVideoWindow*>(data)->dropOwnWindow(); }), self);
    // Placed first, then scaled to the new allocation. Before the widget is realized the placing
    // does nothing, but the scaling is still brought up to date.
    g_signal_connect(widget, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer data) {
                         auto& view = *static_cast<GstVideoWindow*>(data);
                         view.placeOwnWindow();
                         view.update();
                     }),
                     self);
    // The swapped form passes the data pointer first, so one handler fits signals with different
    // arguments.
    for (const char* change : {"map", "unmap", "notify::opacity"})
        g_signal_connect_swapped(
            widget, change, G_CALLBACK(+[](gpointer data) { static_cast<GstVideoWindow*>(data)->placeOwnWindow(); }),
            self);
    return window;
}

// The window becomes a child of the desktop window itself, not of the widget's, which is why
// placeOwnWindow works in the desktop window's coordinates.
void GstVideoWindow::makeOwnWindow() {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget_);
    GdkWindow* parent = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
    if (own_ || !parent || !GDK_IS_X11_WINDOW(parent)) return;
    Display* x = gdk_x11_display_get_xdisplay(gdk_window_get_display(parent));
    const int screen = DefaultScreen(x);
    XSetWindowAttributes attributes{};
    // No background: the server never clears what the sink drew. The screen's own visual,
    // whatever the desktop window's: an alpha channel would let a compositor see through.
    attributes.background_pixmap = None;
    // X copies an unset border and colormap from the parent, and refuses the window if the
    // parent's depth or visual differs, as with a 32-bit desktop window on a 24-bit screen.
    attributes.border_pixel = 0;
    attributes.colormap = DefaultColormap(x, screen);
    own_ = XCreateWindow(x, gdk_x11_window_get_xid(parent), 0, 0, 1, 1, 0, DefaultDepth(x, screen), InputOutput,
                         DefaultVisual(x, screen), CWBackPixmap | CWBorderPixel | CWColormap, &attributes);
    // Gives the window its real size before the sink hears of it.
    placeOwnWindow();
    if (sink_) gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink_), own_);
    update();
}

// Runs on unrealize and again from the destructor; the second call finds no window and returns.
void GstVideoWindow::dropOwnWindow() {
    if (!own_) return;
    // The sink has to let go of the window before it is destroyed.
    if (sink_) gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink_), parking_);
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XDestroyWindow(x, own_);
    XFlush(x);
    own_ = 0;
    // A later window starts unmapped, and placeOwnWindow maps it only if this says it is not shown
    // yet.
    shown_ = false;
}

void GstVideoWindow::placeOwnWindow() {
    if (!own_) return;
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget_);
    int left = 0;
    int top = 0;
    gtk_widget_translate_coordinates(widget_, toplevel, 0, 0, &left, &top);
    // GTK counts in logical units, X in device pixels: at scale 2 a 300 × 200 widget at (10, 20)
    // gives a 600 × 400 window at (20, 40). X rejects a size of zero, hence the minimum of 1.
    const int scale = gtk_widget_get_scale_factor(widget_);
    const int width = std::max(1, gtk_widget_get_allocated_width(widget_) * scale);
    const int height = std::max(1, gtk_widget_get_allocated_height(widget_) * scale);
    XMoveResizeWindow(x, own_, left * scale, top * scale, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // A native window cannot be blended: it shows from half its opacity on.
    const bool show = gtk_widget_get_mapped(widget_) && gtk_widget_get_opacity(widget_) >= 0.5;
    // Mapped or unmapped only on a change, as this runs for every new allocation too.
    if (show && !shown_) XMapWindow(x, own_);
    if (!show && shown_) XUnmapWindow(x, own_);
    shown_ = show;
    // The sink reads the window's size on its own connection when told of an expose: the
    // server must have made the change by then, or the sink keeps the old size (a window
    // just made is 1 × 1) and draws nothing but a pixel until the next change.
    XSync(x, False);
    if (show && sink_) gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink_));
}

GstVideoWindow::~GstVideoWindow() {
    // Comes before release(), since it still needs sink_ to move the sink over to the parking
    // window.
    dropOwnWindow();
    release();
    if (widget_) {
        // Removing the widget from its container unrealizes it, and the handlers must not be
        // called on a half-destroyed object.
        g_signal_handlers_disconnect_by_data(widget_, this);
        if (GtkWidget* parent = gtk_widget_get_parent(widget_)) gtk_container_remove(GTK_CONTAINER(parent), widget_);
        g_object_unref(widget_);
    }
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display) && parking_) {
        Display* x = gdk_x11_display_get_xdisplay(display);
        XDestroyWindow(x, parking_);
        XFlush(x);
    }
}

// Lets go of the previous sink's elements first, so one sink is served at a time. The name goes
// into the description as it is: it has to be a single word other than "scale", "size" and "crop",
// which are looked up below. The bin returned carries a floating reference for the caller's
// pipeline to take.
GstElement* GstVideoWindow::makeSink(const char* sinkName) {
    release();
    GError* error = nullptr;
    const std::string description =
        std::string(
            "videoflip video-direction=auto ! videoscale name=scale ! capsfilter name=size ! "
            "videocrop name=crop ! videoconvert ! ximagesink name=") +
        sinkName + " handle-events=false";
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (error) g_error_free(error);
    if (!bin) return nullptr;
    // Each lookup returns a reference of its own, held until release().
    sink_ = gst_bin_get_by_name(GST_BIN(bin), sinkName);
    size_ = gst_bin_get_by_name(GST_BIN(bin), "size");
    crop_ = gst_bin_get_by_name(GST_BIN(bin), "crop");
    GstElement* scale = gst_bin_get_by_name(GST_BIN(bin), "scale");
    if (!sink_ || !size_ || !crop_ || !scale) {
        if (scale) gst_object_unref(scale);
        release();
        gst_object_unref(bin);
        return nullptr;
    }
    // This pad lies behind videoflip, so the size seen is the upright one: a 1920 × 1080 video
    // with a quarter turn arrives as 1080 × 1920.
    GstPad* pad = gst_element_get_static_pad(scale, "sink");
    // The probe owns this weak reference and deletes it when it is removed.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, sawCaps, new std::weak_ptr<GstVideoWindow*>(self_),
                      [](gpointer data) { delete static_cast<std::weak_ptr<GstVideoWindow*>*>(data); });
    gst_object_unref(pad);
    gst_object_unref(scale);
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink_), own_ ? own_ : parking_);
    // Forgets the last video, so that update() lets frames through unscaled until sawCaps reports,
    // and a new video of the same size still counts as a change.
    videoWidth_ = 0;
    videoHeight_ = 0;
    update();
    return bin;
}

// May be called repeatedly. The null pointers left behind also turn update() into a no-op.
void GstVideoWindow::release() {
    for (GstElement** element : {&sink_, &size_, &crop_}) {
        if (*element) gst_object_unref(*element);
        *element = nullptr;
    }
}

void GstVideoWindow::setGravity(ContentsGravity gravity) {
    if (gravity == gravity_) return;
    gravity_ = gravity;
    update();
}

// Runs on the thread that carries the stream, where GTK must not be touched, so it reads the size
// and leaves the rest to a posted task.
GstPadProbeReturn GstVideoWindow::sawCaps(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstVideoInfo video;
    if (!caps || !gst_video_info_from_caps(&video, caps)) return GST_PAD_PROBE_OK;
    const int width = GST_VIDEO_INFO_WIDTH(&video);
    const int height = GST_VIDEO_INFO_HEIGHT(&video);
    const auto weak = *static_cast<std::weak_ptr<GstVideoWindow*>*>(data);
    const auto held = weak.lock();
    if (!held) return GST_PAD_PROBE_OK;
    (*held)->scheduler_.post([weak, width, height] {
        // Asked again, as the window may have gone between posting and running.
        const auto alive = weak.lock();
        if (!alive) return;
        GstVideoWindow& view = **alive;
        // Caps can be announced again without a new size, and then nothing needs recomputing.
        if (view.videoWidth_ == width && view.videoHeight_ == height) return;
        view.videoWidth_ = width;
        view.videoHeight_ = height;
        view.update();
    });
    return GST_PAD_PROBE_OK;
}

void GstVideoWindow::update() {
    if (!size_ || !crop_) return;
    const int scale = widget_ ? gtk_widget_get_scale_factor(widget_) : 1;
    const int width = widget_ ? gtk_widget_get_allocated_width(widget_) * scale : 0;
    const int height = widget_ ? gtk_widget_get_allocated_height(widget_) * scale : 0;
    // The video's own size stands for the centre gravity, and also while the widget has no real
    // allocation yet.
    int outWidth = videoWidth_;
    int outHeight = videoHeight_;
    if (width > 1 && height > 1 && videoWidth_ > 0 && videoHeight_ > 0) {
        // For a 1920 × 1080 video in an 800 × 800 window these are about 0.417 and 0.741.
        const double across = static_cast<double>(width) / videoWidth_;
        const double down = static_cast<double>(height) / videoHeight_;
        switch (gravity_) {
            case ContentsGravity::resize:
                outWidth = width;
                outHeight = height;
                break;
            case ContentsGravity::resizeAspect:
                // The smaller factor fits the whole picture in, 800 × 450 in that example; the
                // clamp keeps rounding from overshooting the window or reaching zero.
                outWidth = std::clamp(static_cast<int>(std::lround(videoWidth_ * std::min(across, down))), 1, width);
                outHeight = std::clamp(static_cast<int>(std::lround(videoHeight_ * std::min(across, down))), 1, height);
                break;
            case ContentsGravity::resizeAspectFill:
                // The larger factor covers the window, 1422 × 800 in the example, and rounding
                // must not leave a gap at the edge.
                outWidth = std::max(width, static_cast<int>(std::lround(videoWidth_ * std::max(across, down))));
                outHeight = std::max(height, static_cast<int>(std::lround(videoHeight_ * std::max(across, down))));
                break;
            case ContentsGravity::center: break;
        }
    }
    // Cropped to the window about the centre; the sink centres a smaller picture itself.
    const int cropWidth = width > 1 && outWidth > width ? outWidth - width : 0;
    const int cropHeight = height > 1 && outHeight > height ? outHeight - height : 0;
    // The example's 622 surplus columns go as 311 on each side. With an odd surplus the right or
    // bottom edge loses the extra pixel: 5 splits into 2 and 3.
    g_object_set(crop_, "left", cropWidth / 2, "right", cropWidth - cropWidth / 2, "top", cropHeight / 2, "bottom",
                 cropHeight - cropHeight / 2, nullptr);
    // Without a known size any caps pass, so the video is not held up before its first size
    // report.
    GstCaps* caps = outWidth > 0 && outHeight > 0
                        ? gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, outWidth, "height", G_TYPE_INT,
                                              outHeight, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr)
                        : gst_caps_new_any();
    GstCaps* current = nullptr;
    g_object_get(size_, "caps", &current, nullptr);
    // Setting caps makes the pipeline negotiate again, so equal ones are left alone.
    if (!current || !gst_caps_is_equal(current, caps)) g_object_set(size_, "caps", caps, nullptr);
    if (current) gst_caps_unref(current);
    gst_caps_unref(caps);
    // Has the sink redraw without waiting for another frame, which a paused video would not send.
    if (sink_) gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink_));
}

}  // namespace vorlith::platform
