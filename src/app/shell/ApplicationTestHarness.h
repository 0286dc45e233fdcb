/*
 * Sets up an Application over a temporary data folder with fake services, a loop the test advances
 * by hand and workers it runs by hand, so time and background work move when the test says so. A
 * test that needs a filled library writes it first, then calls make(), sets any hooks and launches
 * the application itself. What the application did is read afterwards from the counters of the
 * fakes.
 */
#pragma once

// A temporary data folder and fake services for the application around its model; include
// from *Tests.cpp files only.

#include "app/model/services/FakeServiceFactory.h"
#include "app/shell/Application.h"
#include "core/models/LibraryStore.h"
#include "platform/calendar/FakeCalendar.h"
#include "platform/defaults/FakeUserDefaults.h"
#include "platform/system/AppNapPrevention.h"
#include "platform/system/FakeLaunchAtLogin.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vorlith::testing {

class ApplicationHarness : public ::testing::Test {
protected:
    // One image item with its file in place, written to library.json.
    void addItemToLibrary() {
        // Call this before make(), with paths.root already created, so that the library file has a
        // folder to go into.
        WallpaperItem item;
        item.id = Uuid::random();
        item.name = "Still";
        item.kind = WallpaperKind::image;
        item.entryPath = "still.png";
        std::filesystem::create_directories(paths.itemDirectory(item.id));
        // The entry file holds the single byte "x": it has to exist, but it is no decodable
        // picture.
        std::ofstream(paths.itemDirectory(item.id) / *item.entryPath) << "x";
        auto bytes = LibraryStore::encode(std::vector<WallpaperItem>{item});
        std::ofstream(paths.libraryFile(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    Application& make() {
        std::filesystem::create_directories(paths.root);
        AppModel::Environment environment{
            .scheduler = loop,
            .services = services,
            .defaults = defaults,
            .readDisplays = [] { return std::vector<DisplayInfo>(); },
            .calendar = [] { return std::make_shared<platform::FakeCalendar>(); },
            .appVersion = std::string("1.0.0"),
            .build = "1",
            .launchAtLogin = &launchAtLogin,
            .relauncher = &relauncher,
            .appNapPrevention = &appNap,
            .workers = &workers,
            .readModifierFlags = [] { return AppModel::ModifierFlags(0); },
            .observeScreenChanges = nullptr,
        };
        application = std::make_unique<Application>(paths, environment);
        // Counts the requests to end the program instead of ending anything, so a test can tell
        // one quit from two.
        application->onTerminate = [this] { ++terminations; };
        return *application;
    }

    TemporaryFolder folder;
    AppPaths paths{folder / "Vorlith"};
    ManualLoop loop;
    ManualWorkers workers;
    FakeServiceFactory services;
    FakeUserDefaults defaults;
    platform::FakeLaunchAtLogin launchAtLogin;
    platform::FakeRelauncher relauncher;
    platform::NoAppNapPrevention appNap;
    int terminations = 0;
    // Declared last and so destroyed first, while the loop, workers and fakes it was given still
    // exist.
    std::unique_ptr<Application> application;
};

}  // namespace vorlith::testing
