/*
 * Keeps the mode as a guide for the person to follow: it reads and writes no settings, so the
 * status is either off or a pick to make and never becomes active.
 */
#include "app/lockers/XSecureLockSelection.h"

#include "platform/i18n/Localization.h"

#include <algorithm>

namespace vorlith {

XSecureLockSelection::XSecureLockSelection(std::optional<std::string> program) : program_(std::move(program)) {}

void XSecureLockSelection::set(Status status, bool showsGuide) {
    // Both are stored before onChange runs, so a listener sees them change together.
    status_ = std::move(status);
    showsGuide_ = showsGuide;
    if (onChange) onChange();
}

void XSecureLockSelection::start(bool enabled) {
    // Whether the session sets it cannot be read from here: the mode stays a pick to make.
    if (enabled) set(program_ ? NeedsPick{} : NeedsPick{tr("Vorlith 的壁纸扩展没有安装在程序旁边")}, false);
}

void XSecureLockSelection::turnOn() {
    set(program_ ? NeedsPick{} : NeedsPick{tr("Vorlith 的壁纸扩展没有安装在程序旁边")}, true);
}

void XSecureLockSelection::turnOff() { set(Off{}, false); }

void XSecureLockSelection::openWallpaperSettings() {
    showsGuide_ = true;
    if (onChange) onChange();
}

std::string XSecureLockSelection::guideSetting() const {
    if (!program_) return {};
    const bool plain = std::all_of(program_->begin(), program_->end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
               c == '_' || c == '+' || c == '-';
    });
    if (plain) return "export XSECURELOCK_SAVER=" + *program_;
    // Quoted for the shell the line is pasted into.
    std::string quoted = "'";
    // Inside single quotes only the quote itself needs care: it closes the string, adds an escaped
    // quote and opens it again, so /opt/it's/x becomes '/opt/it'\''s/x'.
    for (char c : *program_) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "export XSECURELOCK_SAVER=" + quoted + "'";
}

}  // namespace vorlith
