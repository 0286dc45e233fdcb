/*
 * Answers an update check with a posted failure; the text is translated when that posted task
 * runs, not when checking starts.
 */
#include "app/shell/InertServices.h"

#include "platform/i18n/Localization.h"

namespace vorlith {

void InertUpdateChecker::checkNow(std::function<void(CheckResult)> done) {
    scheduler_.post([done = std::move(done)] { done(CheckResult(UpdateCheckError(tr(kUnsupportedText)))); });
}

std::optional<std::string> InertUpdateChecker::unsupportedReason() const { return tr(kUnsupportedText); }

}  // namespace vorlith
