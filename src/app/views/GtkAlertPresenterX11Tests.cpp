/*
 * Drives real alert panels on a virtual X display and checks their contents, their answers and
 * their width. `present` blocks in the panel's own loop, so each test first registers a callback
 * that inspects and answers the panel from inside that loop, then calls `present` and checks what
 * it returned. The nested case uses the same pattern twice, one panel inside the other's loop.
 */
#include "app/views/GtkAlertPresenter.h"

#include "app/views/ViewsTestSupport.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

// How the user ends the panel.
enum class Answer { firstButton, secondButton, returnKey, escapeKey, windowClose };

class GtkAlertPresenterX11 : public testing::ViewsOnXvfbTest {
protected:
    // Presents `alert`, checks what its panel shows, keeps a picture of it under `picture`
    // when given and answers it with `answer`; what `present` returned.
    bool presentAnswering(const Alert& alert, const std::vector<std::string>& buttons, Answer answer,
                          const std::string& picture = "") {
        // Must exist before `present` is called, which returns only after this callback has ended
        // the panel. Capturing by reference is fine because both live in this scope.
        testing::WhenShown user(GtkAlertPresenter::kPanelName, [&](GtkWindow* window) {
            EXPECT_TRUE(gtk_window_get_modal(window));
            EXPECT_EQ(gtk_window_get_transient_for(window), nullptr);
            // The expected order is title, message, buttons. An empty message must leave no label
            // behind, so "Convert?" with three buttons gives four texts, not five.
            std::vector<std::string> texts{alert.title};
            if (!alert.message.empty()) texts.push_back(alert.message);
            texts.insert(texts.end(), buttons.begin(), buttons.end());
            EXPECT_EQ(testing::textsOf(GTK_WIDGET(window)), texts);
            GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(window), 0);
            // Leaves only this callback, not the test, and keeps a null button from the calls
            // below.
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(gtk_window_get_default_widget(window), first);
            EXPECT_EQ(gtk_window_get_focus(window), first);
            // Response ids are button indexes, which is what lets 0 stand for the first button.
            // The label is read back as it was set, so a title with an underscore would come back
            // with it doubled and fail this comparison.
            for (std::size_t index = 0; index < buttons.size(); ++index)
                EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(
                              gtk_dialog_get_widget_for_response(GTK_DIALOG(window), static_cast<int>(index)))),
                          buttons[index]);
            // Measured before the answer, since `present` destroys the window before it returns.
            gtk_window_get_size(window, &shownWidth, nullptr);
            if (!picture.empty()) shoot(window, picture);
            switch (answer) {
                case Answer::firstButton: gtk_button_clicked(GTK_BUTTON(first)); break;
                case Answer::secondButton:
                    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(window), 1)));
                    break;
                case Answer::returnKey: testing::pressKey(window, GDK_KEY_Return, GdkModifierType(0)); break;
                // Escape and a window close both reach the dialog as a delete event, so `present`
                // gets `GTK_RESPONSE_DELETE_EVENT` instead of a button index and has to map it to
                // the last button.
                case Answer::escapeKey: testing::pressKey(window, GDK_KEY_Escape, GdkModifierType(0)); break;
                case Answer::windowClose: gtk_window_close(window); break;
            }
        });
        const bool firstChosen = presenter.present(alert);
        // Without this a panel that was never found could still yield the expected `false`.
        EXPECT_TRUE(user.acted());
        EXPECT_FALSE(user.stuck()) << "the panel stayed open";
        return firstChosen;
    }

    // One presenter for the whole test, so that panels nested in each other stand in the same
    // `open_` list and `dismissAll` reaches them all.
    GtkAlertPresenter presenter;
    // The width of the panel last shown.
    int shownWidth = 0;
};

