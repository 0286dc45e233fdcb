/*
 * Drives the settings window, the menu item that opens it and the assets guide as real GTK
 * widgets, and checks both what they show and what the model and the saved settings hold
 * afterwards. A test sets the language, takes a model from a harness and builds the views over
 * that model; the harness is declared first, so it is destroyed after them. GTK setters and dialog
 * responses emit their signals synchronously, so many expectations follow a call directly, while
 * settle() is there for work that waits in the main loop. Tests that run in both languages build
 * everything anew for the second one.
 */
#include "app/model/AppModelTestSupport.h"
#include "app/views/GtkAppWindows.h"
#include "app/views/MenuBarItem.h"
#include "app/views/SettingsWindow.h"
#include "app/views/ViewsTestSupport.h"
#include "app/views/WEAssetsGuide.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::AppModelHarness;

// Adds two helpers to the shared views fixture: one lets queued GTK work run, the other presses a
// menu row found by its title.
class SettingsWindowX11 : public testing::ViewsOnXvfbTest {
protected:
    // Runs what is ready in the default main context without blocking. It stops at the first
    // iteration that dispatched nothing, so a timeout that is not yet due is not waited for.
    void settle() {
        // The limit of 50 rounds ends the loop even when some source is ready again each time.
        for (int round = 0; round < 50 && g_main_context_iteration(nullptr, FALSE); ++round) {
        }
    }
    // Pairs rows() with rowWidgets() by index, so both must keep the same order. The rows are a
    // local copy, which keeps the loop valid if a click changes the menu. A title that matches no
    // row clicks nothing, and the failure then shows in the caller's next expectation.
    static void clickRow(MenuBarItem& item, const std::string& title) {
        const auto rows = item.rows();
        for (std::size_t index = 0; index < rows.size(); ++index)
            if (rows[index].title == title) gtk_button_clicked(GTK_BUTTON(item.rowWidgets()[index]));
    }
};

TEST_F(SettingsWindowX11, OpensFromTheMenuAndSavesAPauseRuleInEitherLanguage) {
    // Each pass has its own harness, windows and menu item, so the second language does not start
    // from settings the first one changed.
    for (auto language : {Language::chinese, Language::english}) {
        Localization::setLanguage(language);
        const bool chinese = language == Language::chinese;
        AppModelHarness harness;
        // Cleared before make(), so the model is built without a version; the window must then say
        // that it is a development build.
        harness.appVersion = std::nullopt;
        auto& model = harness.make();
        GtkAppWindows windows(model);
        testing::TemporaryFolder icons;
        // The settings callback captures `windows` by reference. That holds because `windows` is
        // declared before the item and so is destroyed after it.
        MenuBarItem item(MenuBarContent(
                             model, [] {}, [&] { windows.showSettings(); }),
                         MenuBarLabel(model.updateChecker()), MenuBarItem::Presentation::window, icons.path());
        settle();
        clickRow(item, chinese ? "设置…" : "Settings…");
        // ASSERT rather than EXPECT: the next statement dereferences this pointer, so the test has
        // to stop here when no window was opened.
        ASSERT_NE(windows.settings(), nullptr);
        SettingsWindow& settings = *windows.settings();
        EXPECT_STREQ(gtk_window_get_title(settings.window()), chinese ? "Vorlith 设置" : "Vorlith Settings");
        shoot(settings.window(), chinese ? "VorlithSettings.zh.png" : "VorlithSettings.en.png");
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(settings.window())));
        EXPECT_TRUE(testing::showsText(GTK_WIDGET(settings.window()), chinese ? "开发版" : "development build"));

        // "全屏应用挡住桌面时" off: saved at once and in force.
        ASSERT_TRUE(model.settings->pauseOnFullscreen);
        // Setting the switch emits its change signal before the call returns, so the model and the
        // saved settings can be checked without running the main loop. Index 0 is the fullscreen
        // rule.
        gtk_switch_set_active(GTK_SWITCH(settings.pauseSwitch(0)), FALSE);
        EXPECT_FALSE(model.settings->pauseOnFullscreen);
        EXPECT_FALSE(harness.savedSettings().pauseOnFullscreen);
        // A second rule is still on, which shows that saving one switch did not turn off its
        // neighbour.
        EXPECT_TRUE(harness.savedSettings().pauseOnBattery);

        // The idle time waits for its rule; a row chosen is stored.
        EXPECT_FALSE(gtk_widget_get_sensitive(settings.idlePicker()));
        // Index 6 is the idle rule. Its picker can be used only while the rule is on, hence the
        // sensitivity check on either side of this line.
        gtk_switch_set_active(GTK_SWITCH(settings.pauseSwitch(6)), TRUE);
        EXPECT_TRUE(gtk_widget_get_sensitive(settings.idlePicker()));
        // Rows count from 0, so 3 is the fourth entry, which stands for 60 minutes. The next line
        // checks that the minutes are stored and not the row number.
        gtk_combo_box_set_active(GTK_COMBO_BOX(settings.idlePicker()), 3);
        EXPECT_EQ(harness.savedSettings().idlePauseMinutes, 60);

        // A change made elsewhere shows at once.
        model.setPauseOption(&AppSettings::pauseOnFullscreen, true);
        // No main loop iteration comes between the model's change and this check, so the window
        // has to update within setPauseOption itself.
        EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(settings.pauseSwitch(0))));

        // Closing hides it; the menu shows the same window again.
        gtk_window_close(settings.window());
        // gtk_window_close only queues the delete event; without this turn of the main loop the
        // window would still be visible below.
        settle();
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(settings.window())));
        clickRow(item, chinese ? "设置…" : "Settings…");
        // Compares addresses: closing must keep the SettingsWindow object, not destroy it and
        // build another. The reference `settings` also stays usable only because of that.
        EXPECT_EQ(windows.settings(), &settings);
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(settings.window())));
    }
}

