#pragma once

#include <string>
#include <vector>

namespace vorlith {

// What the model tells the user: a title, the text below it and the buttons in order
// (none: the panel's single default button).
struct Alert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;

    friend bool operator==(const Alert&, const Alert&) = default;
};

// Shows alerts as modal panels. `present` returns once the user answered: true when the
// first button was chosen. With two or more buttons the last one answers to Escape.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual bool present(const Alert& alert) = 0;
};

}  // namespace vorlith
