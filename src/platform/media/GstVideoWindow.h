#pragma once

// For the GStreamer player only: GTK, Xlib and GStreamer stay out of every other header.

#include "platform/runtime/Scheduler.h"
#include "platform/windowing/GtkNativeView.h"

#include <gst/gst.h>

#include <memory>

namespace vorlith::platform {

// Where a player draws straight into the window system: an X11 child window of the desktop
// window, kept at the frame of its layer's native view, into which GStreamer's own X image sink puts
// each frame from shared memory, scaled and cropped by GStreamer to the window's pixels in
// the layer's gravity. Frames then take the same path as in GStreamer's own player: no copy
// into the layer, no upload by the toolkit, nothing on the main thread per frame.
//
// A native window cannot be blended: it shows while its opacity is at least one half, so a
// fade over another video becomes a cut halfway through.
//
// Main thread only, except where said.
class GstVideoWindow final : public GtkNativeView {
public:
    // Nothing unless the toolkit runs on an X11 display.
    static std::shared_ptr<GstVideoWindow> make(Scheduler& scheduler);
    ~GstVideoWindow() override;
    GstVideoWindow(const GstVideoWindow&) = delete;
    GstVideoWindow& operator=(const GstVideoWindow&) = delete;

    GtkWidget* widget() const override { return widget_; }

    // A video sink for a new pipeline, drawing into this window: its elements scale, crop and
    // convert as the window needs; the one named `sinkName` is the X image sink. Nothing when
    // an element is missing.
    GstElement* makeSink(const char* sinkName);
    // The sink's pipeline closes (before it goes to the NULL state).
    void release();
    // How the picture fills the window: the layer's gravity, read again at every update.
    void setGravity(ContentsGravity gravity);
    // Scales the picture again for the window's size and gravity.
    void update();

private:
    explicit GstVideoWindow(Scheduler& scheduler) : scheduler_(scheduler) {}
    void makeOwnWindow();
    void dropOwnWindow();
    // Moves the window to the widget's place and shows or hides it with the widget.
    void placeOwnWindow();
    // Called on a streaming thread when the video's size is known or changes.
    static GstPadProbeReturn sawCaps(GstPad* pad, GstPadProbeInfo* info, gpointer data);

    Scheduler& scheduler_;
    GtkWidget* widget_ = nullptr;
    // An unmapped window of our own that the sink draws into while the widget has no window.
    unsigned long parking_ = 0;
    // The window the picture shows in, a child of the desktop window, while the widget is
    // realized.
    unsigned long own_ = 0;
    bool shown_ = false;
    GstElement* sink_ = nullptr;
    GstElement* size_ = nullptr;
    GstElement* crop_ = nullptr;
    ContentsGravity gravity_ = ContentsGravity::resize;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
    // Tasks posted by streaming threads hold it weakly.
    std::shared_ptr<GstVideoWindow*> self_;
};

}  // namespace vorlith::platform