// Covers three parts of the form that follow the model: the relaunch hint, the row for leftover
// stills and the removal of installed assets.
TEST_F(SettingsWindowX11, FollowsTheLanguageLeftoversAndAssets) {
    Localization::setLanguage(Language::chinese);
    AppModelHarness harness;
    // Comes before make(), so the assets are in place when the model is built; the remove button
    // asserted further down depends on it.
    harness.installAssets();
    auto& model = harness.make();
    int chooserOpened = 0;
    SettingsWindow settings(model,
                            {.reveal = [](const std::filesystem::path&) {}, .chooseAssets = [&] { ++chooserOpened; }});
    settings.present();
    settle();
    // The language: another one than the running one asks for a relaunch.
    gtk_combo_box_set_active(GTK_COMBO_BOX(settings.languagePicker()), 1);
    // Row 1 is Chinese, the language already running, so choosing it must not ask for a relaunch.
    // Row 2 is English and must.
    EXPECT_EQ(model.language.get(), AppLanguage::chinese);
    EXPECT_FALSE(gtk_widget_get_visible(settings.relaunchRow()));
    gtk_combo_box_set_active(GTK_COMBO_BOX(settings.languagePicker()), 2);
    EXPECT_EQ(model.language.get(), AppLanguage::english);
    // Reads the choice back from the harness's defaults, so it proves that the language was stored
    // and not merely held by the model.
    EXPECT_EQ(AppLanguage::saved(harness.defaults), AppLanguage::english);
    EXPECT_TRUE(gtk_widget_get_visible(settings.relaunchRow()));
    // Returning to the running language hides the hint again: it depends on the difference between
    // chosen and running language, not on whether the picker was touched.
    gtk_combo_box_set_active(GTK_COMBO_BOX(settings.languagePicker()), 1);
    EXPECT_FALSE(gtk_widget_get_visible(settings.relaunchRow()));

    EXPECT_FALSE(gtk_widget_get_visible(settings.leftoverRow()));
    // The row is hidden before this and visible right after, so the window must react inside set()
    // without a main loop turn.
    model.leftoverStills.set(2);
    EXPECT_TRUE(gtk_widget_get_visible(settings.leftoverRow()));

    // Ready assets can be removed, after a question; cancelling keeps them.
    ASSERT_TRUE(gtk_widget_get_visible(settings.assetsRemoveButton()));
    gtk_button_clicked(GTK_BUTTON(settings.assetsRemoveButton()));
    // The click has to stop at a question. The alert is dereferenced through GTK casts below, so a
    // missing one ends the test.
    ASSERT_NE(settings.removalAlert(), nullptr);
    shoot(GTK_WINDOW(settings.removalAlert()), "VorlithSettingsRemoveAssets.zh.png");
    // The response handler runs inside this call, which is why the alert can be expected gone on
    // the next line.
    gtk_dialog_response(GTK_DIALOG(settings.removalAlert()), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(settings.removalAlert(), nullptr);
    // The state is a variant, so the check asks which alternative it holds: after cancelling it is
    // still Ready.
    EXPECT_TRUE(std::holds_alternative<WEAssetsState::Ready>(model.weAssets->value));
    gtk_button_clicked(GTK_BUTTON(settings.assetsRemoveButton()));
    gtk_dialog_response(GTK_DIALOG(settings.removalAlert()), GTK_RESPONSE_ACCEPT);
    // Accepting moves the state from Ready to Missing before gtk_dialog_response returns, and the
    // button goes with it because nothing is left to remove.
    EXPECT_TRUE(std::holds_alternative<WEAssetsState::Missing>(model.weAssets->value));
    EXPECT_FALSE(gtk_widget_get_visible(settings.assetsRemoveButton()));
}

// The label under `widget` whose text is `text`; null when there is none.
GtkWidget* labelShowing(GtkWidget* widget, const std::string& text) {
    // Depth-first search: the widget itself is tried before its children, and the first match
    // wins. The whole text must be equal; a label that merely contains it does not count.
    if (GTK_IS_LABEL(widget) && gtk_label_get_text(GTK_LABEL(widget)) == text) return widget;
    // A widget that holds no children ends this branch, including a label whose text differs.
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkWidget* found = nullptr;
    // The returned list belongs to the caller but the widgets in it do not, so the list alone is
    // freed. The loop stops through `!found` instead of returning, so that g_list_free is always
    // reached.
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next)
        found = labelShowing(GTK_WIDGET(child->data), text);
    g_list_free(children);
    return found;
}

