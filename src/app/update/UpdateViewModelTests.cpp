/*
 * Checks the view model's static functions without opening a window. The fixture supplies a
 * release that can be installed in place over version 1.0, and each test changes only the inputs
 * it is about. Expected texts are literals, so the fixture fixes the language to Chinese and
 * resets it afterwards.
 */
#include "app/update/UpdateViewModel.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Action = UpdateViewContent::Action;
using Footer = UpdateViewContent::Footer;

// Carries no English notes, which lets the notes test exercise the fallback. The asterisks are
// there to show that the parsed text comes out without them.
UpdateRelease viewRelease() {
    UpdateRelease release{"2.0", "", "**新** 功能"};
    release.page = "https://updates.test/2.0";
    return release;
}

class UpdateViewModelTest : public ::testing::Test {
protected:
    UpdateViewModelTest() { Localization::setLanguage(Language::chinese); }
    ~UpdateViewModelTest() override { Localization::setLanguage(std::nullopt); }
    UpdateViewInputs inputs{.release = viewRelease(), .canInstallInPlace = true, .appVersion = "1.0"};
};

TEST_F(UpdateViewModelTest, UpToDateShowsTheVersionOrDevelopmentBuild) {
    inputs.release.reset();
    EXPECT_TRUE(UpdateViewModel::content(inputs).upToDate);
    EXPECT_EQ(UpdateViewModel::content(inputs).upToDateText, "已是最新版本（1.0）");
    inputs.appVersion.reset();
    EXPECT_EQ(UpdateViewModel::content(inputs).upToDateText, "已是最新版本（开发版）");
    // This changes the language tr() uses. `inputs.language` stays Chinese, which does not matter
    // here because only the choice of notes reads it.
    Localization::setLanguage(Language::english);
    EXPECT_EQ(UpdateViewModel::content(inputs).upToDateText, "You’re up to date (development build)");
}

// Each row gives an installer state with the two flags that affect the footer, and the complete
// footer expected from them. Empty button texts go with Action::none.
TEST_F(UpdateViewModelTest, TheFooterFollowsTheInstaller) {
    struct Case {
        const char* name;
        UpdateInstallState state;
        bool inPlace;
        bool importing;
        Footer footer;
        std::string hint, secondary, primary;
        Action secondaryAction, primaryAction;
        bool primaryEnabled;
    };
    // The read-only row sets `importing` on purpose: the page button must stay enabled and the
    // hint empty, whereas the same flag disables installing in the row before it.
    const std::vector<Case> cases = {
        {"idle", install_state::Idle{}, true, false, Footer::choice, "", "以后再说", "立即更新", Action::close,
         Action::install, true},
        {"idle while importing", install_state::Idle{}, true, true, Footer::choice, "导入完成后再更新", "以后再说",
         "立即更新", Action::close, Action::install, false},
        {"idle, read-only place", install_state::Idle{}, false, true, Footer::choice, "", "以后再说", "前往下载页",
         Action::close, Action::openPage, true},
        {"downloading", install_state::Downloading{0.5}, true, false, Footer::downloading, "", "取消", "",
         Action::cancel, Action::none, true},
        {"verifying", install_state::Verifying{}, true, false, Footer::working, "", "", "", Action::none, Action::none,
         true},
        {"failed", install_state::Failed{"下载失败（HTTP 404）"}, true, false, Footer::failed, "", "前往下载页", "重试",
         Action::openPage, Action::install, true},
        {"failed while importing", install_state::Failed{"x"}, true, true, Footer::failed, "导入完成后再更新",
         "前往下载页", "重试", Action::openPage, Action::install, false},
    };
    // `inputs` is shared by all rows, so each round overwrites all three varying fields and
    // nothing carries over from the previous row.
    for (const Case& testCase : cases) {
        inputs.install = testCase.state;
        inputs.canInstallInPlace = testCase.inPlace;
        inputs.isImporting = testCase.importing;
        const auto content = UpdateViewModel::content(inputs);
        // Adds the row's name to the failures reported until the end of this round.
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(content.title, "Vorlith 2.0 可用");
        EXPECT_EQ(content.currentVersion, "当前版本 1.0");
        EXPECT_EQ(content.footer, testCase.footer);
        EXPECT_EQ(content.hint, testCase.hint);
        EXPECT_EQ(content.secondaryButton, testCase.secondary);
        EXPECT_EQ(content.primaryButton, testCase.primary);
        EXPECT_EQ(content.secondaryAction, testCase.secondaryAction);
        EXPECT_EQ(content.primaryAction, testCase.primaryAction);
        EXPECT_EQ(content.primaryEnabled, testCase.primaryEnabled);
    }
    // The flags still hold the last row's values, which is harmless because neither the status nor
    // the failure text depends on them.
    inputs.install = install_state::Installing{};
    EXPECT_EQ(UpdateViewModel::content(inputs).status, "正在安装，完成后 Vorlith 会自动重新打开…");
    inputs.install = install_state::Failed{"下载失败（HTTP 404）"};
    EXPECT_EQ(UpdateViewModel::content(inputs).failure, "下载失败（HTTP 404）");
}

TEST_F(UpdateViewModelTest, PercentRoundsHalfAwayFromZero) {
    // 0.005 becomes 0.5 and must round up to 1; rounding halves to even would give "0%". Likewise
    // 0.375 becomes 37.5 and then 38.
    EXPECT_EQ(UpdateViewModel::percent(0.005), "1%");
    EXPECT_EQ(UpdateViewModel::percent(0.004), "0%");
    EXPECT_EQ(UpdateViewModel::percent(1), "100%");
    EXPECT_EQ(UpdateViewModel::percent(0.375), "38%");
}

TEST_F(UpdateViewModelTest, NotesPickTheLanguageAndLinksOnlyHttps) {
    // English is asked for but the release has none, so the main notes are used.
    EXPECT_EQ(UpdateViewModel::notes(viewRelease(), Language::english).text, "新 功能");
    UpdateRelease both = viewRelease();
    both.notesEnglish = "*New* features";
    EXPECT_EQ(UpdateViewModel::notes(both, Language::english).text, "New features");
    EXPECT_EQ(UpdateViewModel::notes(both, Language::chinese).text, "新 功能");

    // Passes only because the scheme is lowercased before the comparison.
    EXPECT_TRUE(UpdateViewModel::isOpenable("HTTPS://updates.test/x"));
    // The refused addresses have their first colon at index 4, 6 and 10, so each fails on its
    // position before the scheme is compared.
    EXPECT_FALSE(UpdateViewModel::isOpenable("http://updates.test/x"));
    EXPECT_FALSE(UpdateViewModel::isOpenable("mailto:a@b.c"));
    EXPECT_FALSE(UpdateViewModel::isOpenable("javascript:https://x"));
}

}  // namespace
}  // namespace vorlith
