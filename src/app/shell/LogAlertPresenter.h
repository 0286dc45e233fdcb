#pragma once

#include "app/model/Alert.h"
#include "platform/log/Logger.h"

namespace vorlith {

// Shows the model's alerts in the log while the application has no windows to show them
// in, and answers as a user who dismisses them would: the only button, and no to a choice.
class LogAlertPresenter final : public AlertPresenter {
public:
    LogAlertPresenter();
    bool present(const Alert& alert) override;

private:
    platform::Logger log_;
};

}  // namespace vorlith