// Walks the lock screen status from none through Selecting and NeedsPick to Active on one window,
// so each step also checks that the row is updated in place.
TEST_F(SettingsWindowX11, ShowsTheLockScreenStatusWhereTheSelectionWorks) {
    Localization::setLanguage(Language::english);
    AppModelHarness harness;
    auto& model = harness.make();
    SettingsWindow settings(model);
    settings.present();
    // The harness's platform can select the extension.
    EXPECT_TRUE(gtk_widget_get_sensitive(settings.lockScreenSwitch()));
    // With no status set yet there is nothing to report, so the row stays hidden although the
    // switch can be used.
    EXPECT_FALSE(gtk_widget_get_visible(settings.lockScreenStatusRow()));
    model.lockScreenStatus.set(LockScreenSelectionService::Selecting{});
    EXPECT_TRUE(gtk_widget_get_visible(settings.lockScreenStatusRow()));
    // While a selection is under way the switch is locked, so it cannot be flipped again before
    // the result is known.
    EXPECT_FALSE(gtk_widget_get_sensitive(settings.lockScreenSwitch()));
    model.lockScreenStatus.set(LockScreenSelectionService::NeedsPick{"denied"});
    // The reason carried by NeedsPick must appear in the sentence: "denied" ends up after the
    // colon.
    EXPECT_TRUE(testing::showsText(settings.lockScreenStatusRow(), "Could not set it up automatically: denied"));
    shoot(settings.window(), "VorlithSettingsLockScreen.en.png");
    // The row shows what it holds, down from the window: not a row drawn empty.
    model.lockScreenStatus.set(LockScreenSelectionService::Active{});
    for (const char* text : {"Status", "Active"}) {
        GtkWidget* label = labelShowing(settings.lockScreenStatusRow(), text);
        ASSERT_NE(label, nullptr) << text;
        // gtk_widget_is_visible also checks the ancestors, whereas gtk_widget_get_visible reads
        // the widget's own flag. A label that is shown inside a hidden box therefore fails here.
        EXPECT_TRUE(gtk_widget_is_visible(label)) << text;
    }
}

