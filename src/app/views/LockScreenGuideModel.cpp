#include "app/views/LockScreenGuideModel.h"

#include "platform/i18n/Localization.h"

namespace vorlith::LockScreenGuideModel {

std::vector<Line> lines(const LockScreenSelectionService::Status& status, bool selectsAutomatically) {
    std::vector<Line> shown{{tr("在系统设置里选择 Vorlith"), Line::Style::headline}};
    if (const auto* needsPick = std::get_if<LockScreenSelectionService::NeedsPick>(&status);
        needsPick && needsPick->reason)
        shown.push_back({tr("没能自动设置：%@", *needsPick->reason), Line::Style::callout});
    shown.push_back({tr("1. 在「系统设置 → 墙纸」里往下找到「Vorlith」一栏。"), Line::Style::body});
    shown.push_back({tr("2. 点其中的「Vorlith」。"), Line::Style::body});
    if (selectsAutomatically) {
        shown.push_back({tr("选好后，这里会自动关闭，Vorlith 接着把其余显示器和桌面空间也设好（桌面会再闪一下）。"
                            "以后在系统设置里换成别的壁纸时，「锁屏播放动态壁纸」也会自动关闭。"),
                         Line::Style::callout});
    } else {
        shown.push_back({tr("3. 有多块显示器时，每块各选一次。"), Line::Style::body});
        shown.push_back({tr("选好后，这里会自动关闭。有多个桌面空间时，之后切到每个空间再选一次。"
                            "以后在系统设置里换成别的壁纸时，「锁屏播放动态壁纸」也会自动关闭。"),
                         Line::Style::callout});
    }
    return shown;
}

std::string closeTitle() { return tr("关闭"); }
std::string openSettingsTitle() { return tr("打开墙纸设置"); }

void close(LockScreenSelectionService& selection) {
    selection.setShowsGuide(false);
    if (selection.onChange) selection.onChange();
}

void openSettings(LockScreenSelectionService& selection) {
    selection.openWallpaperSettings();
    selection.setShowsGuide(true);
    if (selection.onChange) selection.onChange();
}

}  // namespace vorlith::LockScreenGuideModel
