#pragma once

#include "app/model/services/UpdateServices.h"
#include "app/update/UpdateInstaller.h"
#include "core/update/InlineMarkdown.h"
#include "platform/i18n/Localization.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

// What the update window shows, made from the offered release and the installer's state;
// the window only lays it out. All texts are in the current language already.
struct UpdateViewContent {
    enum class Footer { choice, downloading, working, failed };
    enum class Action { none, close, install, openPage, cancel };

    // No release on offer: only this text, centred.
    bool upToDate = false;
    std::string upToDateText;

    std::string title;           // "Vorlith 2.0 可用"
    std::string currentVersion;  // "当前版本 1.0"
    InlineMarkdown notes;

    Footer footer = Footer::choice;
    // "导入完成后再更新" at the start of the row while an import runs, else empty.
    std::string hint;
    // Progress while downloading: 0 to 1, and its whole percentage ("37%").
    double progress = 0;
    std::string percent;
    // The working row's text, or the progress row's label.
    std::string status;
    std::string failure;
    // Buttons from left to right: the secondary one (none when empty), then the primary one,
    // which is the default (Return); the secondary or only button in the choice and download
    // rows is the cancel one (Escape).
    std::string secondaryButton;
    Action secondaryAction = Action::none;
    std::string primaryButton;
    Action primaryAction = Action::none;
    bool primaryEnabled = true;

    friend bool operator==(const UpdateViewContent&, const UpdateViewContent&) = default;
};

struct UpdateViewInputs {
    std::optional<UpdateRelease> release;
    UpdateInstallState install = install_state::Idle{};
    bool canInstallInPlace = false;
    bool isImporting = false;
    // The running version; none in a build without one.
    std::optional<std::string> appVersion;
    Language language = Language::chinese;
};

struct UpdateViewModel {
    static UpdateViewContent content(const UpdateViewInputs& inputs);
    // The release notes to show: the English ones in English when there are any.
    static InlineMarkdown notes(const UpdateRelease& release, Language language);
    // The fraction as a whole percentage, rounded half away from zero: 0.005 is "1%".
    static std::string percent(double fraction);
    // Whether an address may be opened: its scheme, in any case, is https.
    static bool isOpenable(std::string_view address);
};

}  // namespace vorlith
