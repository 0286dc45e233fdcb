#pragma once

// Test-only: driving the application's GTK views on the private Xvfb through GTK's own
// API, and reading back what they show. Include from *X11Tests.cpp files only.

#include "platform/i18n/Localization.h"
#include "platform/windowing/GtkOnXvfbTestSupport.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vorlith::testing {

using platform::testing::pumpUntil;

// A test of one of the application's windows on the private Xvfb, in either language.
class ViewsOnXvfbTest : public platform::testing::GtkOnXvfbTest {
protected:
    void TearDown() override {
        Localization::setLanguage(std::nullopt);
        GtkOnXvfbTest::TearDown();
    }
    // The whole window as it shows now, written under `name` for a person to look at.
    void shoot(GtkWindow* window, const std::string& name);
};

// `pumpUntil` with a longer guard, for work of real services (imports, video start-up).
inline bool pumpUntilWithin(const std::function<bool()>& done, Display* display, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (display) XSync(display, False);
        g_usleep(1000);
    }
    return true;
}

inline Window xidOf(GtkWindow* window) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    return native ? gdk_x11_window_get_xid(native) : 0;
}

// Shows `window` and waits until it is on the screen with its content drawn.
inline bool showAndDraw(GtkWindow* window, Display* display) {
    gtk_window_present(window);
    bool drawn = false;
    gulong handler = g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) {
                                                *static_cast<bool*>(data) = true;
                                                return FALSE;
                                            }),
                                            &drawn);
    bool shown = pumpUntil(
        [&] {
            XWindowAttributes attributes;
            Window xid = xidOf(window);
            return xid && XGetWindowAttributes(display, xid, &attributes) && attributes.map_state == IsViewable;
        },
        display);
    // Layout may take a few rounds (the grid lays out after its first allocation).
    for (int round = 0; shown && round < 3; ++round) {
        drawn = false;
        gtk_widget_queue_draw(GTK_WIDGET(window));
        shown = pumpUntil([&] { return drawn; }, display);
    }
    g_signal_handler_disconnect(window, handler);
    return shown;
}

// Every label's text under `widget`, in widget order (buttons' and menu items' too).
inline void collectTexts(GtkWidget* widget, std::vector<std::string>& texts) {
    if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget))
        texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child; child = child->next) collectTexts(GTK_WIDGET(child->data), texts);
        g_list_free(children);
    }
}
inline std::vector<std::string> textsOf(GtkWidget* widget) {
    std::vector<std::string> texts;
    collectTexts(widget, texts);
    return texts;
}
inline bool showsText(GtkWidget* widget, const std::string& text) {
    for (const auto& shown : textsOf(widget))
        if (shown == text) return true;
    return false;
}

// The first widget under `widget` (itself included) whose name is `name`.
inline GtkWidget* findNamed(GtkWidget* widget, const std::string& name) {
    if (gtk_widget_get_name(widget) == name) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next)
        found = findNamed(GTK_WIDGET(child->data), name);
    g_list_free(children);
    return found;
}

// Presses `keyval` with `modifiers` in `window`, through GTK's handling of key events.
inline void pressKey(GtkWindow* window, guint keyval, GdkModifierType modifiers) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(native));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.state = modifiers;
        event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
}

// Drops `uris` onto `target` as a drag would deliver them: a `text/uri-list` selection
// handed to its "drag-data-received" handler.
inline void dropURIs(GtkWidget* target, const std::vector<std::string>& uris) {
    GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("VORLITH_TEST_DROP"));
    static std::vector<std::string> offered;
    offered = uris;
    GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_clipboard_set_with_data(
        clipboard, &entry, 1,
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
            std::vector<gchar*> names;
            for (auto& uri : offered) names.push_back(uri.data());
            names.push_back(nullptr);
            gtk_selection_data_set_uris(data, names.data());
        },
        nullptr, nullptr);
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("text/uri-list"));
    ASSERT_NE(data, nullptr);
    g_signal_emit_by_name(target, "drag-data-received", nullptr, 10, 10, data, 0U, GDK_CURRENT_TIME);
    gtk_selection_data_free(data);
    gtk_clipboard_clear(clipboard);
}

