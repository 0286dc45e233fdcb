/*
 * Puts alerts in front of the user and applies lock screen and update events to the model.
 * showAlert, showUndoFailure and showLockScreenStillShown build their text at once but post the
 * showing to the scheduler, so present() runs on a later turn and either asks the presenter or
 * records the alert in alerts_. The lock screen handlers copy the selection's state into
 * observable fields and change settings through updateSettings. An update check holds
 * isCheckingForUpdates from the request until its result arrives, and ends in an alert or in the
 * update window.
 */
#include "app/model/AppModel.h"

#include "core/wallpaperstore/WallpaperStoreError.h"
#include "platform/i18n/Localization.h"

namespace vorlith {

namespace {

// An exception_ptr can't be inspected directly, so it is rethrown and caught by type. A null
// pointer skips the throw and, like an exception of another type, gives false.
bool isOriginalUnreadable(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const WallpaperStoreError& storeError) {
        return storeError.kind() == WallpaperStoreError::Kind::originalUnreadable;
    } catch (...) {
    }
    return false;
}

}  // namespace

bool AppModel::present(const Alert& alert) {
    if (alertPresenter_) return alertPresenter_->present(alert);
    alerts_.push_back(alert);
    // As if the user chose the only button, and declined anything that asks for a choice.
    return alert.buttons.size() < 2;
}

void AppModel::showAlert(std::string_view title, const std::exception& error) {
    // The alert follows the work in progress; the operation does not wait for the user.
    Alert alert{tr(title), error.what(), {}};
    // The task owns a copy of the alert, since the caller's title and error may be gone when it
    // runs.
    scheduler_.post(weakly([alert](AppModel& model) { (void)model.present(alert); }));
}

void AppModel::showAlert(std::string_view title, std::string_view message) {
    Alert alert{tr(title), tr(message), {}};
    scheduler_.post(weakly([alert](AppModel& model) { (void)model.present(alert); }));
}

void AppModel::showUndoFailure(const std::exception_ptr& error) {
    constexpr std::string_view title = "没能换回原来的系统壁纸";
    if (isOriginalUnreadable(error)) {
        showAlert(title, "Vorlith 保存的原来的壁纸读不出来了，请在「系统设置 → 墙纸」里重新选一次壁纸。");
        return;
    }
    Alert alert{tr(title),
                tr("可以稍后再打开、关闭一次「锁屏播放动态壁纸」，或者在「系统设置 → 墙纸」里重新选一次壁纸。（%@）",
                   lockScreenSelection_->reason(error)),
                {}};
    scheduler_.post(weakly([alert](AppModel& model) { (void)model.present(alert); }));
}

void AppModel::lockScreenSelectionChanged() {
    lockScreenStatus.set(lockScreenSelection_->status());
    // set() reports whether the value changed, so a repeated notification with the same guide flag
    // doesn't reach the callback.
    if (showsLockScreenGuide.set(lockScreenSelection_->showsGuide())) {
        if (onLockScreenGuideChange) onLockScreenGuideChange(showsLockScreenGuide.get());
    }
    // The status decides whether the system wallpaper is handed off to the extension.
    recompute();
}

void AppModel::lockScreenYield() {
    lockScreenYielded.set(true);
    // A pick in a screen locker's own settings says nothing about the desktop's picture.
    const bool stopsSync = lockScreenSelection_->takesOverSystemWallpaper();
    // Must be read before updateSettings below: that call turns the sync off, and the flag would
    // then come out false even when the yield stopped it.
    lockScreenYieldStoppedSync.set(stopsSync && settings->syncSystemWallpaper);
    updateSettings(false, [stopsSync](AppSettings& next) {
        next.lockScreenLive = false;
        if (stopsSync) next.syncSystemWallpaper = false;
    });
}

void AppModel::showLockScreenStillShown() {
    Alert alert{tr("Vorlith 仍是系统壁纸"),
                tr("在「系统设置 → 墙纸」里换一张别的壁纸；有多个桌面空间时，每个空间各换一次。"),
                {tr("打开墙纸设置"), tr("关闭")}};
    scheduler_.post(weakly([alert](AppModel& model) {
        if (model.present(alert)) model.lockScreenSelection_->openWallpaperSettings();
    }));
}

void AppModel::setLockScreenLive(bool on) {
    lockScreenYielded.set(false);
    updateSettings(false, [on](AppSettings& next) { next.lockScreenLive = on; });
    // The setting is already stored here, so the user's choice is kept even where the selection
    // can't be driven.
    if (!capabilities_.lockScreenSelection) return;
    if (on) {
        lockScreenSelection_->turnOn();
    } else {
        lockScreenSelection_->turnOff();
    }
}

void AppModel::checkForUpdates() {
    // The flag is set before the check is posted, so a second request in the same turn already
    // stops here.
    if (isCheckingForUpdates.get()) return;
    isCheckingForUpdates.set(true);
    scheduler_.post(weakly([](AppModel& model) {
        model.updateChecker_->checkNow(
            model.weakly([](AppModel& later, const UpdateCheckerService::CheckResult& result) {
                // Cleared before the branches, so each outcome below leaves the next check
                // possible.
                later.isCheckingForUpdates.set(false);
                if (const auto* failure = std::get_if<UpdateCheckError>(&result)) {
                    (void)later.present(Alert{tr("检查更新失败"), failure->what(), {}});
                    return;
                }
                const auto& release = std::get<std::optional<UpdateRelease>>(result);
                if (!release) {
                    auto version = later.appVersion_ ? *later.appVersion_ : tr(kDevelopmentVersion);
                    (void)later.present(Alert{tr("已是最新版本（%@）", version), "", {}});
                    return;
                }
                later.updateChecker_->markSeen();
                if (later.onShowUpdateWindow) later.onShowUpdateWindow();
            }));
    }));
}

void AppModel::showUpdateFromNotification() {
    // With nothing on offer there is no release to show, so a manual check runs and reports its
    // own outcome.
    if (!updateChecker_->available()) {
        checkForUpdates();
        return;
    }
    updateChecker_->markSeen();
    if (onShowUpdateWindow) onShowUpdateWindow();
}

}  // namespace vorlith
