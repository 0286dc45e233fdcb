/*
 * Checks the texts the guide shows and what its buttons do, without opening a window. The lines
 * are computed straight from a status, so those tests pass one in and compare the result. The
 * actions run against a fake selection service that records whether the guide is up and how often
 * the settings were opened. The fixture sets the language first, because the expected texts are
 * literal translations.
 */
#include "app/views/LockScreenGuideModel.h"

#include "app/model/services/FakeLockScreenSelection.h"
#include "platform/i18n/Localization.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlith {
namespace {

using Line = LockScreenGuideModel::Line;
using Service = LockScreenSelectionService;

class GuideModelFixture : public ::testing::Test {
protected:
    // The choice of language outlives a test, so the destructor withdraws it, even after a test
    // has switched to English midway.
    GuideModelFixture() { Localization::setLanguage(Language::chinese); }
    ~GuideModelFixture() override { Localization::setLanguage(std::nullopt); }
};

bool hasLineStartingWith(const std::vector<Line>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const Line& line) { return line.text.starts_with(start); });
}

TEST_F(GuideModelFixture, TheReasonLineShowsOnlyForAPickWithAReason) {
    const auto withReason = LockScreenGuideModel::lines(Service::NeedsPick{"系统壁纸服务没有接受"}, true);
    ASSERT_GE(withReason.size(), 2U);
    EXPECT_EQ(withReason[0], (Line{"在系统设置里选择 Vorlith", Line::Style::headline}));
    EXPECT_EQ(withReason[1], (Line{"没能自动设置：系统壁纸服务没有接受", Line::Style::callout}));

    // The first entry is a pick with an empty reason, which shows that the missing reason, and not
    // the status, drops the line there.
    const Service::Status others[] = {Service::NeedsPick{}, Service::Selecting{}, Service::Active{}, Service::Off{},
                                      Service::Restoring{}};
    for (const auto& status : others) {
        const auto lines = LockScreenGuideModel::lines(status, true);
        // The index tells which status of the array failed, as the loop runs the same checks for
        // each.
        EXPECT_FALSE(hasLineStartingWith(lines, "没能自动设置")) << status.index();
        // Exactly one line fewer than with a reason: no other line may come or go with it.
        EXPECT_EQ(lines.size(), withReason.size() - 1);
    }
}

TEST_F(GuideModelFixture, TheClosingNoteFollowsWhetherTheApplicationCompletesThePick) {
    const auto automatic = LockScreenGuideModel::lines(Service::NeedsPick{"原因"}, true);
    EXPECT_LE(automatic.size(), 5U);
    EXPECT_FALSE(hasLineStartingWith(automatic, "3."));
    EXPECT_TRUE(automatic.back().text.starts_with("选好后，这里会自动关闭，Vorlith 接着"));
    EXPECT_EQ(automatic.back().style, Line::Style::callout);

    // Without a reason the steps start right after the headline, so the third step is at index 3
    // and the closing note at index 4.
    const auto manual = LockScreenGuideModel::lines(Service::NeedsPick{}, false);
    EXPECT_EQ(manual.size(), 5U);
    EXPECT_EQ(manual[3], (Line{"3. 有多块显示器时，每块各选一次。", Line::Style::body}));
    EXPECT_TRUE(manual[4].text.starts_with("选好后，这里会自动关闭。有多个桌面空间时"));

    Localization::setLanguage(Language::english);
    // Index 1 is the place of the reason line, directly below the headline.
    EXPECT_EQ(LockScreenGuideModel::lines(Service::NeedsPick{"why"}, true)[1].text,
              "Could not set it up automatically: why");
}

TEST_F(GuideModelFixture, CloseHidesTheGuideAndOpenKeepsItBesideTheSettings) {
    testing::FakeLockScreenSelection selection;
    int changes = 0;
    selection.onChange = [&] { ++changes; };
    selection.guide = true;
    LockScreenGuideModel::openSettings(selection);
    EXPECT_EQ(selection.settingsOpened, 1);
    EXPECT_TRUE(selection.guide);
    // Opening the settings reports a change even though the guide was already up and stays up.
    EXPECT_EQ(changes, 1);
    LockScreenGuideModel::close(selection);
    EXPECT_FALSE(selection.guide);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(selection.settingsOpened, 1);
}

// Where XScreenSaver locks the screen, the guide tells how to pick Vorlith in its settings and
// its button opens them.
TEST_F(GuideModelFixture, SpeaksOfTheScreenLockersOwnSettings) {
    Localization::setLanguage(Language::english);
    const auto lines = LockScreenGuideModel::lines(Service::NeedsPick{"XScreenSaver did not take the new settings"},
                                                   true, "XScreenSaver");
    // Headline, reason, two steps and the closing note; the step for several displays is missing
    // because the second argument is true.
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[0], (Line{"Choose Vorlith in XScreenSaver's Settings", Line::Style::headline}));
    EXPECT_EQ(lines[1].text, "Could not set it up automatically: XScreenSaver did not take the new settings");
    EXPECT_EQ(lines[3].text, "2. Set “Mode” to “Only One Screen Saver” and pick “Vorlith” in the list.");
    testing::FakeLockScreenSelection selection;
    selection.locker = "XScreenSaver";
    EXPECT_EQ(LockScreenGuideModel::mainButtonTitle(selection), "Open XScreenSaver Settings");
    // An empty result means there is nothing to copy; the call has opened the settings instead, as
    // the count below shows.
    EXPECT_EQ(LockScreenGuideModel::mainAction(selection), "");
    EXPECT_EQ(selection.settingsOpened, 1);
}

}  // namespace
}  // namespace vorlith
