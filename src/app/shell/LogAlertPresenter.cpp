/*
 * Logs an alert before showing it, so the entry is there while the panels still wait for an
 * answer.
 */
#include "app/shell/LogAlertPresenter.h"

#include "platform/base/BuildInfo.h"

namespace vorlith {

LogAlertPresenter::LogAlertPresenter(AlertPresenter* panels)
    : log_(buildinfo::bundleIdentifier, "Alerts"), panels_(panels) {}

bool LogAlertPresenter::present(const Alert& alert) {
    if (alert.message.empty()) {
        log_.notice("Alert: {}", alert.title);
    } else {
        log_.notice("Alert: {}: {}", alert.title, alert.message);
    }
    if (panels_) return panels_->present(alert);
    // Zero or one button gives true, two or more give false.
    return alert.buttons.size() < 2;
}

}  // namespace vorlith
