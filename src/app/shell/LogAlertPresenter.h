#pragma once

#include "app/model/Alert.h"
#include "platform/log/Logger.h"

namespace vorlith {

// Writes every alert of the model to the log and passes it on to `panels`, which shows it
// and returns the user's answer. Without panels (no windows to show them in) it answers as
// a user who dismisses alerts would: the only button, and no to a choice.
class LogAlertPresenter final : public AlertPresenter {
public:
    explicit LogAlertPresenter(AlertPresenter* panels = nullptr);
    bool present(const Alert& alert) override;

private:
    platform::Logger log_;
    AlertPresenter* panels_;
};

}  // namespace vorlith
