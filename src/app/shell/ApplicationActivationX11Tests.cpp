#include "app/shell/ApplicationActivation.h"

#include "platform/windowing/GtkOnXvfbTestSupport.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace vorlith {
namespace {

class ApplicationActivationX11 : public platform::testing::GtkOnXvfbTest {
protected:
    void TearDown() override {
        for (GtkWidget* window : windows_) gtk_widget_destroy(window);
        GtkOnXvfbTest::TearDown();
    }
    GtkWidget* shownWindow() {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_show(window);
        windows_.push_back(window);
        return window;
    }
    // What GTK does when the window manager gives a window the keyboard focus or takes it.
    static void focus(GtkWidget* window, bool in) {
        GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
        event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        event->focus_change.send_event = TRUE;
        event->focus_change.in = in;
        gtk_widget_send_focus_change(window, event);
        gdk_event_free(event);
    }
    static void settle() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

private:
    std::vector<GtkWidget*> windows_;
};

TEST_F(ApplicationActivationX11, CountsTheFocusComingFromElsewhereNotThePassingBetweenItsOwnWindows) {
    int activations = 0;
    ApplicationActivation activation([&] { ++activations; });
    GtkWidget* library = shownWindow();
    GtkWidget* settings = shownWindow();
    settle();
    ASSERT_EQ(activations, 0);

    focus(library, true);
    EXPECT_EQ(activations, 0) << "told on a later turn, outside GTK's handling of the event";
    settle();
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(activation.isActive());

    // From one window of ours to the other, both events handled before the next idle turn.
    focus(library, false);
    focus(settings, true);
    settle();
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(activation.isActive());

    // Focus inside a window (a field taking it) is no activation either.
    GtkWidget* field = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(settings), field);
    gtk_widget_show(field);
    gtk_widget_grab_focus(field);
    settle();
    EXPECT_EQ(activations, 1);

    // Another program takes the focus; coming back is an activation again.
    focus(settings, false);
    settle();
    EXPECT_FALSE(activation.isActive());
    focus(library, true);
    settle();
    EXPECT_EQ(activations, 2);

    // The focus went elsewhere and came back to the same window before this process looked.
    focus(library, false);
    focus(library, true);
    settle();
    EXPECT_EQ(activations, 3);
}

TEST_F(ApplicationActivationX11, WindowsMadeLaterCountAndNothingIsToldOnceItIsGone) {
    int activations = 0;
    GtkWidget* window = nullptr;
    {
        ApplicationActivation activation([&] { ++activations; });
        window = shownWindow();
        focus(window, true);
    }
    settle();
    EXPECT_EQ(activations, 0) << "the pending report went with the object";
    focus(window, false);
    focus(window, true);
    settle();
    EXPECT_EQ(activations, 0);
}

}  // namespace
}  // namespace vorlith