// Scrolls the form so that `widget` shows near its top.
void scrollTo(GtkWidget* widget) {
    GtkWidget* scrolled = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
    // A failed ASSERT leaves this helper only; the calling test goes on and is marked as failed.
    ASSERT_NE(scrolled, nullptr);
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(scrolled));
    int x = 0, y = 0;
    // Fails unless both widgets are realized in the same window, so the window must have been
    // presented first.
    ASSERT_TRUE(gtk_widget_translate_coordinates(widget, content, 0, 0, &x, &y));
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    // Leaves 80 pixels above the widget: at y = 500 the form scrolls to 420, while at y = 50 the
    // result of -30 is raised to 0.
    gtk_adjustment_set_value(vertical, std::max(0, y - 80));
}

// Matches part of a text, for sentences whose ending the test does not fix. The comparison is
// exact in case and spacing.
bool showsTextContaining(GtkWidget* widget, const std::string& fragment) {
    for (const auto& shown : testing::textsOf(widget))
        if (shown.find(fragment) != std::string::npos) return true;
    return false;
}

// Where a screen locker of the session shows the extension or the picture, the switch names
// it; where the session has none, the switch is off and says why.
TEST_F(SettingsWindowX11, NamesTheScreenLockerBesideTheLockScreenSwitchOrSaysWhyThereIsNone) {
    // Each language goes through three cases: a locker that shows the extension, one that shows a
    // picture, and none. The inner braces destroy a case's window and harness before the next
    // begins.
    for (auto language : {Language::english, Language::chinese}) {
        const std::string suffix = language == Language::english ? "en" : "zh";
        Localization::setLanguage(language);
        {
            AppModelHarness harness;
            auto& model = harness.make();
            // The locker is described before the window is constructed, so the window can name it
            // from the start and need not notice a later change.
            harness.services.lockScreenSelection->locker = "XScreenSaver";
            harness.services.lockScreenSelection->automatic = true;
            model.lockScreenStatus.set(LockScreenSelectionService::Active{});
            SettingsWindow settings(model);
            settings.present();
            // Lets the window be laid out before it is read, scrolled and photographed.
            settle();
            EXPECT_TRUE(gtk_widget_get_sensitive(settings.lockScreenSwitch()));
            EXPECT_TRUE(showsTextContaining(GTK_WIDGET(settings.window()), language == Language::english
                                                                               ? "Shown by XScreenSaver: "
                                                                               : "由 XScreenSaver 显示："));
            scrollTo(settings.lockScreenSwitch());
            // Scrolling only queues a redraw, so the main loop has to run before the screenshot.
            settle();
            shoot(settings.window(), "VorlithSettingsXScreenSaver." + suffix + ".png");
        }
        {
            // GNOME's own locker: it shows the primary display's still.
            Localization::setLanguage(language);
            AppModelHarness harness;
            auto& model = harness.make();
            harness.services.lockScreenSelection->locker = "GNOME";
            // This flag separates the case from the previous one: the text must now speak of a
            // still of the main display.
            harness.services.lockScreenSelection->picture = true;
            harness.services.lockScreenSelection->automatic = true;
            model.lockScreenStatus.set(LockScreenSelectionService::Active{});
            SettingsWindow settings(model);
            settings.present();
            settle();
            EXPECT_TRUE(gtk_widget_get_sensitive(settings.lockScreenSwitch()));
            EXPECT_TRUE(showsTextContaining(GTK_WIDGET(settings.window()),
                                            language == Language::english
                                                ? "Shown by GNOME: the lock screen shows a still of the main display"
                                                : "由 GNOME 显示：锁屏显示主显示器当前壁纸的静止画面"))
                << ::testing::PrintToString(testing::textsOf(GTK_WIDGET(settings.window())));
            scrollTo(settings.lockScreenSwitch());
            settle();
            shoot(settings.window(), "VorlithSettingsGnome." + suffix + ".png");
        }
        {
            // The last harness gave the texts back to the system's language.
            Localization::setLanguage(language);
            AppModelHarness harness;
            // Switched off before make(), so the model is built for a platform that cannot select
            // a lock screen.
            harness.capabilities.lockScreenSelection = false;
            auto& model = harness.make();
            SettingsWindow settings(model);
            settings.present();
            settle();
            EXPECT_FALSE(gtk_widget_get_sensitive(settings.lockScreenSwitch()));
            // The switch must be off as well as insensitive, or it would look like a feature that
            // is on and locked.
            EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(settings.lockScreenSwitch())));
            EXPECT_TRUE(showsTextContaining(
                GTK_WIDGET(settings.window()),
                language == Language::english
                    ? "no screen locker Vorlith supports (GNOME, KDE Plasma, XScreenSaver, xsecurelock) was found"
                    : "没有找到 Vorlith 支持的锁屏程序（GNOME、KDE Plasma、XScreenSaver、xsecurelock）"))
                << ::testing::PrintToString(testing::textsOf(GTK_WIDGET(settings.window())));
            scrollTo(settings.lockScreenSwitch());
            settle();
            shoot(settings.window(), "VorlithSettingsNoLocker." + suffix + ".png");
        }
    }
    // The language is shared by the whole process, so the forced one is dropped here and not
    // carried into the next test.
    Localization::setLanguage(std::nullopt);
}

