/*
 * Hosts wallpaper surfaces on behalf of connected agents and keeps a record of its own run on
 * disk. An acquire makes or reuses a surface, an update changes it, and an invalidate pauses it
 * and starts a timer that tears it down unless another acquire comes first. For each display at
 * most one surface holds the player role, and changes to the manifest or to safe mode refresh
 * every surface. start() fills the state that the other calls save, so it comes first. Nothing
 * here takes a lock: calls, notifications and timers must run one at a time.
 */
#include "extension/Agent.h"

#include "platform/base/BuildInfo.h"
#include "platform/files/AtomicFile.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace vorlith {

using platform::XpcValue;

namespace {

std::string extensionIdentifier() { return std::string(buildinfo::bundleIdentifier) + ".WallpaperExtension"; }

// Works on the dynamic type, so the exception must be caught by reference; any other exception
// type, or a FileError with another code, counts as a real failure.
bool isMissingFile(const std::exception& error) {
    auto* fileError = dynamic_cast<const platform::FileError*>(&error);
    return fileError && fileError->code() == std::errc::no_such_file_or_directory;
}

}  // namespace

Agent::Agent(Setup setup) : setup_(std::move(setup)) {}

Agent::~Agent() = default;

const platform::Logger& Agent::log() {
    static const platform::Logger logger(extensionIdentifier(), "Extension");
    return logger;
}

std::filesystem::path Agent::stateFile() const { return setup_.directory / WallpaperExtensionState::fileName; }

std::filesystem::path Agent::manifestFile() const { return setup_.directory / LockScreenManifest::fileName; }

// The previous record has to be loaded first, because saveState() below overwrites the same file.
void Agent::start() {
    auto previous = WallpaperExtensionState::load(stateFile());
    bool death = previous && previous->isDeath(setup_.build, setup_.isAlive);
    if (previous && previous->running) {
        log().notice("Pid {} (build {}, agent {}) didn't exit on its own: {}", previous->pid.value_or(0),
                     previous->build.value_or("?"), previous->agent.value_or(0),
                     death ? "a death" : "not a death (its agent is gone, or another build)");
    }
    // The agent's process is probed once: the verdict above stands for the new record too.
    state_ = WallpaperExtensionState::launching(previous, setup_.now(), setup_.build, setup_.pid,
                                                [death](std::int32_t) { return death; });
    if (!setup_.missingRequiredClasses.empty()) {
        std::string names;
        // Puts the separator before each name but the first: A and B give "A, B".
        for (const auto& name : setup_.missingRequiredClasses) names += (names.empty() ? "" : ", ") + name;
        state_.lastError = "Unsupported system: missing " + names;
        log().error("{}", *state_.lastError);
    }
    if (state_.safeMode)
        log().error("Died {} times in {} minutes: safe mode, stills only", state_.crashes.size(),
                    std::chrono::duration_cast<std::chrono::minutes>(WallpaperExtensionState::crashWindow).count());
    saveState();
    scheduleSafeModeEnd();
    reloadManifest();
    // With a required class missing the agent still loads the manifest and follows its changes;
    // only this flag tells that it can't serve.
    isReady_ = setup_.missingRequiredClasses.empty();

    if (setup_.notifier) {
        try {
            notification_ =
                setup_.notifier->observe(LockScreenManifest::changedNotification, [this] { manifestChanged(); });
        } catch (const Error& error) {
            // As with the platform's registration, a failure leaves the extension deaf to
            // changes but running.
            log().error("Can't follow the manifest's changes: {}", error.what());
        }
    }
    log().notice("Started (pid {}, safe mode {})", setup_.pid, state_.safeMode);
}

void Agent::terminate() {
    log().notice("SIGTERM: exiting");
    exitInOrder();
}

// The cleared flag must reach the disk before the process ends, or the next start() would take
// this exit for one that didn't happen in order. A failed write is only logged and doesn't hold up
// the exit.
void Agent::exitInOrder() {
    state_.running = false;
    saveState();
    setup_.exit();
}

