#pragma once

#include "app/model/Alert.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vorlith {

// What the alert panel shows for one `Alert` and what its answers mean, apart from the
// toolkit. A button's response is its index; any other ending of the panel (Escape, the
// window manager's close, the panel destroyed) answers with the last button, which is the
// panel's only one when the alert has fewer than two.
struct AlertPanel {
    explicit AlertPanel(const Alert& alert);

    // The button chosen by the panel's `response`.
    std::size_t buttonFor(int response) const;
    // Whether the panel ended with its first button.
    bool endedWithFirstButton(int response) const { return buttonFor(response) == 0; }

    // The main text and the informative text below it (none when empty).
    std::string text;
    std::string informativeText;
    // The buttons' titles in order: the alert's, else the single default "OK" in the
    // current language. Never empty; the first is the default (Return).
    std::vector<std::string> buttons;
};

}  // namespace vorlith
