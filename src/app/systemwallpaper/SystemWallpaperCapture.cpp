/*
 * Takes a frame of one display, writes it as a JPEG still and makes that file the desktop picture.
 * A capture is posted or delayed by startCapture, may end early in runCapture when a finished file
 * exists, and otherwise asks for frames in attemptCapture until one comes or the retry delays run
 * out. The frame is composed on a worker, and setStill then puts up the file and records it. These
 * steps share one Capture object and compare its generation with the display's present one, so a
 * superseded capture does not change the desktop.
 */
#include "app/systemwallpaper/SystemWallpaperCapture.h"

#include "app/systemwallpaper/DesktopDisplay.h"
#include "app/systemwallpaper/StillCompositor.h"
#include "app/systemwallpaper/SystemWallpaperLog.h"
#include "platform/files/AtomicFile.h"
#include "platform/image/JpegDecoder.h"

#include <cmath>

namespace vorlith {

namespace {

// A still is at most a few megabytes; anything far larger under a still's name is not one.
constexpr std::uintmax_t largestStill = 256 * 1024 * 1024;

// Converting to a floating-point count keeps fractions, so a delay under one second is not logged
// as zero.
std::string secondsText(platform::Duration delay) {
    return platform::LogArgument(std::chrono::duration<double>(delay).count()).text() + " s";
}

}  // namespace

// Scaling in both directions with clipping allowed lets the picture cover the screen; black is the
// fill colour for whatever stays uncovered.
platform::DesktopImageOptions SystemWallpaperSync::stillOptions() {
    return {{platform::desktopImageScalingKey, static_cast<std::uint64_t>(platform::DesktopImageScaling::upOrDown)},
            {platform::desktopImageAllowClippingKey, true},
            {platform::desktopImageFillColorKey, platform::DesktopColor{0, 0, 0, 1}}};
}

// The checks run from cheap to costly: end marker, size in the header, then a decode of the whole
// stream. A file that can't be read counts as incomplete, so the caller captures anew.
bool SystemWallpaperSync::isComplete(const std::filesystem::path& file, Signature::PixelSize pixelSize) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = platform::readFile(file, largestStill);
    } catch (const platform::FileError&) {
        return false;
    }
    // A JPEG ends with the marker FF D9, which a file cut short lacks. The length test comes first
    // because size() - 2 would wrap around for fewer than two bytes.
    if (bytes.size() < 2 || bytes[bytes.size() - 2] != 0xFF || bytes.back() != 0xD9) return false;
    auto size = platform::JpegDecoder::readSize(bytes);
    if (!size) return false;
    // Casting NaN or infinity to an integer is undefined, so both sides are tested before the
    // casts below.
    if (!std::isfinite(pixelSize.width) || !std::isfinite(pixelSize.height)) return false;
    if (size->width != static_cast<std::int64_t>(pixelSize.width) ||
        size->height != static_cast<std::int64_t>(pixelSize.height))
        return false;
    try {
        // Decoding at an eighth still reads every scan, so a damaged stream shows.
        (void)platform::JpegDecoder::decodeReduced(bytes, 65535, 8);
    } catch (const Error&) {
        return false;
    }
    return true;
}

void SystemWallpaperSync::startCapture(const DisplayInfo& display, const Signature& signature, bool provisional,
                                       std::optional<platform::Duration> after) {
    auto capture = std::make_shared<Capture>();
    capture->display = display;
    capture->displayID = display.id;
    capture->signature = signature;
    capture->provisional = provisional;
    capture->after = after;
    capture->stillURL = directory_ / signature.stillName(display.id, provisional, false);
    // For a display without an entry this creates generation 0, the same value isCurrent assumes
    // for a missing one.
    capture->generation = generations_[display.id];
    captures_[display.id] = capture;
    auto run = lifetime_.wrap([this, capture] {
        if (!capture->cancelled) runCapture(capture);
    });
    if (after) {
        capture->sleep = scheduler_.after(*after, run);
    } else {
        // Even without a delay the run is posted, not called, so cancel() can still stop it before
        // it begins.
        scheduler_.post(run);
    }
}

bool SystemWallpaperSync::isCurrent(const Capture& capture) const {
    auto found = generations_.find(capture.displayID);
    return (found == generations_.end() ? 0 : found->second) == capture.generation;
}

// The file name carries a hash of the signature, so a complete file under it can be reused without
// a new frame. Provisional captures skip this and take a fresh frame each time.
void SystemWallpaperSync::runCapture(const std::shared_ptr<Capture>& capture) {
    if (!capture->provisional && isComplete(capture->stillURL, capture->signature.pixelSize)) {
        if (isCurrent(*capture)) setStill(capture->stillURL, capture->display);
        return;
    }
    attemptCapture(capture, 0);
}