TEST_F(SettingsWindowX11, AutomaticUpdateChecksShowUnavailableInABuildThatCannotUpdate) {
    for (auto language : {Language::english, Language::chinese}) {
        Localization::setLanguage(language);
        const bool chinese = language == Language::chinese;
        AppModelHarness harness;
        auto& model = harness.make();
        // The stored choice must start as on; otherwise the switch found off below would prove
        // nothing.
        ASSERT_TRUE(model.settings->autoCheckUpdates);
        const std::string reason = chinese ? "此版本不支持自动更新" : "This version does not support automatic updates";
        // The optional text serves as both flag and message: while it holds a value, checks are
        // unavailable and the window shows that value as the reason.
        harness.services.updateChecker->unsupported = reason;
        {
            // The inner scope ends this window before the checker is changed, so the second window
            // is built from the new state.
            SettingsWindow settings(model);
            settings.present();
            settle();
            EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(settings.updatesSwitch())));
            EXPECT_FALSE(gtk_widget_get_sensitive(settings.updatesSwitch()));
            EXPECT_TRUE(testing::showsText(GTK_WIDGET(settings.window()), reason));
            shoot(settings.window(), chinese ? "VorlithSettingsNoUpdates.zh.png" : "VorlithSettingsNoUpdates.en.png");
            // A change elsewhere redraws the form and leaves the switch as it is.
            model.setPauseOption(&AppSettings::pauseOnBattery, false);
            EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(settings.updatesSwitch())));
        }
        // The choice stored stays for a build that can check.
        EXPECT_TRUE(harness.savedSettings().autoCheckUpdates);

        // Where the build checks, the switch is the stored choice and changes it.
        harness.services.updateChecker->unsupported.reset();
        // Uses the same model as before, so the switch turning on again comes from the stored
        // choice and not from fresh defaults.
        SettingsWindow settings(model);
        settings.present();
        settle();
        EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(settings.updatesSwitch())));
        EXPECT_TRUE(gtk_widget_get_sensitive(settings.updatesSwitch()));
        EXPECT_FALSE(testing::showsText(GTK_WIDGET(settings.window()), reason));
        gtk_switch_set_active(GTK_SWITCH(settings.updatesSwitch()), FALSE);
        // Now that the switch is usable, turning it off does reach the saved settings, unlike the
        // forced off state above.
        EXPECT_FALSE(harness.savedSettings().autoCheckUpdates);
    }
}

