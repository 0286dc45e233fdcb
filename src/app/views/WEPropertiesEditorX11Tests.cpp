/*
 * Drives the properties editor through its GTK controls in a window and checks where an edit
 * arrives: in the control itself, in the playback last handed to the renderer, and in the values
 * read back from disk. Both tests first write a scene project and the settings that show it on
 * display "1", then let the harness make the model, and put the popover in the window last. The
 * edits go through GTK setters and signals, so the editor's own handlers carry them to the model.
 * Advancing the harness's loop gives the delayed save its time, which lets a test look at the
 * state before and after it.
 */
#include "app/model/AppModelTestSupport.h"
#include "app/views/ViewsTestSupport.h"
#include "app/views/WEPropertiesEditorView.h"
#include "core/we/WEPropertiesStore.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using testing::AppModelHarness;
using Values = std::map<std::string, WEValue>;

// A scene project with one property of each kind the editor offers; its labels are
// Wallpaper Engine's keys and author HTML.
constexpr const char* kSceneProject = R"({"type": "scene", "title": "Rain", "file": "scene.json",
  "general": {"properties": {
    "heading": {"order": 0, "type": "text", "text": "<h2>Look &amp; <b>feel</b></h2>"},
    "tint": {"order": 1, "type": "color", "text": "ui_browse_properties_color", "value": "1 0 0"},
    "speed": {"order": 2, "type": "slider", "text": "ui_browse_properties_speed", "min": 0, "max": 2,
              "step": 0.25, "value": 1},
    "mode": {"order": 3, "type": "combo", "text": "<i>Mode</i>", "value": "a",
             "options": [{"label": "ui_browse_properties_alignment_left", "value": "a"},
                         {"label": "<span style='x'>Right</span>", "value": "b"}]},
    "glow": {"order": 4, "type": "bool", "text": "ui_browse_properties_bloom", "value": true},
    "caption": {"order": 5, "type": "textinput", "text": "<b>Caption</b>", "value": "hello"},
    "picture": {"order": 6, "type": "file", "text": "Picture"}
  }}})";

// Adds the shared setup and a reader of the saved values to the Xvfb fixture; each test owns its
// harness, so no model state passes between them.
class WEPropertiesEditorX11 : public testing::ViewsOnXvfbTest {
protected:
    // A scene item shown on display "1", its project in its "scene" folder.
    WallpaperItem sceneOnDisplay(AppModelHarness& harness) {
        // The identifier "1" has to match the key in `settings.displays` below, or the item would
        // not be assigned to the connected display.
        harness.connected = {testing::makeDisplay("1", 1, true)};
        // Assets in place: the scene plays live, so its renderer takes the properties.
        harness.installAssets();
        auto item = harness.addItem("Rain", WallpaperKind::image, true);
        const auto scene = harness.paths.itemDirectory(item.id) / "scene";
        testing::writeText(scene / "project.json", kSceneProject);
        testing::writeText(scene / "scene.pkg", "PKGV0001");
        AppSettings settings;
        settings.displays["1"] = DisplayConfig{item.id, std::nullopt};
        harness.writeSettings(settings);
        return item;
    }
    // Loads a fresh store from the harness's paths, so it sees what has been written to disk and
    // not what the model still holds in memory.
    static Values saved(const AppModelHarness& harness, const Uuid& itemID) {
        WEPropertiesStore store(harness.paths);
        store.load();
        return store.values(itemID);
    }
};