// Sets no timer when the state gives no delay. When the timer fires, old crashes are dropped
// first; if those left still call for safe mode, a new delay is worked out and the wait goes on.
void Agent::scheduleSafeModeEnd() {
    auto delay = state_.safeModeTimerDelay(setup_.now());
    if (!delay) return;
    safeModeTimer_ = setup_.queue.after(*delay, [this] {
        state_.forgetOldCrashes(setup_.now());
        if (state_.safeMode) {
            scheduleSafeModeEnd();
            return;
        }
        log().notice("Safe mode is over");
        saveState();
        refreshAll();
        pruneStills();
    });
}

// No manifest, no entry and an entry without a still all give nothing, so manifestChanged() sees
// no difference between them.
std::optional<std::string> Agent::primaryStillPath() const {
    if (!manifest_) return std::nullopt;
    auto entry = manifest_->entry(std::nullopt);
    return entry ? entry->still : std::nullopt;
}

void Agent::manifestChanged() {
    // Taken before the reload, which replaces the manifest this path comes from. A change that
    // leaves the path as it was refreshes the surfaces but pushes no settings.
    auto oldStill = primaryStillPath();
    if (!reloadManifest()) return;
    log().notice("Manifest changed");
    refreshAll();
    pruneStills();
    if (primaryStillPath() != oldStill) pushSettings();
}

// Returns true only when a different manifest has been taken over. On a missing or unreadable file
// the one already held stays in use.
bool Agent::reloadManifest() {
    try {
        // The extension reads only what lies in the application's data folder.
        auto manifest = LockScreenManifest::readConfined(manifestFile(), setup_.directory.parent_path());
        // A notification for a file rewritten with the same content ends here and costs no
        // refresh.
        if (manifest_ == manifest) return false;
        manifest_ = std::move(manifest);
        return true;
    } catch (const std::exception& error) {
        // A missing file is a normal condition, so it leaves lastError and the state file alone.
        if (isMissingFile(error)) {
            log().notice("No manifest yet: playing on the lock screen is off in Vorlith");
            return false;
        }
        recordError("Can't read " + manifestFile().string() + ": " + error.what());
        return false;
    }
}

void Agent::saveState() {
    // Counts only surfaces not waiting for teardown: 3 hosted with 1 timer pending gives 2. This
    // relies on each key in teardowns_ belonging to a hosted surface, which invalidate() and
    // tearDownSurface() keep true.
    state_.surfaces = static_cast<std::int64_t>(surfaces_.size() - teardowns_.size());
    state_.updatedAt = setup_.now();
    try {
        state_.write(stateFile());
    } catch (const std::exception& error) {
        // Doesn't go through recordError(), which calls saveState() again and would recurse while
        // the write keeps failing. After the first failure the message drops to debug level, as
        // saves are frequent.
        std::string message = "Can't write " + stateFile().string() + ": " + error.what();
        if (stateWriteFailed_)
            log().debug("{}", message);
        else
            log().error("{}", message);
        stateWriteFailed_ = true;
    }
}

void Agent::recordError(const std::string& message) {
    log().error("{}", message);
    state_.lastError = message;
    saveState();
}

LockScreenConditions Agent::conditions() const {
    return setup_.conditions ? setup_.conditions() : LockScreenConditions{};
}

void Agent::connectionOpened(ConnectionID connection, std::shared_ptr<AgentProxy> proxy, std::int32_t peer) {
    // The connection is kept whoever the peer is. The first peer with a pid of 1 or more is
    // recorded as the agent; a lower value leaves the place open for a later connection.
    connections_[connection] = std::move(proxy);
    if (!state_.agent) {
        if (peer < 1) return;
        state_.agent = peer;
        saveState();
        log().notice("Agent: pid {}", peer);
    } else if (*state_.agent != peer) {
        log().notice("Connection from pid {}, not the agent (pid {})", peer, *state_.agent);
    }
}

void Agent::connectionClosed(ConnectionID connection) {
    connections_.erase(connection);
    // The process ends only when no connection is left and each surface, if there are any, already
    // awaits teardown. One surface without a timer keeps it running.
    if (!connections_.empty()) return;
    for (const auto& [id, surface] : surfaces_)
        if (!teardowns_.contains(id)) return;
    log().notice("Nothing hosted and no connection left: exiting");
    exitInOrder();
}

Surface* Agent::surface(const Uuid& id) const {
    for (const auto& [key, surface] : surfaces_)
        if (key == id) return surface.get();
    return nullptr;
}

