#pragma once

#include "app/model/Alert.h"

#include <gtk/gtk.h>

#include <vector>

namespace vorlith {

// Shows each alert as a modal panel of its own (no parent window) above the other windows,
// and returns once the user answered: Return takes the first button; Escape and the window
// manager's close take the last. Main thread only; the main loop runs on while it waits.
class GtkAlertPresenter final : public AlertPresenter {
public:
    bool present(const Alert& alert) override;
    // Ends every panel open now as Escape would, so that a quit does not wait for the user.
    void dismissAll();

    // The widget name of the panel's window.
    static constexpr const char* kPanelName = "VorlithAlert";

private:
    // Innermost last: a panel's loop runs the work that may present the next.
    std::vector<GtkDialog*> open_;
};

}  // namespace vorlith
