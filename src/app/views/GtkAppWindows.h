#pragma once

#include "app/shell/AppWindows.h"
#include "app/views/LibraryWindow.h"
#include "platform/base/Observed.h"

#include <memory>
#include <vector>

namespace vorlith {

class LockScreenGuideView;
class SettingsWindow;
class UpdateWindow;

// The application's windows on GTK: the library and update windows, made on their first
// showing and kept, and the lock-screen guide panel while it is asked for; the windows not
// built yet are logged as before. Main thread only.
class GtkAppWindows final : public AppWindows {
public:
    // `model` must outlive the windows.
    explicit GtkAppWindows(AppModel& model);
    ~GtkAppWindows() override;

    void showLibrary() override;
    void showSettings() override;
    void showUpdate() override;
    void showLockScreenGuide(bool shows) override;

    // None before the first showing.
    LibraryWindow* library() const { return library_.get(); }
    UpdateWindow* update() const { return update_.get(); }
    SettingsWindow* settings() const { return settings_.get(); }
    // None before the guide's first showing; hidden, not gone, while it is not shown.
    LockScreenGuideView* lockScreenGuide() const { return guide_.get(); }

private:
    AppModel& model_;
    UnbuiltAppWindows unbuilt_;
    std::unique_ptr<LibraryWindow> library_;
    std::unique_ptr<UpdateWindow> update_;
    std::vector<ObservationToken> updateObservations_;
    std::unique_ptr<LockScreenGuideView> guide_;
    std::unique_ptr<SettingsWindow> settings_;
};

}  // namespace vorlith