// The steps build on each other: the save check expects exactly the colour and the slider, so it
// comes before the text, the combo and the switch are touched.
TEST_F(WEPropertiesEditorX11, EditsASceneColourAndSliderAndSavesThem) {
    // The language is shared by the whole process, so each test sets its own before any label is
    // made.
    Localization::setLanguage(Language::chinese);
    AppModelHarness harness;
    const auto item = sceneOnDisplay(harness);
    auto& model = harness.make();
    model.refreshDisplays(false);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Held by pointer so that the test can end the popover while the window still stands, which
    // the last check needs.
    auto popover = std::make_unique<WEPropertiesPopover>(model, item);
    gtk_container_add(GTK_CONTAINER(window), popover->widget());
    auto& editor = popover->editor();
    ASSERT_TRUE(model.playsLive(item));
    shoot(GTK_WINDOW(window), "VorlithPropertiesEditor.zh.png");

    // Labels: Wallpaper Engine's keys translated, the author's HTML shown as plain text.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(editor.label("tint"))), "颜色");
    // The tags go first, leaving "Look &amp; feel", and then the entity is decoded, giving "Look &
    // feel".
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(editor.label("heading"))), "Look & feel");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(editor.label("caption"))), "Caption");
    EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(editor.label("caption"))));
    EXPECT_TRUE(testing::showsText(popover->widget(), "现在显示在：Display 1，改动在那里马上生效"));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(editor.valueLabel("speed"))), "1");
    // A "file" property has no control to edit it, so its row is read-only; the tooltip sits on
    // the parent of the value label that `control` returns.
    EXPECT_STREQ(gtk_widget_get_tooltip_text(gtk_widget_get_parent(editor.control("picture"))), "暂不支持调整这一项");

    // The colour: chosen in the colour button.
    const GdkRGBA green{0.25, 1, 0, 1};
    // Setting the colour from code does not emit "color-set", which GTK keeps for a choice by the
    // user, so the test emits it by hand.
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(editor.control("tint")), &green);
    g_signal_emit_by_name(editor.control("tint"), "color-set");
    // The slider: dragged between two steps, stored on the nearer one.
    gtk_range_set_value(GTK_RANGE(editor.control("speed")), 1.6);
    // With a minimum of 0 and a step of 0.25, 1.6 is 6.4 steps; the nearest is 6, so both the text
    // and the slider itself show 1.5.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(editor.valueLabel("speed"))), "1.5");
    EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(editor.control("speed"))), 1.5);

    // Pushed to the renderer at once...
    Values expected = {{"tint", WEValue::string("0.2500 1.0000 0.0000")}, {"speed", WEValue::number(1.5)}};
    for (const auto& [key, value] : expected) EXPECT_EQ(harness.lastPlayback(0).userProperties.at(key), value) << key;
    // Nothing is on disk yet, because the loop has not advanced since the edits.
    EXPECT_TRUE(saved(harness, item.id).empty());
    // ...and written to we-properties.json once the edits stop.
    harness.loop.advance(500ms);
    EXPECT_EQ(saved(harness, item.id), expected);

    // A text field commits when it is left, once.
    gtk_entry_set_text(GTK_ENTRY(editor.control("caption")), "world");
    // Activating an entry does what Return does. The second activation below finds the text
    // already handed on, so the number of applies must stay the same.
    gtk_widget_activate(editor.control("caption"));
    const auto applies = harness.manager().applied.size();
    gtk_widget_activate(editor.control("caption"));
    EXPECT_EQ(harness.manager().applied.size(), applies);
    EXPECT_EQ(harness.lastPlayback(0).userProperties.at("caption"), WEValue::string("world"));

    // The combo and the switch.
    EXPECT_STREQ(gtk_combo_box_get_active_id(GTK_COMBO_BOX(editor.control("mode"))), "0");
    // The ids of the combo are positions in the options, not their values: "0" stands for value
    // "a", and choosing "1" sends "b".
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(editor.control("mode")), "1");
    gtk_switch_set_active(GTK_SWITCH(editor.control("glow")), FALSE);
    EXPECT_EQ(harness.lastPlayback(0).userProperties.at("mode"), WEValue::string("b"));
    EXPECT_EQ(harness.lastPlayback(0).userProperties.at("glow"), WEValue::boolean(false));
    shoot(GTK_WINDOW(window), "VorlithPropertiesEditorEdited.zh.png");

    // A text being edited when the popover goes is kept.
    gtk_entry_set_text(GTK_ENTRY(editor.control("caption")), "kept");
    // No Return is sent here, so only the destruction of the popover can hand "kept" to the model.
    popover.reset();
    EXPECT_EQ(harness.lastPlayback(0).userProperties.at("caption"), WEValue::string("kept"));
    gtk_widget_destroy(window);
}

// Covers the way back: edits are saved, the reset button clears them, and the controls, the
// renderer and the disk must all agree on the defaults.
TEST_F(WEPropertiesEditorX11, RestoresTheDefaultsAndSpeaksEnglish) {
    Localization::setLanguage(Language::english);
    AppModelHarness harness;
    const auto item = sceneOnDisplay(harness);
    auto& model = harness.make();
    model.refreshDisplays(false);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WEPropertiesPopover popover(model, item);
    gtk_container_add(GTK_CONTAINER(window), popover.widget());
    auto& editor = popover.editor();
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(editor.label("tint"))), "Colour");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(editor.label("glow"))), "Bloom");
    shoot(GTK_WINDOW(window), "VorlithPropertiesEditor.en.png");

    // 0.5 is two whole steps of 0.25, so it is stored as it is.
    gtk_range_set_value(GTK_RANGE(editor.control("speed")), 0.5);
    gtk_entry_set_text(GTK_ENTRY(editor.control("caption")), "typed");
    gtk_widget_activate(editor.control("caption"));
    harness.loop.advance(500ms);
    EXPECT_FALSE(saved(harness, item.id).empty());
    gtk_button_clicked(GTK_BUTTON(editor.resetButton()));
    // The loop is not advanced after the click, so the reset has to reach the disk without the
    // delay that edits have.
    EXPECT_TRUE(saved(harness, item.id).empty());
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(editor.control("caption"))), "hello");
    EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(editor.control("speed"))), 1);
    // The saved values are empty after a reset, yet the renderer is given the default 1
    // explicitly, so that it leaves the 0.5 it was playing with.
    EXPECT_EQ(harness.lastPlayback(0).userProperties.at("speed"), WEValue::number(1));
    // A field edited without a commit reloads too, though its stored value never changed.
    gtk_entry_set_text(GTK_ENTRY(editor.control("caption")), "unsent");
    gtk_button_clicked(GTK_BUTTON(editor.resetButton()));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(editor.control("caption"))), "hello");
    // The popover is a local that outlives the window. Its widget is taken out first, since
    // destroying a window destroys the children it still holds.
    gtk_container_remove(GTK_CONTAINER(window), popover.widget());
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace vorlith
