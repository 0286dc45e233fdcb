#pragma once

#include "app/model/services/SystemWallpaperServices.h"
#include "app/systemwallpaper/SystemWallpaperSignature.h"
#include "core/models/AppPaths.h"
#include "lockscreen/LockScreenManifest.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// Keeps the wallpaper extension's shared folder in step with what the displays play: one
// manifest entry per display, rebuilt at once on every update, and one still per display,
// captured from the desktop a moment after its picture changed. The manifest is written
// and announced before a still it stops naming is deleted, so the extension never reads a
// manifest naming a deleted still. Main thread only.
class LockScreenPublisher final : public LockScreenPublisherService {
public:
    // What a display's still shows: equal signatures give the same picture.
    struct Signature {
        using PixelSize = SystemWallpaperSignature::PixelSize;

        Uuid itemID;
        LibraryStore::EntryURL entryURL;
        ScaleMode scaleMode = ScaleMode::fill;
        PixelSize pixelSize;
        std::map<std::string, WEValue> userProperties;
        std::optional<LiveScene> liveScene;
        std::optional<double> renderScale;
        bool media = false;

        // Nothing when the playback has no item or no entry. The sync's signature without
        // what only a desktop picture depends on.
        static std::optional<Signature> make(const DisplayPlayback& playback);

        friend bool operator==(const Signature&, const Signature&) = default;
    };

    struct Setup {
        AppPaths paths;
        // Whether this system has a lock screen the extension plays on; when not, the
        // publisher behaves as if lock-screen mode were off.
        bool isSupported = true;
        platform::Duration captureDelay{};
        std::vector<platform::Duration> captureRetryDelays{};
        // Called once after every successful manifest write.
        std::function<void()> notify{};
        FrameCapture captureFrame{};
        platform::Scheduler& scheduler;
        platform::Workers& workers;
    };

    explicit LockScreenPublisher(Setup setup);
    ~LockScreenPublisher() override;
    LockScreenPublisher(const LockScreenPublisher&) = delete;
    LockScreenPublisher& operator=(const LockScreenPublisher&) = delete;

    // LockScreenPublisherService
    void update(const std::vector<DisplayPlayback>& playbacks, const AppSettings& settings,
                const std::optional<std::string>& primaryDisplayID) override;
    void deleteUnusedStills() override;
    const LockScreenManifest& manifest() const override { return manifest_; }
    std::filesystem::path manifestFile() const override { return manifestFile_; }

    // The video file the extension plays itself; other kinds show their still.
    static std::optional<std::string> playableMedia(const DisplayPlayback& playback);
    // Whether a file name is one this publisher gives its stills: the display key, "-",
    // 8 upper-case hexadecimal digits and ".jpg". Nothing else in the shared folder is
    // ever deleted, whatever a manifest names.
    static bool isStillName(std::string_view name);

    const std::filesystem::path& directory() const { return directory_; }
    const std::map<std::string, Signature>& signatures() const { return signatures_; }

private:
    struct Capture;

    void publish(LockScreenManifest next);
    void startCapture(const DisplayInfo& display, const Signature& signature);
    void stopCapture(const std::string& key);
    void attemptCapture(const std::shared_ptr<Capture>& capture, std::size_t attempt);
    void writeStill(const std::shared_ptr<Capture>& capture, std::shared_ptr<const platform::RgbaImage> image);
    void stillWritten(const std::shared_ptr<Capture>& capture, bool written);
    bool isCurrent(const Capture& capture) const;
    void removeStill(const std::string& name) const;
    static std::set<std::string> stillNames(const LockScreenManifest& manifest);

    std::filesystem::path directory_;
    std::filesystem::path manifestFile_;
    bool isSupported_;
    platform::Duration captureDelay_;
    std::vector<platform::Duration> captureRetryDelays_;
    std::function<void()> notify_;
    FrameCapture captureFrame_;
    platform::Scheduler& scheduler_;
    platform::Workers& workers_;
    LockScreenManifest manifest_;
    std::map<std::string, Signature> signatures_;
    std::map<std::string, std::uint64_t> generations_;
    std::map<std::string, std::shared_ptr<Capture>> captures_;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