// The attempt number counts from 0 and indexes the retry delays. With three delays there are at
// most four requests: attempts 0, 1 and 2 each wait and try again, and attempt 3 passes nullopt to
// captured, which restores the original.
void SystemWallpaperSync::attemptCapture(const std::shared_ptr<Capture>& capture, std::size_t attempt) {
    captureFrame_(capture->displayID, lifetime_.wrap([this, capture, attempt](std::optional<DisplayFrame> frame) {
        if (frame && frame->image) {
            captured(capture, std::move(frame));
            return;
        }
        if (attempt >= captureRetryDelays_.size()) {
            captured(capture, std::nullopt);
            return;
        }
        if (!isCurrent(*capture)) return;
        const platform::Duration delay = captureRetryDelays_[attempt];
        log().notice("No frame to sync for display {} yet; retrying in {}", capture->displayID, secondsText(delay));
        capture->sleep = scheduler_.after(delay, lifetime_.wrap([this, capture, attempt] {
            // The capture may have been cancelled or superseded during the wait, so both are
            // tested again before another frame is requested.
            if (capture->cancelled || !isCurrent(*capture)) return;
            attemptCapture(capture, attempt + 1);
        }));
    }));
}

void SystemWallpaperSync::captured(const std::shared_ptr<Capture>& capture, std::optional<DisplayFrame> frame) {
    if (!isCurrent(*capture)) return;
    const std::string& displayID = capture->displayID;
    if (!frame) {
        log().error("No frame to sync for display {}; restoring its original system wallpaper", displayID);
        // The display may have changed since the capture began, so its latest description is
        // preferred; the captured one serves when the display is no longer listed.
        auto latest = displays_.find(displayID);
        restore(latest != displays_.end() ? latest->second : capture->display);
        return;
    }
    const std::filesystem::path target =
        frame->standIn ? directory_ / capture->signature.stillName(displayID, capture->provisional, true)
                       : capture->stillURL;
    auto image = frame->image;
    const auto pixelSize = capture->signature.pixelSize;
    const ScaleMode mode = capture->signature.scaleMode;
    // The worker gets copies of what it needs, and the Capture object is used again only in the
    // completion callback.
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::utility,
        [image, pixelSize, mode, target] {
            return StillCompositor::writeStill(*image, pixelSize.width, pixelSize.height, mode, target);
        },
        lifetime_.wrap([this, capture, target](platform::BackgroundResult<bool>& written) {
            if (isCurrent(*capture)) {
                if (written.hasValue() && written.value()) {
                    setStill(target, capture->display);
                } else {
                    log().error("Could not write {}", target);
                }
            } else {
                // The file belongs to a superseded capture. Its name is remembered so that the
                // next successful setStill for this display can delete it.
                keptStills_[capture->displayID].insert(target.filename().string());
            }
        }));
}

// The order matters: the original is recorded and saved before the desktop changes, so it is not
// lost if the program ends in between. Cleaning up comes last, once the new still is set and
// recorded.
void SystemWallpaperSync::setStill(const std::filesystem::path& still, const DisplayInfo& given) {
    const std::string displayID = given.id;
    auto latest = displays_.find(displayID);
    const DisplayInfo display = latest != displays_.end() ? latest->second : given;
    const std::string stillName = still.filename().string();

    bool recordIsNew = false;
    if (!state_.displays.contains(displayID)) {
        updateSnapshot();
        auto record = firstRecord(display);
        if (!record) {
            // insert() reports true only when the display was not yet in the set, which keeps the
            // message from repeating with each capture.
            if (unreadableTold_.insert(displayID).second)
                log().info("Can't read the system wallpaper of {}; not syncing it", displayID);
            keptStills_[displayID].insert(stillName);
            return;
        }
        state_.displays[displayID] = std::move(*record);
        saveState();
        recordIsNew = true;
    } else if (!state_.snapshot) {
        updateSnapshot();
    }

    try {
        backend_->setDesktopImageURL(still, desktopDisplay(display), stillOptions());
    } catch (const std::exception& error) {
        log().error("Could not set the system wallpaper of {}: {}", displayID, error.what());
        keptStills_[displayID].insert(stillName);
        // A record made in this call is taken back, since the desktop never changed. An older
        // record stays because it still holds the original to restore.
        if (recordIsNew) {
            state_.displays.erase(displayID);
            saveState();
        }
        return;
    }

    restoredOriginals_.erase(displayID);
    auto& record = state_.displays[displayID];
    const std::optional<std::string> previous = record.still;
    record.still = stillName;
    saveState();

    // Names kept from earlier and the previous still become candidates, but never the new one.
    // With kept {a, b}, previous c and new d, the candidates are {a, b, c}; if the store still
    // refers to b, only b is kept for the next time.
    std::set<std::string> candidates;
    if (auto kept = keptStills_.extract(displayID)) candidates = std::move(kept.mapped());
    if (previous) candidates.insert(*previous);
    candidates.erase(stillName);
    auto left = deleteUnusedStills(candidates);
    if (!left.empty()) keptStills_[displayID] = std::move(left);
}

}  // namespace vorlith
