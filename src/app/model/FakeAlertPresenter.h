#pragma once

#include "app/model/Alert.h"

#include <deque>
#include <functional>
#include <vector>

namespace vorlith::testing {

// Records alerts and answers them from a script (the first button when the script is empty).
class FakeAlertPresenter final : public AlertPresenter {
public:
    bool present(const Alert& alert) override {
        shown.push_back(alert);
        // A modal panel runs other work of the main loop while it waits for the user.
        if (whilePresenting) whilePresenting(alert);
        if (answers.empty()) return true;
        bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<Alert> shown;
    std::deque<bool> answers;
    std::function<void(const Alert&)> whilePresenting;
};

}  // namespace vorlith::testing
