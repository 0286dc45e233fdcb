/*
 * Copies an alert's texts and titles and maps responses to button indexes; buttonFor relies on the
 * constructor never leaving the list empty.
 */
#include "app/views/AlertPanel.h"

#include "platform/i18n/Localization.h"

namespace vorlith {

AlertPanel::AlertPanel(const Alert& alert)
    : text(alert.title),
      informativeText(alert.message),
      buttons(alert.buttons.empty() ? std::vector<std::string>{tr("好")} : alert.buttons) {}

std::size_t AlertPanel::buttonFor(int response) const {
    if (response >= 0 && static_cast<std::size_t>(response) < buttons.size()) return static_cast<std::size_t>(response);
    // With two buttons, -4 and 2 both give 1.
    return buttons.size() - 1;
}

}  // namespace vorlith
