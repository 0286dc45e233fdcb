#pragma once

#include "app/model/AppModel.h"
#include "core/pause/PauseReason.h"
#include "platform/base/Observed.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// One row of the menu-bar menu, whatever draws it (the tray's menu or the fallback window).
struct MenuBarRow {
    enum class Kind {
        // A command that can be chosen while `enabled`.
        command,
        // A line that is there to be read: always disabled, no action.
        info,
        separator,
    };
    Kind kind = Kind::command;
    std::string title;
    bool enabled = true;
    // The key chosen together with Control (the Command key elsewhere); none without.
    std::optional<char> shortcut;
    std::function<void()> action;
};

// The menu of the menu-bar item: what the user should know at a glance (an offered update,
// live scenes held back as stills, why playback pauses) and the global commands. It holds
// no state: `rows()` reads the model now, and `observe` tells when to read again.
class MenuBarContent {
public:
    // `model` must outlive the content.
    MenuBarContent(AppModel& model, std::function<void()> openLibrary, std::function<void()> openSettings);

    std::vector<MenuBarRow> rows() const;
    // Calls `changed` whenever something a row reads may have changed; the tokens end it.
    [[nodiscard]] std::vector<ObservationToken> observe(const std::function<void()>& changed) const;

    // The info line about live scenes that ended the previous run; `suspected` not empty.
    static std::string crashLine(const std::vector<WallpaperItem>& suspected);
    // "已暂停：" and the reasons joined with the localised separator.
    static std::string pauseLine(const std::vector<PauseReason>& reasons);

private:
    AppModel& model_;
    std::function<void()> openLibrary_;
    std::function<void()> openSettings_;
};

// What stands in the menu bar: the title and whether the icon carries the update dot.
class MenuBarLabel {
public:
    explicit MenuBarLabel(UpdateCheckerService& updateChecker) : updateChecker_(updateChecker) {}

    static std::string title();
    bool showsDot() const { return updateChecker_.hasUnseenRelease(); }
    [[nodiscard]] ObservationToken observe(std::function<void()> changed) const {
        return updateChecker_.observeChanges(std::move(changed));
    }

private:
    UpdateCheckerService& updateChecker_;
};

}  // namespace vorlith
