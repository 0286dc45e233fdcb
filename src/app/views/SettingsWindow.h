#pragma once

#include "app/model/AppModel.h"
#include "app/views/SettingsViewModel.h"
#include "platform/base/Observed.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace vorlith {

// The settings window: one form of six sections (pause rules, general, performance,
// lock screen, scenes, about) over the model. Every control shows the model's value and
// changes it only through the model's operations; the window keeps no setting of its own.
// Closing hides it, so the same window is shown again. Main thread only.
class SettingsWindow {
public:
    struct Actions {
        // Shows a folder in the file manager, selected; none uses the desktop's.
        std::function<void(const std::filesystem::path&)> reveal;
        // Asks the user for the assets folder; none opens the chooser.
        std::function<void()> chooseAssets;
    };

    // `model` must outlive the window.
    explicit SettingsWindow(AppModel& model, Actions actions = {});
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    void present();
    // Brings every control in line with the model.
    void refresh();

    GtkWindow* window() const { return window_; }
    // The controls, for tests that drive the window through GTK.
    GtkWidget* pauseSwitch(std::size_t index) const { return pauseSwitches_.at(index); }
    GtkWidget* idlePicker() const { return idlePicker_; }
    GtkWidget* languagePicker() const { return languagePicker_; }
    GtkWidget* relaunchRow() const { return relaunchRow_; }
    GtkWidget* relaunchButton() const { return relaunchButton_; }
    GtkWidget* leftoverRow() const { return leftoverRow_; }
    GtkWidget* lockScreenSwitch() const { return lockScreenSwitch_; }
    GtkWidget* updatesSwitch() const { return updatesSwitch_; }
    GtkWidget* lockScreenStatusRow() const { return statusRow_; }
    GtkWidget* assetsRemoveButton() const { return assetsRemove_; }
    // The removal question while it is asked; null otherwise.
    GtkWidget* removalAlert() const { return removalAlert_; }

private:
    GtkWidget* section(GtkWidget* form, const std::string& title, const std::string& footer = {});
    GtkWidget* row(GtkWidget* list, const std::string& label, const std::string& secondLine, GtkWidget* control,
                   GtkWidget** secondLineLabel = nullptr);
    GtkWidget* switchRow(GtkWidget* list, const std::string& label, const std::string& secondLine,
                         std::function<void(bool)> turned, GtkWidget** secondLineLabel = nullptr);
    GtkWidget* picker(const std::vector<std::string>& titles, std::function<void(int)> chosen);
    void buildPause(GtkWidget* form);
    void buildGeneral(GtkWidget* form);
    void buildPerformance(GtkWidget* form);
    void buildLockScreen(GtkWidget* form);
    void buildScenes(GtkWidget* form);
    void buildAbout(GtkWidget* form);
    void confirmAssetsRemoval();
    static void setSecondLine(GtkWidget* label, const std::string& text);

    AppModel& model_;
    Actions actions_;
    GtkWindow* window_;
    GtkWidget* scroller_ = nullptr;
    // True while `refresh` sets controls, whose signals must not reach the model.
    bool refreshing_ = false;
    std::vector<ObservationToken> observations_;

    std::vector<GtkWidget*> pauseSwitches_;
    GtkWidget* idlePicker_ = nullptr;
    GtkWidget* languagePicker_ = nullptr;
    GtkWidget* relaunchRow_ = nullptr;
    GtkWidget* relaunchButton_ = nullptr;
    GtkWidget* loginSwitch_ = nullptr;
    GtkWidget* syncSwitch_ = nullptr;
    GtkWidget* syncNote_ = nullptr;
    GtkWidget* leftoverRow_ = nullptr;
    GtkWidget* leftoverSpinner_ = nullptr;
    GtkWidget* leftoverButton_ = nullptr;
    GtkWidget* updatesSwitch_ = nullptr;
    GtkWidget* updatesNote_ = nullptr;
    GtkWidget* frameRatePicker_ = nullptr;
    GtkWidget* qualityPicker_ = nullptr;
    GtkWidget* lockScreenSwitch_ = nullptr;
    GtkWidget* lockScreenNote_ = nullptr;
    GtkWidget* statusRow_ = nullptr;
    GtkWidget* statusLabel_ = nullptr;
    GtkWidget* statusSecondLine_ = nullptr;
    GtkWidget* statusSpinner_ = nullptr;
    GtkWidget* statusValue_ = nullptr;
    GtkWidget* statusButton_ = nullptr;
    GtkWidget* yieldText_ = nullptr;
    GtkWidget* selectionNote_ = nullptr;
    GtkWidget* liveScenesSwitch_ = nullptr;
    GtkWidget* mouseSwitch_ = nullptr;
    GtkWidget* mediaSwitch_ = nullptr;
    GtkWidget* mediaRow_ = nullptr;
    GtkWidget* mediaStatus_ = nullptr;
    GtkWidget* assetsStatus_ = nullptr;
    GtkWidget* assetsSpinner_ = nullptr;
    GtkWidget* assetsChoose_ = nullptr;
    GtkWidget* assetsRemove_ = nullptr;
    GtkWidget* version_ = nullptr;
    GtkWidget* removalAlert_ = nullptr;
};

}  // namespace vorlith
