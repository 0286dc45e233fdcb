/*
 * Checks AlertPanel from two tables of cases: the texts and button titles it takes from an alert
 * in a given language, and the button index that a response leads to. Responses are passed as
 * plain integers, so no real panel is opened.
 */
#include "app/views/AlertPanel.h"

#include "platform/i18n/Localization.h"

#include <gtest/gtest.h>

#include <climits>

namespace vorlith {
namespace {

class AlertPanelTest : public ::testing::Test {
protected:
    // Runs after a failed test too, so a language set by a case does not carry over to the next
    // test.
    ~AlertPanelTest() override { Localization::setLanguage(std::nullopt); }
};

TEST_F(AlertPanelTest, ShowsTheAlertsTextsAndButtonsOrTheDefaultButtonInTheCurrentLanguage) {
    struct Case {
        Language language;
        Alert alert;
        std::vector<std::string> buttons;
    };
    const Case cases[] = {
        {Language::english, {"Title", "Message", {}}, {"OK"}},
        {Language::chinese, {"标题", "", {}}, {"好"}},
        {Language::english, {"Title", "Message", {"Only"}}, {"Only"}},
        {Language::chinese, {"标题", "说明", {"打开墙纸设置", "关闭"}}, {"打开墙纸设置", "关闭"}},
        {Language::english, {"Title", "Message", {"One", "Two", "Three"}}, {"One", "Two", "Three"}},
    };
    for (const auto& [language, alert, buttons] : cases) {
        // The button count tells apart the cases that share a title: "Title 0", "Title 1" and
        // "Title 3".
        SCOPED_TRACE(alert.title + " " + std::to_string(alert.buttons.size()));
        // Must come before the panel is built: its constructor translates the default title once
        // and keeps the text.
        Localization::setLanguage(language);
        const AlertPanel panel(alert);
        EXPECT_EQ(panel.text, alert.title);
        EXPECT_EQ(panel.informativeText, alert.message);
        EXPECT_EQ(panel.buttons, buttons);
    }
}

TEST_F(AlertPanelTest, AButtonAnswersForItselfAndEveryOtherEndingForTheLastButton) {
    // Negative responses are the toolkit's own: Escape and the window manager's close
    // (-4), the panel destroyed (-1).
    struct Case {
        std::vector<std::string> buttons;
        int response;
        std::size_t button;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{}, -4, 0},
        {{}, -1, 0},
        {{"Only"}, -4, 0},
        {{"Open", "Close"}, 0, 0},
        {{"Open", "Close"}, 1, 1},
        {{"Open", "Close"}, -4, 1},
        {{"Open", "Close"}, -1, 1},
        {{"Open", "Close"}, 2, 1},
        {{"Open", "Close"}, INT_MIN, 1},
        {{"One", "Two", "Three"}, 1, 1},
        {{"One", "Two", "Three"}, -4, 2},
        {{"One", "Two", "Three"}, INT_MAX, 2},
    };
    for (const auto& [buttons, response, button] : cases) {
        SCOPED_TRACE(::testing::PrintToString(buttons) + " " + std::to_string(response));
        // An empty list becomes the one default button, so its three cases expect index 0.
        const AlertPanel panel(Alert{"Title", "", buttons});
        EXPECT_EQ(panel.buttonFor(response), button);
        EXPECT_EQ(panel.endedWithFirstButton(response), button == 0);
    }
}

}  // namespace
}  // namespace vorlith
