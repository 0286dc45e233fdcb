#pragma once

#include "app/model/DisplayPlayback.h"
#include "app/model/services/DisplayFrame.h"
#include "core/models/AppSettings.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorlith {

// Only named here, so the model's headers need not bring in the manifest's.
struct LockScreenManifest;

// Asks the wallpaper manager for one display's frame; the answer comes on the main thread.
using FrameCapture =
    std::function<void(const std::string& displayID, std::function<void(std::optional<DisplayFrame>)> done)>;

// Keeps the system desktop pictures a still of each display's live wallpaper.
class SystemWallpaperSyncService {
public:
    virtual ~SystemWallpaperSyncService() = default;

    virtual void start() = 0;
    // Returns at once; captures and writes finish later.
    virtual void update(const std::vector<DisplayPlayback>& playbacks, bool enabled, bool handedOff) = 0;
    virtual void restoreAll() = 0;
    // The sync's stills from earlier runs still set in the system wallpaper store.
    virtual std::int64_t leftoverStillCount() const = 0;
    // `done` gets true when every leftover still was put back.
    virtual void removeLeftoverStills(std::function<void(bool)> done) = 0;
    // The lock-screen selection made the wallpaper extension the system wallpaper: the
    // user's pictures are its to give back now.
    virtual void selectionTookOver() {}

    std::function<void()> onStoreWritten;
};

// Publishes the lock-screen manifest for the wallpaper extension.
class LockScreenPublisherService {
public:
    virtual ~LockScreenPublisherService() = default;

    // Returns at once; captures finish later.
    virtual void update(const std::vector<DisplayPlayback>& playbacks, const AppSettings& settings,
                        const std::optional<std::string>& primaryDisplayID) = 0;
    virtual void deleteUnusedStills() = 0;
    // The last published manifest and the file it lives in.
    virtual const LockScreenManifest& manifest() const = 0;
    virtual std::filesystem::path manifestFile() const = 0;
};

// Makes the application's wallpaper extension the system wallpaper, and undoes it.
class LockScreenSelectionService {
public:
    struct NeedsPick {
        std::optional<std::string> reason;
        friend bool operator==(const NeedsPick&, const NeedsPick&) = default;
    };
    struct Off {
        friend bool operator==(const Off&, const Off&) = default;
    };
    struct Selecting {
        friend bool operator==(const Selecting&, const Selecting&) = default;
    };
    struct Active {
        friend bool operator==(const Active&, const Active&) = default;
    };
    struct Restoring {
        friend bool operator==(const Restoring&, const Restoring&) = default;
    };
    using Status = std::variant<NeedsPick, Off, Selecting, Active, Restoring>;

    virtual ~LockScreenSelectionService() = default;

    virtual Status status() const = 0;
    virtual bool showsGuide() const = 0;
    virtual void setShowsGuide(bool shows) = 0;

    virtual void start(bool enabled) = 0;
    virtual void turnOn() = 0;
    virtual void turnOff() = 0;
    // The user-facing text (Chinese) for a failed store operation.
    virtual std::string reason(const std::exception_ptr& error) const = 0;
    virtual void openWallpaperSettings() = 0;
    // Whether the application completes the pick on the remaining displays and Spaces itself.
    virtual bool selectsAutomatically() const { return false; }
    // The screen locker the extension is chosen in ("XScreenSaver"); empty where the
    // extension becomes the system wallpaper itself.
    virtual std::string lockerName() const { return {}; }
    // Whether the extension, once chosen, is the system wallpaper too, so that the desktop
    // picture sync hands the system wallpaper over while it is; a screen locker shows it
    // only when the screen locks, and the desktop stays the sync's.
    virtual bool takesOverSystemWallpaper() const { return true; }
    // What the guide asks the person to set where no program can choose the extension for
    // them (a line of the session's environment), for them to copy; empty elsewhere.
    virtual std::string guideSetting() const { return {}; }
    // Whether the screen locker shows one picture, the primary display's still, rather than
    // the extension itself (GNOME's, KDE Plasma's).
    virtual bool showsPictureOnly() const { return false; }
    // The store operations queued or running; a quit waits for them, since a tear-down
    // in the middle of one would leave the system wallpaper store half edited.
    virtual int pending() const { return 0; }
    // Calls `done` on the main thread once no operation is queued or running, also one
    // queued meanwhile; at once when none is.
    virtual void whenOperationsFinish(std::function<void()> done) { done(); }
    // Why the mode cannot be turned on now, where it could be once the person starts their
    // screen locker (its daemon does not run yet); none where it can.
    virtual std::optional<std::string> unavailableReason() const { return std::nullopt; }
    // Looks at the session's screen lockers again, for one started or stopped since: the
    // settings window does whenever it is shown. Calls `onChange` when the choice changed.
    virtual void lookAgain() {}

    std::function<void()> onChange;
    std::function<void()> onYield;
    std::function<void(const std::exception_ptr& error)> onUndoFailure;
    std::function<void()> onStillShown;
};

}  // namespace vorlith
