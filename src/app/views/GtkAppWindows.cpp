/*
 * Creates each window on its first request and brings the same one forward on later requests, so
 * handlers and observers are attached once. The update window holds no model state of its own
 * here: it pulls a fresh snapshot through its `inputs` callback whenever it is refreshed, and
 * changes in the checker or the installer trigger that refresh.
 */
#include "app/views/GtkAppWindows.h"

#include "app/update/UpdateInstaller.h"
#include "app/views/GtkViewSupport.h"
#include "app/views/LockScreenGuideView.h"
#include "app/views/SettingsWindow.h"
#include "app/views/UpdateWindow.h"
#include "app/views/WEAssetsGuide.h"
#include "app/views/WEPropertiesEditorView.h"
#include "platform/i18n/Localization.h"

namespace vorlith {

GtkAppWindows::GtkAppWindows(AppModel& model) : model_(model) {}

// Defined here, where the window classes are complete: the header only declares some of them, and
// `std::unique_ptr` cannot delete an incomplete type.
GtkAppWindows::~GtkAppWindows() = default;

void GtkAppWindows::showLibrary() {
    if (!library_) {
        library_ = std::make_unique<LibraryWindow>(model_);
        // The window is looked up when the guide is asked for, so the sheet opens over the
        // library.
        library_->onShowAssetsGuide = [this] { WEAssetsGuideSheet::show(model_, library_->window()); };
        library_->displayPanel().makePropertiesEditor = [this](const WallpaperItem& item) {
            // The editor goes with its widget; its destructor keeps a text being edited, so it
            // runs while the widget's fields are still whole.
            auto* editor = new WEPropertiesEditorView(model_, item);
            GtkWidget* widget = editor->widget();
            views::onSignal(widget, "destroy", [editor] { delete editor; });
            return widget;
        };
    }
    library_->present();
}

void GtkAppWindows::showSettings() {
    if (!settings_) settings_ = std::make_unique<SettingsWindow>(model_);
    settings_->present();
}

void GtkAppWindows::showUpdate() {
    if (!update_) {
        // A build without update hosts and key has no installer of its own: the window then
        // offers the release page instead of installing.
        auto* installer = dynamic_cast<UpdateInstaller*>(&model_.updateInstaller());
        UpdateWindow::Sources sources{
            .inputs =
                [this, installer] {
                    // Built anew on each call, so no field can be left over from an earlier state.
                    // Without an installer, `install` and `canInstallInPlace` keep their defaults.
                    UpdateViewInputs inputs;
                    inputs.release = model_.updateChecker().available();
                    if (installer) {
                        inputs.install = installer->state().get();
                        inputs.canInstallInPlace = installer->canInstallInPlace();
                    }
                    inputs.isImporting = model_.isImporting();
                    inputs.appVersion = model_.appVersion();
                    inputs.language = Localization::current();
                    return inputs;
                },
            .install =
                [this, installer] {
                    if (!installer) return;
                    // Reads the release at the moment of the request, not the one on offer when
                    // the window was made, and does nothing if there is none by then.
                    if (auto release = model_.updateChecker().available()) installer->install(*release);
                },
            .cancel =
                [installer] {
                    if (installer) installer->cancel();
                },
            .openURL = &UpdateWindow::openWithDesktop,
            .iconFile = std::nullopt,
        };
        update_ = std::make_unique<UpdateWindow>(std::move(sources));
        const auto refresh = [this] {
            if (update_) update_->refresh();
        };
        // Added only together with the window: observing on every showing would pile up refreshes
        // for each change. The tokens are declared after `update_`, so they are destroyed before
        // it.
        updateObservations_.push_back(model_.updateChecker().observeChanges(refresh));
        if (installer) updateObservations_.push_back(installer->state().observe([refresh](const auto&) { refresh(); }));
    }
    // Refreshed before it is presented, so a window shown again opens with current contents.
    update_->refresh();
    update_->present();
}

void GtkAppWindows::showLockScreenGuide(bool shows) {
    // A request to hide before the first showing creates nothing.
    if (!shows) {
        // Kept for the next showing, at the place the user left it.
        if (guide_) guide_->hide();
        return;
    }
    if (!guide_) {
        guide_ = std::make_unique<LockScreenGuideView>(model_.lockScreenStatus, model_.lockScreenSelection());
        // Only on creation, since placing it on every showing would undo the user's move.
        guide_->placeNearTopRight();
    }
    guide_->present();
}

}  // namespace vorlith
