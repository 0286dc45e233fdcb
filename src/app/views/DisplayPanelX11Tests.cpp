// The displays column of the library window, driven as a person does: the X server's own
// clicks and wheel turns (XTest) on the real widgets.
#include "app/model/AppModelTestSupport.h"
#include "app/views/DisplayPanel.h"
#include "app/views/LibraryWindow.h"
#include "app/views/ViewsTestSupport.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;

class DisplayPanelX11 : public testing::ViewsOnXvfbTest {};

// The radio button of a card's content switch that stands for `playlist`.
GtkWidget* contentSide(GtkWidget* panel, const std::string& displayID, bool playlist) {
    // Gives null when the card has no such box. Child 0 is the wallpaper side and child 1 the
    // playlist side; freeing the list leaves the buttons alone.
    GtkWidget* box = testing::findNamed(panel, "display-content-" + displayID);
    if (!box) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    GtkWidget* side = GTK_WIDGET(g_list_nth_data(children, playlist ? 1 : 0));
    g_list_free(children);
    return side;
}

// Each language gets its own harness and window, made after the language is set, because the
// labels take their text when they are built.
TEST_F(DisplayPanelX11, ClickingThePlaylistSideShowsThePlaylistSectionAtOnceInEitherLanguage) {
    for (auto language : {Language::chinese, Language::english}) {
        Localization::setLanguage(language);
        AppModelHarness harness;
        harness.connected = {testing::makeDisplay("P", 1, true)};
        harness.addItem("Sea");
        auto& model = harness.make();
        model.refreshDisplays(false);
        model.apply(model.items->front(), "P");
        LibraryWindow window(model);
        ASSERT_TRUE(testing::showAndDraw(window.window(), display));
        GtkWidget* panel = window.displayPanel().widget();
        // The text comes from the card model and is checked to be absent first, so its later
        // appearance can only come from the click.
        const auto note = window.displayPanel().cardModel("P")->noPlaylistsNote();
        ASSERT_TRUE(note) << "the library has no playlist yet";
        EXPECT_FALSE(testing::showsText(panel, *note));

        GtkWidget* playlistSide = contentSide(panel, "P", true);
        ASSERT_NE(playlistSide, nullptr);
        testing::click(display, playlistSide);
        // The click only queues a redraw, so the main loop has to run before the new card exists.
        EXPECT_TRUE(testing::pumpUntil([&] { return testing::showsText(panel, *note); }, display))
            << "the card shows its playlist section after the click, with nothing else changed";
        EXPECT_EQ(window.displayPanel().wallpaperChoice("P"), nullptr) << "the wallpaper choice went with its side";
        shoot(window.window(), language == Language::chinese ? "VorlithDisplayPlaylistSide.zh.png"
                                                             : "VorlithDisplayPlaylistSide.en.png");

        // And back: the wallpaper side with its choice.
        testing::click(display, contentSide(panel, "P", false));
        // The side button is looked up afresh for this click because the redraw destroyed the
        // earlier one. A choice that is not null proves the card was rebuilt in wallpaper mode.
        EXPECT_TRUE(testing::pumpUntil([&] { return window.displayPanel().wallpaperChoice("P") != nullptr; }, display));
        EXPECT_FALSE(testing::showsText(panel, *note));
        // Switching sides back and forth is a matter of view: the display still has the wallpaper
        // applied at the start.
        EXPECT_EQ(model.settings->displays.at("P").wallpaperID, model.items->front().id) << "nothing was saved";
    }
}

TEST_F(DisplayPanelX11, TheWheelOverAChoiceOrASliderScrollsTheColumnAndChangesNoSetting) {
    Localization::setLanguage(Language::english);
    AppModelHarness harness;
    harness.connected = {testing::makeDisplay("P", 1, true), testing::makeDisplay("S", 2, false, 1920),
                         testing::makeDisplay("T", 3, false, 3840)};
    for (const char* name : {"Sea", "Forest", "City"}) harness.addItem(name);
    auto& model = harness.make();
    model.refreshDisplays(false);
    // The second of three items is Forest, row 2 of rows 0 to 3 in the choice. With rows on both
    // sides, a wheel turn that reached the combo box could change it in either direction.
    for (const char* id : {"P", "S", "T"}) model.apply(model.items->at(1), id);
    // Work queued by the three apply calls finishes before the snapshot, so it can't later look
    // like a change made by the wheel.
    harness.loop.runUntilIdle();
    const auto before = model.settings->displays;
    LibraryWindow window(model);
    ASSERT_TRUE(testing::showAndDraw(window.window(), display));
    GtkWidget* panel = window.displayPanel().widget();
    GtkAdjustment* scrolling = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(panel));
    // Without overflow the column could not scroll, and the checks below would fail for a reason
    // unrelated to the wheel.
    ASSERT_GT(gtk_adjustment_get_upper(scrolling), gtk_adjustment_get_page_size(scrolling))
        << "three cards are taller than the column";
    shoot(window.window(), "VorlithDisplayColumnBeforeWheel.en.png");

    struct Target {
        const char* what;
        std::string name;
    };
    for (const Target& target :
         {Target{"the wallpaper choice", "display-choice-P"}, Target{"the scaling choice", "display-scale-P"},
          Target{"the volume slider", "display-volume-P"}}) {
        // Back to the top for each control, so that the first card is in view again and an earlier
        // target's scrolling can't satisfy the check.
        gtk_adjustment_set_value(scrolling, 0);
        testing::pumpUntil([] { return true; }, display);
        GtkWidget* control = testing::findNamed(panel, target.name);
        ASSERT_NE(control, nullptr) << target.what;
        testing::turnWheel(display, control, 2);
        EXPECT_GT(gtk_adjustment_get_value(scrolling), 0) << target.what << ": the column scrolled";
        // A setting changed through queued work would show only after the loop has run, so it is
        // drained before comparing.
        harness.loop.runUntilIdle();
        EXPECT_EQ(model.settings->displays, before) << target.what << ": no display setting changed";
    }
    shoot(window.window(), "VorlithDisplayColumnAfterWheel.en.png");
    // A deliberate choice still changes the setting.
    GtkWidget* scale = testing::findNamed(panel, "display-scale-P");
    // Setting the row from code emits the same "changed" signal as a person's pick, which shows
    // that the handler still works and only the wheel is kept away. Row 1 has to match entry 1 of
    // allScaleModes, so the rows must keep that list's order.
    gtk_combo_box_set_active(GTK_COMBO_BOX(scale), 1);
    EXPECT_EQ(model.settings->displays.at("P").scaleMode, allScaleModes[1]);
}

}  // namespace
}  // namespace vorlith