std::optional<Uuid> Agent::player(std::optional<std::uint32_t> displayID) const {
    auto found = players_.find(displayID);
    if (found == players_.end()) return std::nullopt;
    return found->second;
}

// Derives a stable ID from the display, in hexadecimal: display 26 gives an ID ending in
// 00000000001a. No display and display 0 share the all-zero ID. Twelve padded digits hold any
// 32-bit value, so the text is always well formed and fits the buffer with its terminator.
Uuid Agent::defaultSurfaceID(std::optional<std::uint32_t> displayID) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012x", displayID.value_or(0));
    return *Uuid::fromString(text);
}

XpcValue Agent::remoteContext(std::uint32_t contextId) {
    return XpcValue::object("WallpaperRemoteContextXPC", {{"box", XpcValue::ofUInt32(contextId)}});
}

XpcValue Agent::acquireError() { return XpcValue::error(extensionIdentifier(), 1); }

// Acquiring an ID that is already hosted updates that surface and answers with its context, rather
// than making a second one. Gives nothing only when no surface can be made.
std::optional<XpcValue> Agent::acquire(std::optional<Uuid> givenID, const AgentRequest& request,
                                       std::vector<platform::FileDescriptor>* descriptors) {
    const Uuid id = givenID.value_or(defaultSurfaceID(request.displayID));
    teardowns_.erase(id);  // destroying the timer cancels the teardown
    Surface* hosted = surface(id);
    if (hosted) {
        hosted->update(request);
    } else {
        auto made = setup_.makeSurface ? setup_.makeSurface(nextContextId_++, request) : nullptr;
        if (!made) {
            recordError("Can't create a remote context");
            return std::nullopt;
        }
        // The raw pointer is taken before ownership moves into surfaces_; it stays good because
        // the move hands over the same object.
        hosted = made.get();
        surfaces_.emplace_back(id, std::move(made));
    }
    refresh(id, *hosted, true);
    pruneStills();
    saveState();
    log().notice("Acquire {}: {}", id.toString(), hosted->description());
    auto context = remoteContext(hosted->contextId());
    if (descriptors)
        if (auto framebuffer = hosted->framebuffer()) {
            // The field carries the descriptor's index, so the size is read before the push: with
            // 2 descriptors already in the list, the field says 2 and the framebuffer lands at
            // index 2.
            context.fields.push_back(
                {"framebuffer", XpcValue::ofDescriptor(static_cast<std::uint32_t>(descriptors->size()))});
            descriptors->push_back(std::move(*framebuffer));
        }
    return context;
}

// Unlike acquire(), never creates a surface: an unknown or absent ID is logged and dropped.
void Agent::update(std::optional<Uuid> id, const AgentRequest& request) {
    Surface* hosted = id ? surface(*id) : nullptr;
    if (!hosted) {
        log().notice("Update for an unknown surface {}", id ? id->toString() : "nil");
        return;
    }
    hosted->update(request);
    refresh(*id, *hosted, true);
    pruneStills();
    log().notice("Update {}: {}", id->toString(), hosted->description());
}

// The video pauses at once, but the surface stays hosted until the delay has passed, so an acquire
// in the meantime gets it back.
void Agent::invalidate(std::optional<Uuid> id) {
    Surface* hosted = id ? surface(*id) : nullptr;
    if (!hosted) return;
    hosted->pauseVideo();
    const Uuid key = *id;
    // emplace() leaves an existing entry in place, so the old timer goes first; a second
    // invalidate thus restarts the delay.
    teardowns_.erase(key);
    teardowns_.emplace(key, setup_.queue.after(teardownDelay, [this, key] { tearDownSurface(key); }));
    saveState();
    log().notice("Invalidate {}", key.toString());
}

void Agent::tearDownSurface(const Uuid& id) {
    // The timer that runs this is the map's entry: take it out without destroying it here.
    if (auto found = teardowns_.find(id); found != teardowns_.end()) {
        auto timer = std::move(found->second);
        teardowns_.erase(found);
    }
    auto found = std::find_if(surfaces_.begin(), surfaces_.end(), [&](const auto& entry) { return entry.first == id; });
    if (found != surfaces_.end()) {
        auto surface = std::move(found->second);
        // Out of the list before it is stopped, so a lookup during the shutdown no longer finds
        // it.
        surfaces_.erase(found);
        surface->stopVideo();
        surface->tearDown();
    }
    // Its display is left without a player: no other surface is promoted here, and the role stays
    // free until an acquire or update claims it.
    std::erase_if(players_, [&](const auto& entry) { return entry.second == id; });
    pruneStills();
    saveState();
}

