/*
 * Keeps a manifest file for the lock screen in step with what the displays play, and supplies a
 * still image per display. update() fills the manifest and compares each display's signature with
 * the last one seen; a new signature stops the old capture and starts another, which waits,
 * fetches a frame with retries, writes the image on a worker and ends in stillWritten(). A still
 * is taken up only while its capture's generation matches generations_. Manifest changes go
 * through publish(), which replaces manifest_ only after the file is written and then deletes
 * stills no longer named.
 */
#include "app/systemwallpaper/LockScreenPublisher.h"

#include "app/systemwallpaper/StillCompositor.h"
#include "lockscreen/LockScreenLog.h"

#include <unistd.h>

#include <system_error>

namespace vorlith {

namespace {

std::string secondsText(platform::Duration delay) {
    return platform::LogArgument(std::chrono::duration<double>(delay).count()).text() + " s";
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool isKeyCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

}  // namespace

// State of one capture, shared with the timers and callbacks of its chain, so it stays alive after
// captures_ lets go of it. The generation is the display's number when the capture began.
struct LockScreenPublisher::Capture {
    std::string key;
    DisplayInfo display;
    Signature signature;
    std::filesystem::path still;
    std::uint64_t generation = 0;
    bool cancelled = false;
    platform::Timer sleep;
};

// Narrows the system wallpaper's signature to the fields compared here; without a full signature
// there is none.
std::optional<LockScreenPublisher::Signature> LockScreenPublisher::Signature::make(const DisplayPlayback& playback) {
    auto full = SystemWallpaperSignature::make(playback);
    if (!full) return std::nullopt;
    return Signature{std::move(full->itemID),         std::move(full->entryURL),  full->scaleMode,   full->pixelSize,
                     std::move(full->userProperties), std::move(full->liveScene), full->renderScale, full->media};
}

LockScreenPublisher::LockScreenPublisher(Setup setup)
    : directory_(setup.paths.wallpaperExtensionDirectory()),
      manifestFile_(directory_ / LockScreenManifest::fileName),
      isSupported_(setup.isSupported),
      captureDelay_(setup.captureDelay),
      captureRetryDelays_(std::move(setup.captureRetryDelays)),
      notify_(std::move(setup.notify)),
      captureFrame_(std::move(setup.captureFrame)),
      scheduler_(setup.scheduler),
      workers_(setup.workers),
      manifest_(LockScreenManifest::load(manifestFile_).value_or(LockScreenManifest())) {}

LockScreenPublisher::~LockScreenPublisher() {
    for (auto& [key, capture] : captures_) {
        capture->cancelled = true;
        capture->sleep.cancel();
    }
}

// Yields a path only for a video item whose entry is a local file; a URL entry or another kind
// gives nothing.
std::optional<std::string> LockScreenPublisher::playableMedia(const DisplayPlayback& playback) {
    if (!playback.item || playback.item->kind != WallpaperKind::video || !playback.entryURL) return std::nullopt;
    const auto* file = std::get_if<std::filesystem::path>(&*playback.entryURL);
    if (!file) return std::nullopt;
    return file->string();
}

// Accepts a key, a hyphen, eight uppercase hex digits and .jpg, such as LEFT-0A1B2C3D.jpg: the
// stem's last eight characters are the digits and the rest, LEFT-, must end in the hyphen. A dot
// or slash in the key part is refused. The length check comes first because the substr and back()
// calls below rely on it.
bool LockScreenPublisher::isStillName(std::string_view name) {
    constexpr std::string_view suffix = ".jpg";
    constexpr std::size_t hexLength = 8;
    // At least one key character, the hyphen, the digits and the suffix.
    if (name.size() < 1 + 1 + hexLength + suffix.size()) return false;
    if (name.substr(name.size() - suffix.size()) != suffix) return false;
    const std::string_view stem = name.substr(0, name.size() - suffix.size());
    const std::string_view digits = stem.substr(stem.size() - hexLength);
    for (char c : digits)
        if (!isUpperHex(c)) return false;
    const std::string_view key = stem.substr(0, stem.size() - hexLength);
    if (key.back() != '-') return false;
    for (char c : key)
        if (!isKeyCharacter(c)) return false;
    return true;
}

void LockScreenPublisher::update(const std::vector<DisplayPlayback>& playbacks, const AppSettings& settings,
                                 const std::optional<std::string>& primaryDisplayID) {
    if (!isSupported_ || !settings.lockScreenLive) {
        // Forgetting the signatures as well lets a later switch-on start fresh captures.
        for (const auto& [key, signature] : signatures_) stopCapture(key);
        signatures_.clear();
        std::error_code error;
        // No file is created just to say that the feature is off.
        if (manifest_.enabled && std::filesystem::exists(manifestFile_, error)) {
            LockScreenManifest off = manifest_;
            off.enabled = false;
            publish(std::move(off));
        }
        return;
    }

    // Starts from the current manifest, so displays missing from `playbacks` keep their entries.
    LockScreenManifest next = manifest_;
    next.version = LockScreenManifest::currentVersion;
    next.enabled = true;
    next.userPaused = settings.userPaused;
    next.pauseOnBattery = settings.pauseOnBattery;
    next.pauseOnLowPower = settings.pauseOnLowPower;
    next.pauseOnThermal = settings.pauseOnThermal;
    if (primaryDisplayID) next.primaryDisplay = *primaryDisplayID;

    for (const DisplayPlayback& playback : playbacks) {
        const std::string& key = playback.display.id;
        // An entry found here brings its still along, which stays in use until a new one is
        // written.
        auto found = next.displays.find(key);
        LockScreenManifest::Display entry =
            found != next.displays.end() ? found->second : LockScreenManifest::Display{};
        if (playback.item) {
            entry.itemID = playback.item->id;
            entry.kind = std::string(toString(playback.item->kind));
        } else {
            // Without an item the still goes too, and publish() then deletes its file.
            entry.itemID.reset();
            entry.kind.reset();
            entry.still.reset();
        }
        entry.media = playableMedia(playback);
        entry.scaleMode =
            lockScreenScaleModeFromString(toString(playback.scaleMode)).value_or(LockScreenManifest::ScaleMode::fill);
        next.store(key, std::move(entry));

        std::optional<Signature> signature = Signature::make(playback);
        auto known = signatures_.find(key);
        // Unchanged means absent both before and now, or present and equal.
        const bool unchanged = known == signatures_.end() ? !signature : (signature && *signature == known->second);
        if (unchanged) continue;
        stopCapture(key);
        if (!signature) {
            signatures_.erase(key);
            continue;
        }
        signatures_.insert_or_assign(key, *signature);
        startCapture(playback.display, *signature);
    }
    publish(std::move(next));
}

std::set<std::string> LockScreenPublisher::stillNames(const LockScreenManifest& manifest) {
    std::set<std::string> names;
    for (const auto& [key, entry] : manifest.displays)
        if (entry.still) names.insert(std::filesystem::path(*entry.still).filename().string());
    return names;
}

void LockScreenPublisher::removeStill(const std::string& name) const {
    // A manifest can name anything; only our own still names inside the folder go, and
    // only as files (unlink never removes a folder).
    if (!isStillName(name)) return;
    (void)::unlink((directory_ / name).c_str());
}

void LockScreenPublisher::publish(LockScreenManifest next) {
    std::error_code error;
    // An equal manifest is still written when its file has gone.
    if (next == manifest_ && std::filesystem::exists(manifestFile_, error)) return;
    try {
        next.write(manifestFile_);
    } catch (const std::exception& failure) {
        // manifest_ stays as it was, so the next publish() of this content tries again, and no
        // still is deleted.
        lockScreenLog().error("Could not write {}: {}", manifestFile_, failure.what());
        return;
    }
    // Taken before manifest_ is replaced: the old names less the new ones. With A and B before, A
    // and C now, only B goes.
    std::set<std::string> stale = stillNames(manifest_);
    for (const auto& name : stillNames(next)) stale.erase(name);
    manifest_ = std::move(next);
    // The notice goes out while the old stills still exist.
    if (notify_) notify_();
    for (const auto& name : stale) removeStill(name);
}

void LockScreenPublisher::deleteUnusedStills() {
    std::error_code error;
    std::filesystem::directory_iterator entries(directory_, error);
    if (error) return;
    const std::set<std::string> used = stillNames(manifest_);
    // Names are collected first, as deleting during the walk could disturb the directory iterator.
    std::vector<std::string> unused;
    for (const auto& entry : entries) {
        std::string name = entry.path().filename().string();
        if (isStillName(name) && !used.contains(name)) unused.push_back(std::move(name));
    }
    for (const auto& name : unused) removeStill(name);
}

void LockScreenPublisher::stopCapture(const std::string& key) {
    // Raised even when no capture is held, so the result of a still being written turns stale:
    // with 1 in the capture and 2 here, stillWritten() discards the file.
    ++generations_[key];
    if (auto found = captures_.extract(key)) {
        // The flag stops a callback that the timer's cancel can no longer reach.
        found.mapped()->cancelled = true;
        found.mapped()->sleep.cancel();
    }
}

bool LockScreenPublisher::isCurrent(const Capture& capture) const {
    auto found = generations_.find(capture.key);
    return !capture.cancelled && found != generations_.end() && found->second == capture.generation;
}

void LockScreenPublisher::startCapture(const DisplayInfo& display, const Signature& signature) {
    auto capture = std::make_shared<Capture>();
    capture->key = display.id;
    capture->display = display;
    capture->signature = signature;
    // Read after update() called stopCapture(), so the number belongs to this capture.
    capture->generation = generations_[display.id];
    // A new name every time: the extension may be showing the previous still right now.
    capture->still = directory_ / (display.id + "-" + Uuid::random().toString().substr(0, 8) + ".jpg");
    captures_[display.id] = capture;
    capture->sleep = scheduler_.after(captureDelay_, lifetime_.wrap([this, capture] {
        if (!capture->cancelled) attemptCapture(capture, 0);
    }));
}

// The attempt counts from 0 and picks the next delay, so two retry delays allow three requests for
// a frame before giving up.
void LockScreenPublisher::attemptCapture(const std::shared_ptr<Capture>& capture, std::size_t attempt) {
    captureFrame_(capture->key, lifetime_.wrap([this, capture, attempt](std::optional<DisplayFrame> frame) {
        if (capture->cancelled) return;
        std::shared_ptr<const platform::RgbaImage> image = frame ? frame->image : nullptr;
        if (image) {
            if (isCurrent(*capture)) writeStill(capture, std::move(image));
            return;
        }
        if (!isCurrent(*capture)) return;
        // The signature stays recorded, so an update with the same content does not start over.
        if (attempt >= captureRetryDelays_.size()) {
            lockScreenLog().error("No frame of display {} for the lock screen; it keeps its previous still",
                                  capture->key);
            return;
        }
        const platform::Duration delay = captureRetryDelays_[attempt];
        lockScreenLog().notice("No frame of display {} for the lock screen yet; retrying in {}", capture->key,
                               secondsText(delay));
        capture->sleep = scheduler_.after(delay, lifetime_.wrap([this, capture, attempt] {
            if (isCurrent(*capture)) attemptCapture(capture, attempt + 1);
        }));
    }));
}

// The worker gets its own copies of the size, mode and path and a share in the image, so it does
// not touch this object while it runs.
void LockScreenPublisher::writeStill(const std::shared_ptr<Capture>& capture,
                                     std::shared_ptr<const platform::RgbaImage> image) {
    const auto pixelSize = capture->signature.pixelSize;
    const ScaleMode mode = capture->signature.scaleMode;
    const std::filesystem::path target = capture->still;
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::utility,
        [image = std::move(image), pixelSize, mode, target] {
            return StillCompositor::writeStill(*image, pixelSize.width, pixelSize.height, mode, target);
        },
        lifetime_.wrap([this, capture](platform::BackgroundResult<bool>& result) {
            stillWritten(capture, result.hasValue() && result.value());
        }));
}

// Looks the display's entry up afresh, since update() may have changed it during the write, and
// replaces only its still. A written but outdated still is deleted without an error; a failed
// write is logged.
void LockScreenPublisher::stillWritten(const std::shared_ptr<Capture>& capture, bool written) {
    auto entry = manifest_.displays.find(capture->key);
    // Only the generation decides here: a capture stopped while its writer ran is stale.
    auto generation = generations_.find(capture->key);
    const bool current = generation != generations_.end() && generation->second == capture->generation;
    if (written && current && entry != manifest_.displays.end()) {
        LockScreenManifest::Display updated = entry->second;
        updated.still = capture->still.string();
        LockScreenManifest next = manifest_;
        next.store(capture->key, std::move(updated));
        // Also deletes the still this one replaces, once the manifest is written.
        publish(std::move(next));
        // A failed manifest write leaves the still unnamed; the next start deletes it.
        return;
    }
    std::error_code error;
    std::filesystem::remove(capture->still, error);
    if (!written) lockScreenLog().error("Could not write {}", capture->still);
}

}  // namespace vorlith
