/*
 * Computes everything the update window shows from one set of inputs, keeping no state between
 * calls. content() returns early when there is no release; otherwise it fills the heading and
 * notes, then lets the installer's state choose the footer, its texts and its buttons. Whatever a
 * branch leaves alone keeps the default from the struct, so an empty label with Action::none means
 * no button.
 */
#include "app/update/UpdateViewModel.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vorlith {

namespace {

// A translation key, not a finished text: it goes through tr() at each use and so follows the
// current language.
constexpr const char* kDevelopmentVersion = "开发版";

}  // namespace

InlineMarkdown UpdateViewModel::notes(const UpdateRelease& release, Language language) {
    if (language == Language::english && release.notesEnglish) return InlineMarkdown::parse(*release.notesEnglish);
    return InlineMarkdown::parse(release.notes);
}

// Clamping comes before rounding, so 1.2 gives "100%" and -0.1 gives "0%". Rounding can reach the
// end early: 0.996 already reads "100%".
std::string UpdateViewModel::percent(double fraction) {
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    return std::to_string(static_cast<long long>(std::round(clamped * 100))) + "%";
}

bool UpdateViewModel::isOpenable(std::string_view address) {
    const auto colon = address.find(':');
    // "https" has five characters, so its colon must be at index 5. An address without a colon
    // fails here too, because npos is not 5.
    if (colon != 5) return false;
    std::string scheme(address.substr(0, colon));
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "https";
}

UpdateViewContent UpdateViewModel::content(const UpdateViewInputs& inputs) {
    UpdateViewContent content;
    const std::string shownVersion = inputs.appVersion ? *inputs.appVersion : tr(kDevelopmentVersion);
    if (!inputs.release) {
        content.upToDate = true;
        content.upToDateText = tr("已是最新版本（%@）", shownVersion);
        return content;
    }
    const UpdateRelease& release = *inputs.release;
    content.title = tr("Vorlith %@ 可用", release.version);
    content.currentVersion = tr("当前版本 %@", shownVersion);
    content.notes = notes(release, inputs.language);

    const std::string importHint = inputs.isImporting ? tr("导入完成后再更新") : std::string();
    using Footer = UpdateViewContent::Footer;
    using Action = UpdateViewContent::Action;
    // The branches are chosen at compile time, so each may use fields that only its own state has.
    // The last one takes every state not named above and compiles only if that state has a
    // `message`.
    std::visit(
        [&](const auto& state) {
            using State = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<State, install_state::Idle>) {
                content.footer = Footer::choice;
                content.secondaryButton = tr("以后再说");
                content.secondaryAction = Action::close;
                // An import holds back only the installation. Without in-place install the button
                // opens the page, stays enabled and shows no hint.
                if (inputs.canInstallInPlace) {
                    content.hint = importHint;
                    content.primaryButton = tr("立即更新");
                    content.primaryAction = Action::install;
                    content.primaryEnabled = !inputs.isImporting;
                } else {
                    content.primaryButton = tr("前往下载页");
                    content.primaryAction = Action::openPage;
                }
            } else if constexpr (std::is_same_v<State, install_state::Downloading>) {
                content.footer = Footer::downloading;
                content.status = tr("正在下载…");
                // Clamped as in percent(), so the bar and the number agree: 1.2 gives 1 and
                // "100%".
                content.progress = std::clamp(state.fraction, 0.0, 1.0);
                content.percent = percent(state.fraction);
                content.secondaryButton = tr("取消");
                content.secondaryAction = Action::cancel;
            } else if constexpr (std::is_same_v<State, install_state::Verifying>) {
                // No button is set while verifying or installing, so this content offers no way to
                // cancel.
                content.footer = Footer::working;
                content.status = tr("正在校验更新包…");
            } else if constexpr (std::is_same_v<State, install_state::Installing>) {
                content.footer = Footer::working;
                content.status = tr("正在安装，完成后 Vorlith 会自动重新打开…");
            } else {
                content.footer = Footer::failed;
                content.failure = state.message;
                content.hint = importHint;
                content.secondaryButton = tr("前往下载页");
                content.secondaryAction = Action::openPage;
                content.primaryButton = tr("重试");
                content.primaryAction = Action::install;
                content.primaryEnabled = !inputs.isImporting;
            }
        },
        inputs.install);
    return content;
}

}  // namespace vorlith