std::optional<XpcValue> Agent::snapshot(std::optional<Uuid> id, std::vector<platform::FileDescriptor>* descriptors) {
    Surface* chosen = id ? surface(*id) : nullptr;
    // An absent or unknown ID falls back to the surface hosted longest, even one awaiting
    // teardown.
    if (!chosen && !surfaces_.empty()) chosen = surfaces_.front().second.get();
    if (!chosen) return std::nullopt;
    return descriptors ? chosen->snapshot(*descriptors) : chosen->snapshot();
}

std::optional<XpcValue> Agent::settingsViewModels() {
    return setup_.settingsViewModels ? setup_.settingsViewModels() : std::nullopt;
}

void Agent::pushSettings() {
    std::vector<AgentProxy*> proxies;
    for (const auto& [connection, proxy] : connections_)
        if (proxy) proxies.push_back(proxy.get());
    // No one to tell: no tiles are built (and no thumbnail written).
    if (proxies.empty()) return;
    // Built once and sent to every proxy, so all of them get the same tiles.
    auto tiles = settingsViewModels();
    if (!tiles) return;
    for (auto* proxy : proxies) proxy->updateSettingsViewModels(*tiles);
}

// Only a touched surface can claim its display, and only if the policy allows it. If A plays on
// display 1 and B is acquired there, B takes the entry, A is refreshed as a non-player, and then B
// is refreshed as the player.
void Agent::refresh(const Uuid& id, Surface& surface, bool touched) {
    const auto display = surface.displayID();
    if (touched && LockScreenPolicy::takesDisplay(surface.mode(), surface.activity(), surface.isPreview())) {
        auto found = players_.find(display);
        if (found == players_.end() || found->second != id) {
            std::optional<Uuid> replaced;
            // Copied out now, because the assignment below overwrites the entry that found points
            // to.
            if (found != players_.end()) replaced = found->second;
            players_[display] = id;
            if (replaced)
                if (Surface* other = this->surface(*replaced)) other->refresh(false);
        }
    }
    surface.refresh(player(display) == id);
}

void Agent::refreshAll() {
    // Passing false keeps the player roles as they are; the surfaces only take up the new manifest
    // or mode.
    for (const auto& [id, surface] : surfaces_) refresh(id, *surface, false);
}

// The size is part of the key, so one file decoded at two sizes has two entries, such as
// "512|/a/b.png". pruneStills() compares these keys with the ones surfaces report, so both must
// use this form.
std::string Agent::stillKey(const std::filesystem::path& path, std::int64_t maxPixels) {
    return std::to_string(maxPixels) + "|" + path.string();
}

std::shared_ptr<const platform::RgbaImage> Agent::still(const std::filesystem::path& path, std::int64_t maxPixels) {
    const auto key = stillKey(path, maxPixels);
    if (auto found = stills_.find(key); found != stills_.end()) return found->second;
    std::shared_ptr<const platform::RgbaImage> decoded;
    try {
        if (setup_.decodeStill) decoded = setup_.decodeStill(path, maxPixels);
    } catch (const std::exception&) {
    }
    // A missing decoder, an exception and an empty result all end here. The failure isn't cached,
    // so the next request tries to decode again.
    if (!decoded) {
        recordError("Can't read the still " + path.string());
        return nullptr;
    }
    stills_.emplace(key, decoded);
    return decoded;
}

// Drops each image whose key no hosted surface reports; with no surfaces the cache empties. It has
// to run after a refresh or removal, since the surfaces' current keys decide. An image still
// shared elsewhere outlives its entry.
void Agent::pruneStills() {
    std::erase_if(stills_, [&](const auto& entry) {
        return std::none_of(surfaces_.begin(), surfaces_.end(),
                            [&](const auto& hosted) { return hosted.second->stillKey() == entry.first; });
    });
}

}  // namespace vorlith
