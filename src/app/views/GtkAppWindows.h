#pragma once

#include "app/shell/AppWindows.h"
#include "app/views/LibraryWindow.h"

#include <memory>

namespace vorlith {

// The application's windows on GTK: the library window, made on its first showing and
// kept; the windows not built yet are logged as before. Main thread only.
class GtkAppWindows final : public AppWindows {
public:
    // `model` must outlive the windows.
    explicit GtkAppWindows(AppModel& model) : model_(model) {}

    void showLibrary() override;
    void showSettings() override { unbuilt_.showSettings(); }
    void showUpdate() override { unbuilt_.showUpdate(); }
    void showLockScreenGuide(bool shows) override { unbuilt_.showLockScreenGuide(shows); }

    // None before the first showing.
    LibraryWindow* library() const { return library_.get(); }

private:
    AppModel& model_;
    UnbuiltAppWindows unbuilt_;
    std::unique_ptr<LibraryWindow> library_;
};

}  // namespace vorlith