TEST_F(GtkAlertPresenterX11, ReturnsWhetherTheFirstButtonEndedThePanel) {
    const Alert choice{"Vorlith 仍是系统壁纸",
                       "在「系统设置 → 墙纸」里换一张别的壁纸；有多个桌面空间时，每个空间各换一次。",
                       {"打开墙纸设置", "关闭"}};
    const Alert threeWays{"Convert?", "", {"Convert", "Keep", "Cancel"}};
    // Has no buttons of its own: the panel supplies a single one, titled in the current language,
    // hence "OK" or "好" in the cases below.
    const Alert notice{"无法导入", "文件已损坏。", {}};
    struct Case {
        const char* name;
        Language language;
        Alert alert;
        std::vector<std::string> buttons;
        Answer answer;
        bool firstChosen;
    };
    // With two or three buttons, Escape and close take the last one, so the result is false. With
    // a single button the last is also the first, so the same answers give true.
    const Case cases[] = {
        {"first button", Language::chinese, choice, choice.buttons, Answer::firstButton, true},
        {"other button", Language::chinese, choice, choice.buttons, Answer::secondButton, false},
        {"Return", Language::chinese, choice, choice.buttons, Answer::returnKey, true},
        {"Escape with two buttons", Language::chinese, choice, choice.buttons, Answer::escapeKey, false},
        {"closed with two buttons", Language::chinese, choice, choice.buttons, Answer::windowClose, false},
        {"middle of three", Language::english, threeWays, threeWays.buttons, Answer::secondButton, false},
        {"Escape with three buttons", Language::english, threeWays, threeWays.buttons, Answer::escapeKey, false},
        {"default button", Language::english, notice, {"OK"}, Answer::firstButton, true},
        {"default button in Chinese", Language::chinese, notice, {"好"}, Answer::returnKey, true},
        {"Escape with the default button", Language::english, notice, {"OK"}, Answer::escapeKey, true},
        {"closed with the default button", Language::english, notice, {"OK"}, Answer::windowClose, true},
        {"one button closed", Language::english, Alert{"Done", "", {"Fine"}}, {"Fine"}, Answer::windowClose, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Set before the panel is built, because the supplied button's title depends on it.
        Localization::setLanguage(testCase.language);
        EXPECT_EQ(presentAnswering(testCase.alert, testCase.buttons, testCase.answer), testCase.firstChosen);
    }
}

TEST_F(GtkAlertPresenterX11, ReadableInBothLanguagesWithLongTextsWrapped) {
    // 141 characters without a space, so wrapping at words alone could not break it.
    const std::string path = "/home/user/" + std::string(120, 'x') + "/scene.pkg";
    struct Case {
        Language language;
        Alert alert;
        std::vector<std::string> buttons;
        const char* picture;
    };
    const Case cases[] = {
        {Language::english,
         {"Vorlith is still the system wallpaper",
          "In System Settings → Wallpaper, choose another wallpaper; with several desktop Spaces, change it once "
          "in each Space.",
          {"Open Wallpaper Settings", "Close"}},
         {"Open Wallpaper Settings", "Close"},
         "VorlithAlert-choice-en.png"},
        {Language::chinese,
         {"Vorlith 仍是系统壁纸",
          "在「系统设置 → 墙纸」里换一张别的壁纸；有多个桌面空间时，每个空间各换一次。",
          {"打开墙纸设置", "关闭"}},
         {"打开墙纸设置", "关闭"},
         "VorlithAlert-choice-zh.png"},
        {Language::english,
         {"Could not import", "The file " + path + " could not be read: " + std::string(400, 'y'), {}},
         {"OK"},
         "VorlithAlert-long-en.png"},
        {Language::chinese,
         {"无法导入", "读不出文件 " + path + "：" + std::string(200, 'y'), {}},
         {"好"},
         "VorlithAlert-long-zh.png"},
    };
    for (const auto& [language, alert, buttons, picture] : cases) {
        SCOPED_TRACE(picture);
        Localization::setLanguage(language);
        // The first button is clicked in every case, so the result is true also where the panel
        // supplied the button itself.
        EXPECT_TRUE(presentAnswering(alert, buttons, Answer::firstButton, picture));
        // A long message wraps instead of widening the panel past the screen.
        EXPECT_GT(shownWidth, 0);
        // The 400 letters in the English message make this a real test: on one line, even 2 pixels
        // a letter would need 800.
        EXPECT_LT(shownWidth, 700);
    }
}

// When `dismissAll` runs, `open_` holds the outer panel and then the inner one, and both get the
// delete response. The inner loop returns first, and only then can the outer one end. The same
// response gives different results: false for the outer panel, whose last button is "Cancel", and
// true for the inner one, whose only button is also its first.
TEST_F(GtkAlertPresenterX11, DismissingEndsEveryOpenPanelWithItsEscapeAnswer) {
    const Alert outer{"Convert?", "", {"Convert", "Cancel"}};
    // No buttons given, so Escape's answer counts as the first button.
    const Alert inner{"Notice", "", {}};
    // The inner panel opens from the outer one's loop, as a task that ran meanwhile would.
    bool innerAnswer = false;
    testing::WhenShown first(GtkAlertPresenter::kPanelName, [&](GtkWindow*) {
        // Registered before the inner `present`, which blocks this callback until `dismissAll` has
        // ended the inner panel.
        testing::WhenShown quit(GtkAlertPresenter::kPanelName, [&](GtkWindow*) { presenter.dismissAll(); });
        innerAnswer = presenter.present(inner);
        EXPECT_TRUE(quit.acted());
        EXPECT_FALSE(quit.stuck());
    });
    // Returns only after the callback above has finished, so `innerAnswer` is already set when it
    // is checked below.
    EXPECT_FALSE(presenter.present(outer));
    EXPECT_TRUE(first.acted());
    EXPECT_FALSE(first.stuck());
    // Started as false, so true also proves that the inner `present` returned.
    EXPECT_TRUE(innerAnswer);
}

}  // namespace
}  // namespace vorlith