// Takes the guide through a cancelled and an accepted folder choice, then checks that a running
// copy blocks both places from which a folder can be chosen.
TEST_F(SettingsWindowX11, TheAssetsGuideClosesOnceAFolderIsChosen) {
    for (auto language : {Language::chinese, Language::english}) {
        Localization::setLanguage(language);
        AppModelHarness harness;
        auto& model = harness.make();
        WEAssetsGuideSheet sheet(model, nullptr);
        sheet.present();
        shoot(sheet.window(),
              language == Language::chinese ? "VorlithAssetsGuide.zh.png" : "VorlithAssetsGuide.en.png");
        gtk_button_clicked(GTK_BUTTON(sheet.chooseButton()));
        ASSERT_NE(sheet.chooser(), nullptr);
        // Cancelling the chooser leaves the guide open.
        gtk_dialog_response(GTK_DIALOG(sheet.chooser()), GTK_RESPONSE_CANCEL);
        // The chooser is dropped on cancel, so the next click has to create another one.
        EXPECT_EQ(sheet.chooser(), nullptr);
        EXPECT_TRUE(sheet.isShown());
        // A folder that is no assets folder: the guide closes, the model says why.
        gtk_button_clicked(GTK_BUTTON(sheet.chooseButton()));
        ASSERT_NE(sheet.chooser(), nullptr);
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(sheet.chooser()), harness.paths.root.c_str());
        ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(sheet.chooser()), harness.paths.root.c_str()));
        // The file chooser loads its folder asynchronously, and its filename is null until the
        // selection has taken effect. Responding earlier would hand over no folder.
        ASSERT_TRUE(testing::pumpUntil(
            [&] {
                gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(sheet.chooser()));
                const bool ready = chosen != nullptr;
                // gtk_file_chooser_get_filename returns a new string on every poll, so each is
                // freed; g_free accepts null.
                g_free(chosen);
                return ready;
            },
            display));
        gtk_dialog_response(GTK_DIALOG(sheet.chooser()), GTK_RESPONSE_ACCEPT);
        EXPECT_FALSE(sheet.isShown());
        // The guide closes within the response, but the verdict on the folder comes through the
        // harness's loop, which must run before the alerts are read.
        harness.loop.runUntilIdle();
        // Calling back() on an empty list is undefined, so the test stops here when no alert came.
        ASSERT_FALSE(model.alerts().empty());
        // Passing the expected title through tr() lets one line serve both languages.
        EXPECT_EQ(model.alerts().back().title, tr("这不是 Wallpaper Engine 的素材文件夹"));

        WEAssetsBanner banner(model, [] {});
        // The banner is a plain widget without a window, so it gets a temporary one to be drawn
        // in.
        GtkWidget* frame = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(frame), banner.widget());
        model.isCopyingWEAssets.set(true);
        EXPECT_FALSE(gtk_widget_get_sensitive(banner.chooseButton()));
        // The guide was closed above, yet its button must still follow the model, as the banner's
        // does.
        EXPECT_FALSE(gtk_widget_get_sensitive(sheet.chooseButton()));
        shoot(GTK_WINDOW(frame),
              language == Language::chinese ? "VorlithAssetsBanner.zh.png" : "VorlithAssetsBanner.en.png");
        // Destroying a window destroys its children too. The banner's widget is taken out first
        // because the banner object lives until the end of the pass.
        gtk_container_remove(GTK_CONTAINER(frame), banner.widget());
        gtk_widget_destroy(frame);
    }
}

}  // namespace
}  // namespace vorlith
