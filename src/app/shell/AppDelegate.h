#pragma once

#include "app/shell/AppWindows.h"
#include "app/shell/Application.h"
#include "platform/log/Logger.h"

#include <cstdint>
#include <functional>

namespace vorlith {

// Routes the platform application's events to the application and its windows: the launch,
// a start of the application while it runs (reopen), and the model's requests for windows.
// Main thread only.
class AppDelegate {
public:
    // Asks the system wallpaper sync how many of its stills from earlier runs are still set.
    using LeftoverStillCount = std::function<std::int64_t()>;

    // `application` and `windows` must outlive the delegate.
    AppDelegate(Application& application, AppWindows& windows, LeftoverStillCount leftoverStillCount);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Wires the model's window requests, starts the model, and shows the library window
    // when the library is empty, which invites the first import.
    void applicationDidFinishLaunching();
    // The application came to the front (one of its windows took the focus, or it was
    // started again): follows what may have changed outside it (the login item, a language
    // saved meanwhile, stills set by an earlier run). Nothing once the quit has torn it down.
    void applicationDidBecomeActive();
    // The application was started again while it runs: shows the library window. False:
    // the platform has nothing further to do.
    bool applicationShouldHandleReopen();

    void showLibrary() { windows_.showLibrary(); }
    void showSettings() { windows_.showSettings(); }
    void showUpdate() { windows_.showUpdate(); }
    void showLockScreenGuide(bool shows) { windows_.showLockScreenGuide(shows); }

private:
    Application& application_;
    AppWindows& windows_;
    LeftoverStillCount leftoverStillCount_;
    platform::Logger log_;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
