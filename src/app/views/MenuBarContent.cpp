/*
 * Turns the present state of the application model into the rows of the menu-bar menu. rows() adds
 * its parts from top to bottom, so the order of the code is the order of the menu, and optional
 * parts appear only when the model asks for them. Titles are translated on each call, so a change
 * of language shows on the next one. observe() ties one callback to the model's values, and
 * whoever draws the menu then calls rows() again.
 */
#include "app/views/MenuBarContent.h"

#include "platform/i18n/Localization.h"

namespace vorlith {

MenuBarContent::MenuBarContent(AppModel& model, std::function<void()> openLibrary, std::function<void()> openSettings)
    : model_(model), openLibrary_(std::move(openLibrary)), openSettings_(std::move(openSettings)) {}

std::vector<MenuBarRow> MenuBarContent::rows() const {
    using Kind = MenuBarRow::Kind;
    std::vector<MenuBarRow> rows;
    auto add = [&](Kind kind, std::string title, std::function<void()> action, bool enabled = true,
                   std::optional<char> shortcut = std::nullopt) {
        MenuBarRow row;
        row.kind = kind;
        row.title = std::move(title);
        // Info lines and separators come out disabled even though the parameter defaults to true.
        row.enabled = enabled && kind == Kind::command;
        row.shortcut = shortcut;
        row.action = std::move(action);
        rows.push_back(std::move(row));
    };
    auto command = [&](std::string title, std::function<void()> action, bool enabled = true,
                       std::optional<char> shortcut = std::nullopt) {
        add(Kind::command, std::move(title), std::move(action), enabled, shortcut);
    };
    auto info = [&](std::string title) { add(Kind::info, std::move(title), nullptr); };
    auto separator = [&] { add(Kind::separator, "", nullptr); };
    // The actions capture this reference to the model and not `this`, so rows still work after the
    // content is gone, as long as the model lives.
    AppModel& model = model_;

    if (auto release = model.updateChecker().available()) {
        command(tr("有新版本 %@…", release->version), [&model] {
            // Marking the release as seen removes the dot but not the offer, and happens even when
            // no window callback is set.
            model.updateChecker().markSeen();
            if (model.onShowUpdateWindow) model.onShowUpdateWindow();
        });
        separator();
    }
    command(tr("打开壁纸库"), openLibrary_);
    separator();

    // The two explaining lines are independent of each other: either, both or neither can stand
    // above the retry command.
    if (model.canRetryLiveScenes()) {
        auto suspected = model.suspectedLiveScenes();
        if (!suspected.empty()) info(crashLine(suspected));
        if (model.holdsLiveScenesForOptionKey()) info(tr("本次启动只显示静止画面（打开时按住了 Alt 键）"));
        command(tr("再试一次动态播放"), [&model] { model.retryLiveScenes(std::nullopt); });
        separator();
    }
    if (auto reasons = model.activePauseReasons(); !reasons.empty()) info(pauseLine(reasons));
    if (model.canShowNextWallpaper()) command(tr("下一张壁纸"), [&model] { model.showNextWallpaper(); });
    // The title follows the user's own pause alone. When only the battery pauses playback, the
    // line above says so and this command still offers to pause.
    command(model.settings->userPaused ? tr("继续播放") : tr("暂停播放"), [&model] { model.togglePause(); });
    command(model.settings->globalMuted ? tr("取消静音") : tr("全部静音"), [&model] { model.toggleMuteAll(); });
    separator();
    command(tr("设置…"), openSettings_, true, ',');
    command(
        tr("检查更新…"), [&model] { model.checkForUpdates(); }, !model.isCheckingForUpdates.get());
    separator();
    command(
        tr("退出 Vorlith"),
        [&model] {
            if (model.onTerminate) model.onTerminate();
        },
        true, 'q');
    return rows;
}

std::vector<ObservationToken> MenuBarContent::observe(const std::function<void()>& changed) const {
    // The observed values differ in type, so a generic lambda takes any of them and drops it. It
    // holds its own copy of `changed`, so the caller's function need not live on.
    auto any = [changed](const auto&) { changed(); };
    std::vector<ObservationToken> tokens;
    tokens.push_back(model_.items.observe(any));
    tokens.push_back(model_.displays.observe(any));
    tokens.push_back(model_.settings.observe(any));
    tokens.push_back(model_.conditions.observe(any));
    tokens.push_back(model_.playlists.observe(any));
    tokens.push_back(model_.playlistItemIDs.observe(any));
    tokens.push_back(model_.isCheckingForUpdates.observe(any));
    tokens.push_back(model_.failedLiveScenes.observe(any));
    tokens.push_back(model_.heldLiveScenes.observe(any));
    tokens.push_back(model_.weAssets.observe(any));
    tokens.push_back(model_.isProbingSceneDevice.observe(any));
    tokens.push_back(model_.updateChecker().observeChanges(changed));
    return tokens;
}

std::string MenuBarContent::crashLine(const std::vector<WallpaperItem>& suspected) {
    if (suspected.size() == 1) return tr("“%@”上次动态播放时意外退出，显示静止画面", suspected.front().name);
    // The count includes the scene that is named: Forest and City give “Forest” and 2. The cast
    // matches the %lld in the text.
    return tr("“%@”等 %lld 个场景上次动态播放时意外退出，显示静止画面", suspected.front().name,
              static_cast<long long>(suspected.size()));
}

std::string MenuBarContent::pauseLine(const std::vector<PauseReason>& reasons) {
    const std::string separator = tr("、");
    std::string joined;
    for (auto reason : reasons) {
        // An empty string marks the first reason, so the separator goes only between names: user
        // and battery give "手动暂停、使用电池供电".
        if (!joined.empty()) joined += separator;
        joined += displayName(reason);
    }
    return tr("已暂停：%@", joined);
}

std::string MenuBarLabel::title() { return tr("Vorlith"); }

}  // namespace vorlith
