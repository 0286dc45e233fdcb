#pragma once

// A model on fakes: a fresh data folder, a manual loop, recording services and defaults.
// Tests put files into the data folder first, then call `make()`.

#include "app/model/AppModel.h"
#include "app/model/FakeAlertPresenter.h"
#include "app/model/WEAssetsTestSupport.h"
#include "app/model/services/FakeServiceFactory.h"
#include "core/models/LibraryStore.h"
#include "core/models/PlaylistStore.h"
#include "core/models/SettingsStore.h"
#include "core/we/WEAssetsFolder.h"
#include "platform/calendar/FakeCalendar.h"
#include "platform/defaults/FakeUserDefaults.h"
#include "platform/i18n/Localization.h"
#include "platform/system/AppNapPrevention.h"
#include "platform/system/FakeLaunchAtLogin.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"
#include "testing/TextFiles.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vorlith::testing {

inline DisplayInfo makeDisplay(std::string id, std::uint32_t number, bool primary, double x = 0, int rate = 60) {
    DisplayInfo display;
    display.id = std::move(id);
    display.displayID = number;
    display.name = "Display " + std::to_string(number);
    display.frame = Rect{x, 0, 1920, 1080};
    display.cgBounds = display.frame;
    display.isPrimary = primary;
    display.maximumFramesPerSecond = rate;
    return display;
}

inline Playlist makePlaylist(std::string name, std::vector<Uuid> items, PlaylistMode mode = PlaylistMode::interval) {
    Playlist list;
    list.id = Uuid::random();
    list.name = std::move(name);
    list.itemIDs = std::move(items);
    list.mode = mode;
    list.timeSlots = TimeSlot::defaults();
    return list;
}

// Puts `lists` into playlists.json before the model is made.
inline void writePlaylists(const AppPaths& paths, const std::vector<Playlist>& lists) {
    std::filesystem::create_directories(paths.root);
    PlaylistStore store(paths);
    for (const auto& list : lists) store.add(list);
}

// What the stores hold on disk now.
inline std::vector<Playlist> savedPlaylists(const AppPaths& paths) {
    PlaylistStore store(paths);
    store.load();
    return store.playlists();
}
inline std::vector<WallpaperItem> savedLibrary(const AppPaths& paths) {
    LibraryStore store(paths);
    store.load();
    return store.items();
}

struct AppModelHarness {
    TemporaryFolder folder;
    AppPaths paths{folder / "Vorlith"};
    ManualLoop loop;
    ManualWorkers workers;
    AppModel::ModifierFlags modifierFlags = 0;
    // Screen-change observers the model installed; calling one reports a change.
    std::vector<std::function<void()>> screenObservers;
    FakeServiceFactory services;
    FakeUserDefaults defaults;
    FakeAlertPresenter presenter;
    bool showsAlerts = false;
    std::optional<std::string> appVersion = std::string("1.2.0");
    AppModel::Capabilities capabilities{true, true, true};
    // Where the scene part of the capabilities comes from later; none: `capabilities` holds it.
    AppModel::SceneDeviceProbe sceneDeviceProbe;
    std::vector<DisplayInfo> connected;
    std::vector<WallpaperItem> libraryItems;
    platform::FakeLaunchAtLogin launchAtLogin;
    platform::FakeRelauncher relauncher;
    platform::NoAppNapPrevention appNap;
    // Shows files in the file manager; none in a process that is not the application.
    platform::FileRevealer* fileRevealer = nullptr;
    // The engine's scan of scene differences; none scans nothing.
    SceneDifferenceScan scanSceneDifferences;
    std::unique_ptr<AppModel> model;

    ~AppModelHarness() { Localization::setLanguage(std::nullopt); }

    // An item with its file in place, added to library.json (written by `writeLibrary`).
    WallpaperItem& addItem(const std::string& name, WallpaperKind kind = WallpaperKind::video,
                           std::optional<bool> staticScene = std::nullopt) {
        WallpaperItem item;
        item.id = Uuid::random();
        item.name = name;
        item.kind = kind;
        item.entryPath = name + ".bin";
        item.staticScene = staticScene;
        std::filesystem::create_directories(paths.itemDirectory(item.id));
        std::ofstream(paths.itemDirectory(item.id) / *item.entryPath) << "x";
        libraryItems.push_back(item);
        return libraryItems.back();
    }
    void writeLibrary() {
        std::filesystem::create_directories(paths.root);
        auto bytes = LibraryStore::encode(libraryItems);
        std::ofstream(paths.libraryFile(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void writeSettings(const AppSettings& settings) {
        std::filesystem::create_directories(paths.root);
        auto bytes = SettingsStore::encode(settings);
        std::ofstream(paths.settingsFile(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A complete assets folder, so that `weAssets` starts ready; each file holds `fill`.
    void installAssets(const std::string& fill = "x") { writeAssets(paths.weAssetsDirectory(), fill); }
    AppSettings savedSettings() const {
        SettingsStore store(paths);
        store.load();
        return store.settings();
    }

    AppModel& make() {
        if (!libraryItems.empty()) writeLibrary();
        AppModel::Environment environment{
            .scheduler = loop,
            .services = services,
            .defaults = defaults,
            .readDisplays = [this] { return connected; },
            .calendar = [] { return std::make_shared<platform::FakeCalendar>(); },
            .alertPresenter = showsAlerts ? &presenter : nullptr,
            .appVersion = appVersion,
            .build = "7",
            .captureSystemAudio = true,
            .capabilities = capabilities,
            .sceneDeviceProbe = sceneDeviceProbe,
            .launchAtLogin = &launchAtLogin,
            .relauncher = &relauncher,
            .appNapPrevention = &appNap,
            .workers = &workers,
            .readModifierFlags = [this] { return modifierFlags; },
            .observeScreenChanges =
                [this](std::function<void()> changed) {
                    screenObservers.push_back(std::move(changed));
                    return AppModel::ScreenObservation(std::make_shared<int>(0));
                },
            .fileRevealer = fileRevealer,
        };
        model = std::make_unique<AppModel>(paths, environment);
        model->setSceneDifferenceScan(scanSceneDifferences);
        return *model;
    }

    FakeWallpaperManager& manager() { return *services.manager; }
    // The model's library store, as the import service changes it.
    LibraryStore& library() { return *services.library; }
    FakeSystemMonitor& monitor() { return *services.systemMonitor; }
    const DisplayPlayback& lastPlayback(std::size_t index) const { return services.manager->applied.back().at(index); }
};

}  // namespace vorlith::testing