// Acts on the top-level window named `name` once it is on the screen, from the main loop:
// the one a modal panel runs while its caller waits. Should the window still be open some
// seconds after `act`, every window of that name is destroyed so that the caller returns;
// `stuck` tells.
class WhenShown {
public:
    WhenShown(std::string name, std::function<void(GtkWindow*)> act) : name_(std::move(name)), act_(std::move(act)) {
        source_ = g_timeout_add(10, &WhenShown::tick, this);
    }
    ~WhenShown() {
        if (source_) g_source_remove(source_);
    }
    WhenShown(const WhenShown&) = delete;
    WhenShown& operator=(const WhenShown&) = delete;

    bool acted() const { return acted_; }
    bool stuck() const { return stuck_; }

private:
    static gboolean tick(gpointer data) {
        auto* self = static_cast<WhenShown*>(data);
        GtkWindow* window = self->shown();
        if (!window) return self->acted_ ? self->stop() : G_SOURCE_CONTINUE;
        if (!self->acted_) {
            self->acted_ = true;
            self->actedAt_ = std::chrono::steady_clock::now();
            self->act_(window);
        } else if (std::chrono::steady_clock::now() - self->actedAt_ > std::chrono::seconds(10)) {
            self->stuck_ = true;
            // Every such window: one may be open inside the other's loop.
            while (GtkWindow* open = self->shown()) gtk_widget_destroy(GTK_WIDGET(open));
            return self->stop();
        }
        return G_SOURCE_CONTINUE;
    }
    gboolean stop() {
        source_ = 0;
        return G_SOURCE_REMOVE;
    }
    GtkWindow* shown() const {
        GtkWindow* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* window = windows; window && !found; window = window->next)
            if (gtk_widget_get_name(GTK_WIDGET(window->data)) == name_ &&
                gtk_widget_get_mapped(GTK_WIDGET(window->data)))
                found = GTK_WINDOW(window->data);
        g_list_free(windows);
        return found;
    }

    std::string name_;
    std::function<void(GtkWindow*)> act_;
    guint source_ = 0;
    bool acted_ = false;
    bool stuck_ = false;
    std::chrono::steady_clock::time_point actedAt_;
};

// The screen point at the centre of `widget`, which must be on the screen.
inline std::pair<int, int> screenCentre(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, top, gtk_widget_get_allocated_width(widget) / 2,
                                     gtk_widget_get_allocated_height(widget) / 2, &x, &y);
    int originX = 0, originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &originX, &originY);
    return {originX + x, originY + y};
}

// The X server's own button events at the centre of `widget`, as a mouse makes them (XTest):
// a click of button 1, or `steps` turns of the wheel (buttons 4 up, 5 down). GTK then
// handles them as it would a person's.
inline void clickWith(Display* display, unsigned int button, GtkWidget* widget, int times = 1) {
    const auto [x, y] = screenCentre(widget);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    for (int time = 0; time < times; ++time) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        XSync(display, False);
        // Each turn its own event for GTK, as a wheel's notches are.
        for (int round = 0; round < 20; ++round) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(1000);
        }
    }
}
inline void click(Display* display, GtkWidget* widget) { clickWith(display, 1, widget); }
inline void turnWheel(Display* display, GtkWidget* widget, int steps) {
    clickWith(display, steps < 0 ? 4 : 5, widget, steps < 0 ? -steps : steps);
}

inline void ViewsOnXvfbTest::shoot(GtkWindow* window, const std::string& name) {
    ASSERT_TRUE(showAndDraw(window, display));
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, xidOf(window), &attributes));
    screenshot(xidOf(window), attributes.width, attributes.height, name);
}

}  // namespace vorlith::testing
