#pragma once

#include "extension/AgentRequest.h"
#include "extension/Surface.h"
#include "lockscreen/LockScreenManifest.h"
#include "lockscreen/LockScreenPolicy.h"
#include "lockscreen/WallpaperExtensionState.h"
#include "platform/image/RgbaImage.h"
#include "platform/log/Logger.h"
#include "platform/notify/ChangeNotifier.h"
#include "platform/runtime/Scheduler.h"
#include "platform/values/IsoDate.h"
#include "platform/values/Uuid.h"
#include "platform/xpc/XpcValue.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorlith {

// The calls the extension makes back to the wallpaper agent over one connection.
class AgentProxy {
public:
    virtual ~AgentProxy() = default;
    virtual void updateSettingsViewModels(const platform::XpcValue& tiles) = 0;
};

// The extension's one owner of state: its run record and crash accounting, the manifest in
// force, the open connections and the hosted surfaces with their players and still cache.
// Everything but `isReady` is touched only on `queue`, the serial loop every request, timer
// and notification runs on.
class Agent final : public SurfaceHost {
public:
    using ConnectionID = std::uint64_t;
    using SurfaceFactory = std::function<std::unique_ptr<Surface>(std::uint32_t contextId, const AgentRequest&)>;
    using StillDecoder =
        std::function<std::shared_ptr<const platform::RgbaImage>(const std::filesystem::path&, std::int64_t maxPixels)>;

    static constexpr std::chrono::seconds teardownDelay{15};

    struct Setup {
        // The shared folder of the manifest and the state file.
        std::filesystem::path directory = {};
        platform::Scheduler& queue;
        std::function<Date()> now = {};
        std::optional<std::string> build = {};
        std::int32_t pid = 0;
        WallpaperExtensionState::LivenessProbe isAlive = {};
        // Payload classes the agent's side lacks; any makes the extension refuse connections.
        std::vector<std::string> missingRequiredClasses = {};
        // Null: no manifest notifications.
        platform::ChangeNotifier* notifier = nullptr;
        std::function<LockScreenConditions()> conditions = {};
        // A null surface means no remote context could be made.
        SurfaceFactory makeSurface = {};
        // The settings tiles; absent when they cannot be made.
        std::function<std::optional<platform::XpcValue>()> settingsViewModels = {};
        StillDecoder decodeStill = {};
        // Ends the process at once; the state is saved before.
        std::function<void()> exit = {};
    };

    explicit Agent(Setup setup);
    ~Agent() override;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    static const platform::Logger& log();

    // Launch accounting, the safe-mode timer, the first manifest read and the manifest
    // notification. On the queue's thread, before any connection.
    void start();
    bool isReady() const { return isReady_; }

    void connectionOpened(ConnectionID connection, std::shared_ptr<AgentProxy> proxy, std::int32_t peer);
    void connectionClosed(ConnectionID connection);
    // SIGTERM: an orderly exit.
    void terminate();

    void manifestChanged();
    bool reloadManifest();
    void saveState();
    void recordError(const std::string& message) override;
    void scheduleSafeModeEnd();
    LockScreenConditions conditions() const override;
    bool safeMode() const override { return state_.safeMode; }

    // With `descriptors`, the reply names the surface's framebuffer, whose descriptor is
    // appended there.
    std::optional<platform::XpcValue> acquire(std::optional<Uuid> id, const AgentRequest& request,
                                              std::vector<platform::FileDescriptor>* descriptors = nullptr);
    void update(std::optional<Uuid> id, const AgentRequest& request);
    void invalidate(std::optional<Uuid> id);
    std::optional<platform::XpcValue> snapshot(std::optional<Uuid> id,
                                               std::vector<platform::FileDescriptor>* descriptors = nullptr);
    std::optional<platform::XpcValue> settingsViewModels();
    void pushSettings();

    std::shared_ptr<const platform::RgbaImage> still(const std::filesystem::path& path,
                                                     std::int64_t maxPixels) override;
    void pruneStills();

    // The surface id an acquire without one gets: the display id in the last group.
    static Uuid defaultSurfaceID(std::optional<std::uint32_t> displayID);
    static platform::XpcValue remoteContext(std::uint32_t contextId);
    static platform::XpcValue acquireError();
    static std::string stillKey(const std::filesystem::path& path, std::int64_t maxPixels);

    const std::optional<LockScreenManifest>& manifest() const override { return manifest_; }
    const WallpaperExtensionState& state() const { return state_; }
    std::filesystem::path stateFile() const;
    std::filesystem::path manifestFile() const;
    Surface* surface(const Uuid& id) const;
    bool isTearingDown(const Uuid& id) const { return teardowns_.contains(id); }
    std::optional<Uuid> player(std::optional<std::uint32_t> displayID) const;
    std::size_t connectionCount() const { return connections_.size(); }
    std::size_t cachedStillCount() const { return stills_.size(); }

private:
    void refresh(const Uuid& id, Surface& surface, bool touched);
    void refreshAll();
    void tearDownSurface(const Uuid& id);
    void exitInOrder();
    std::optional<std::string> primaryStillPath() const;

    Setup setup_;
    std::optional<LockScreenManifest> manifest_;
    WallpaperExtensionState state_;
    bool isReady_ = false;
    // Kept in the order surfaces were first hosted, which a snapshot without a known id
    // falls back on.
    std::vector<std::pair<Uuid, std::unique_ptr<Surface>>> surfaces_;
    std::map<std::optional<std::uint32_t>, Uuid> players_;
    std::unordered_map<Uuid, platform::Timer> teardowns_;
    std::map<ConnectionID, std::shared_ptr<AgentProxy>> connections_;
    std::map<std::string, std::shared_ptr<const platform::RgbaImage>> stills_;
    bool stateWriteFailed_ = false;
    platform::ChangeObservation notification_;
    platform::Timer safeModeTimer_;
    std::uint32_t nextContextId_ = 1;
};

}  // namespace vorlith
