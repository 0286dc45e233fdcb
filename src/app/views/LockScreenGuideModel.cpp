/*
 * Supplies the texts of the guide that helps a person choose Vorlith for the lock screen, and
 * carries out its buttons. lines() gives styled lines in the order they are shown, handing over to
 * screenLockerLines() when a locker is named. mainButtonTitle() and mainAction() both test the
 * guide setting first, so the label matches what the button does. The state lives in
 * LockScreenSelectionService, whose onChange is called after the guide is opened or closed.
 */
#include "app/views/LockScreenGuideModel.h"

#include "platform/i18n/Localization.h"

namespace vorlith::LockScreenGuideModel {

namespace {

std::vector<Line> screenLockerLines(const LockScreenSelectionService::Status& status, std::string_view locker,
                                    std::string_view setting) {
    std::vector<Line> shown;
    const auto* needsPick = std::get_if<LockScreenSelectionService::NeedsPick>(&status);
    // Lockers set up through the environment get the line to add to a startup file; the others get
    // steps in their own settings. xsecurelock takes this branch even with an empty setting, in
    // which case the command line is left out.
    if (!setting.empty() || locker == "xsecurelock") {
        shown.push_back({tr("让 %@ 显示 Vorlith", std::string(locker)), Line::Style::headline});
        if (needsPick && needsPick->reason) shown.push_back({*needsPick->reason, Line::Style::callout});
        shown.push_back({tr("%@ 从启动它的环境里读取屏幕保护程序，没有程序能替你改下一次锁屏用哪个。把这一行加到 "
                            "~/.xsessionrc（或会话启动 %@ 之前设置环境的地方）：",
                            std::string(locker), std::string(locker)),
                         Line::Style::body});
        // Stands alone in the command style, without words around it, so it can be copied
        // unchanged.
        if (!setting.empty()) shown.push_back({std::string(setting), Line::Style::command});
        shown.push_back({tr("每块显示器各运行一个 Vorlith（XSECURELOCK_SAVER_MULTIPLEX 默认开着）。下次登录后生效。"),
                         Line::Style::callout});
        return shown;
    }
    shown.push_back({tr("在 %@ 的设置里选择 Vorlith", std::string(locker)), Line::Style::headline});
    // get_if gives null for the other statuses, and NeedsPick itself may carry no reason, so both
    // are tested before the text is read.
    if (needsPick && needsPick->reason)
        shown.push_back({tr("没能自动设置：%@", *needsPick->reason), Line::Style::callout});
    shown.push_back({tr("1. 打开 %@ 的设置。", std::string(locker)), Line::Style::body});
    shown.push_back({tr("2. 把「Mode」设为「Only One Screen Saver」，在列表里选「Vorlith」。"), Line::Style::body});
    shown.push_back({tr("选好后，这里会自动关闭。以后在 %@ 的设置里选了别的，「锁屏播放动态壁纸」也会自动关闭。",
                        std::string(locker)),
                     Line::Style::callout});
    return shown;
}

}  // namespace

std::vector<Line> lines(const LockScreenSelectionService::Status& status, bool selectsAutomatically,
                        std::string_view locker, std::string_view setting) {
    // A named locker decides first; `selectsAutomatically` plays no part in that case.
    if (!locker.empty()) return screenLockerLines(status, locker, setting);
    std::vector<Line> shown{{tr("在系统设置里选择 Vorlith"), Line::Style::headline}};
    if (const auto* needsPick = std::get_if<LockScreenSelectionService::NeedsPick>(&status);
        needsPick && needsPick->reason)
        shown.push_back({tr("没能自动设置：%@", *needsPick->reason), Line::Style::callout});
    shown.push_back({tr("1. 在「系统设置 → 墙纸」里往下找到「Vorlith」一栏。"), Line::Style::body});
    shown.push_back({tr("2. 点其中的「Vorlith」。"), Line::Style::body});
    // When Vorlith sets the remaining displays and spaces itself, two steps are enough. Otherwise
    // a third asks for a pick on each display, and the closing note mentions the other spaces.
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

std::string mainButtonTitle(const LockScreenSelectionService& selection) {
    if (!selection.guideSetting().empty()) return tr("拷贝这一行");
    if (!selection.lockerName().empty()) return tr("打开 %@ 的设置", selection.lockerName());
    return openSettingsTitle();
}

std::string mainAction(LockScreenSelectionService& selection) {
    // A non-empty result is the line for the caller to copy, and nothing is opened. An empty
    // result means the settings were opened instead.
    if (auto setting = selection.guideSetting(); !setting.empty()) return setting;
    openSettings(selection);
    return {};
}

void close(LockScreenSelectionService& selection) {
    // The flag changes before onChange runs, so a listener that reads the service sees the guide
    // closed. The callback may be unset, hence the test.
    selection.setShowsGuide(false);
    if (selection.onChange) selection.onChange();
}

void openSettings(LockScreenSelectionService& selection) {
    selection.openWallpaperSettings();
    // Opening the settings also turns the guide on, so the steps are there to follow while the
    // person makes the choice.
    selection.setShowsGuide(true);
    if (selection.onChange) selection.onChange();
}

}  // namespace vorlith::LockScreenGuideModel
