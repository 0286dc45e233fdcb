#pragma once

#include "app/lockers/LockerPicture.h"
#include "app/model/services/SystemWallpaperServices.h"
#include "platform/runtime/LifetimeToken.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlith {

// Lock-screen mode where the screen locker shows one picture (GNOME's, KDE Plasma's): while
// the mode is on, the locker's picture is the still published for the primary display; the
// person's own picture is written down before it is first replaced and given back when the
// mode is turned off, also after a run that ended without turning it off. A picture the person
// sets meanwhile wins: the mode yields and leaves it. Main thread only.
class PictureLockerSelection final : public LockScreenSelectionService {
public:
    struct Setup {
        std::string lockerName;
        std::shared_ptr<LockerPicture> picture;
        // The folder the published stills live in: a picture there is the mode's own.
        std::filesystem::path stillsDirectory;
        // Where the person's own picture is kept while the mode is on.
        std::filesystem::path directory;
        // The primary display's published still; none while there is none yet.
        std::function<std::optional<std::filesystem::path>()> primaryStill;
        // Opens the desktop's settings where the picture is chosen; may be empty.
        std::function<void()> openSettings;
    };

    explicit PictureLockerSelection(Setup setup);

    Status status() const override { return status_; }
    bool showsGuide() const override { return false; }
    void setShowsGuide(bool) override {}
    void start(bool enabled) override;
    void turnOn() override;
    void turnOff() override;
    std::string reason(const std::exception_ptr& error) const override;
    void openWallpaperSettings() override;
    bool selectsAutomatically() const override { return true; }
    std::string lockerName() const override { return lockerName_; }
    bool takesOverSystemWallpaper() const override { return false; }
    bool showsPictureOnly() const override { return true; }

    // The stills were published again: the locker gets the primary display's current one.
    void stillsPublished();
    // The same, for a caller that may outlive this selection.
    std::function<void()> stillsPublishedCall() {
        return lifetime_.wrap([this] { stillsPublished(); });
    }

    // The file the person's own picture is kept in while the mode is on.
    std::filesystem::path keptFile() const { return directory_ / "picture.json"; }

private:
    struct Kept {
        std::optional<std::string> picture;
    };

    // The picture changed in the locker's settings: a picture of the person's wins.
    void pictureChanged();
    void yield(const std::optional<std::string>& picked);
    bool isOwnPicture(const std::optional<std::string>& uri) const;
    std::optional<Kept> loadKept() const;
    void saveKept(const Kept& kept) const;
    void removeKept() const;
    bool giveBack();
    void show();
    void setStatus(Status status);

    std::string lockerName_;
    std::shared_ptr<LockerPicture> picture_;
    std::filesystem::path stillsDirectory_;
    std::filesystem::path directory_;
    std::function<std::optional<std::filesystem::path>()> primaryStill_;
    std::function<void()> openSettings_;
    Status status_ = Off{};
    bool wanted_ = false;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
