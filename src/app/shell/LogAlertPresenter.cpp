#include "app/shell/LogAlertPresenter.h"

#include "platform/base/BuildInfo.h"

namespace vorlith {

LogAlertPresenter::LogAlertPresenter() : log_(buildinfo::bundleIdentifier, "Alerts") {}

bool LogAlertPresenter::present(const Alert& alert) {
    if (alert.message.empty()) {
        log_.notice("Alert: {}", alert.title);
    } else {
        log_.notice("Alert: {}: {}", alert.title, alert.message);
    }
    return alert.buttons.size() < 2;
}

}  // namespace vorlith
