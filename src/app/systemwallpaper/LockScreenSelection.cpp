/*
 * Makes the wallpaper extension the system wallpaper, notices when the user picks another one, and
 * undoes the selection when lock-screen mode is turned off. start judges the store as it finds it;
 * select waits for the extension's files and for other store writes, then writes on a worker; undo
 * reverts a recorded selection in the same way. Results come back through the scheduler, where
 * status_, wanted_ and baseline_ are changed. wanted_ says whether the mode should be on, and
 * baseline_ is the last store content accepted as ours, against which storeDidChange compares
 * later changes.
 */
#include "app/systemwallpaper/LockScreenSelection.h"

#include "core/wallpaperstore/PlistValue.h"
#include "core/wallpaperstore/SelectionRecord.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "lockscreen/LockScreenLog.h"
#include "lockscreen/WallpaperExtensionChoice.h"
#include "platform/base/BuildInfo.h"
#include "platform/base/FailureMessage.h"
#include "platform/files/AtomicFile.h"
#include "platform/i18n/Localization.h"

#include <unistd.h>

namespace vorlith {

namespace {

// A store is at most a few megabytes; a far larger file is not one.
constexpr std::uintmax_t largestStore = 64 * 1024 * 1024;

}  // namespace

// The body starts nothing; the store watcher is created by start.
LockScreenSelection::LockScreenSelection(Setup setup)
    : SerialLockScreenSelection(setup.scheduler),
      selection_(std::move(setup.selection)),
      systemWallpaper_(setup.systemWallpaper),
      isPublished_(std::move(setup.isPublished)),
      publishTimeout_(setup.publishTimeout),
      openWallpaperSettings_(std::move(setup.openWallpaperSettings)),
      watchesStore_(setup.watchesStore),
      storeFile_(std::move(setup.storeFile)),
      displayIDs_(std::move(setup.displayIDs)),
      scheduler_(setup.scheduler),
      workers_(setup.workers) {}

LockScreenSelection::~LockScreenSelection() = default;

std::string LockScreenSelection::extensionBundleIdentifier() {
    return std::string(buildinfo::bundleIdentifier) + ".WallpaperExtension";
}

// Gives nothing unless this process may execute the extension's program, so a missing or
// non-executable file is never offered as a selection.
std::optional<WallpaperIndex::Selection> LockScreenSelection::bundledExtension(
    const std::filesystem::path& programFolder) {
    const auto program = programFolder / "VorlithWallpaperExtension";
    if (::access(program.c_str(), X_OK) != 0) return std::nullopt;
    return WallpaperIndex::Selection{extensionBundleIdentifier(), WallpaperExtensionChoice::configuration(), {}};
}

// Needs both a selection to write and control over the store. With only the selection, the user
// has to pick the extension by hand.
bool LockScreenSelection::selectsAutomatically() const {
    return selection_.has_value() && systemWallpaper_.storeControl().has_value();
}

std::vector<std::string> LockScreenSelection::displayIDs() const {
    return displayIDs_ ? displayIDs_() : std::vector<std::string>{};
}

// A missing path, a failed read and content that does not parse all give nullopt. Callers cannot
// tell them apart: start asks for a pick, while storeDidChange ignores the change.
std::optional<PlistDictionary> LockScreenSelection::readStore() const {
    if (!storeFile_) return std::nullopt;
    try {
        return PlistValue::dictionary(platform::readFile(*storeFile_, largestStore));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Dereferences selection_, so callers check it first. One place is enough in the automatic case
// because completeSelection can fill in the rest.
bool LockScreenSelection::shows(const PlistDictionary& store) const {
    // Where the application cannot complete the pick, the user has to make it everywhere.
    return selectsAutomatically() ? WallpaperIndex::showsAnywhere(*selection_, displayIDs(), store)
                                  : WallpaperIndex::showsEverywhere(*selection_, displayIDs(), store);
}

// Tells nobody. Callers follow it with changed once their other fields are consistent.
void LockScreenSelection::setStatus(Status status) { status_ = std::move(status); }

void LockScreenSelection::changed() {
    if (onChange) onChange();
}

void LockScreenSelection::openWallpaperSettings() {
    if (openWallpaperSettings_) openWallpaperSettings_();
}

// The watcher is created even when the mode is off, and once only, however often start is called.
// With the mode on, the store is then judged in order: another wallpaper picked since our last
// write makes it yield, the extension showing makes it active or completes the selection, and
// anything else needs a pick.
void LockScreenSelection::start(bool enabled) {
    if (watchesStore_ && !watcher_ && storeFile_) {
        watcher_ = WallpaperStoreWatcher::start(storeFile_->parent_path(), watchLatency, scheduler_,
                                                lifetime_.wrap([this] { storeDidChange(); }));
    }
    // Set before the checks below, because completeSelection does nothing unless the mode is
    // wanted.
    wanted_ = enabled;
    if (!enabled) return;
    const auto store = selection_ ? readStore() : std::nullopt;
    // Unlike fallBack, this neither shows the guide nor opens System Settings.
    if (!store) {
        setStatus(NeedsPick{});
        changed();
        return;
    }
    if (const auto& control = systemWallpaper_.storeControl()) {
        try {
            // Compares what the last selection wrote with the store as it is now. If that record
            // cannot be read, the failure is logged and the store is judged by its present content
            // alone.
            const auto stores = control->transaction().selectionStores();
            if (stores && stores->written && wasPicked(*selection_, PlistValue::dictionary(*stores->written), *store)) {
                yield();
                return;
            }
        } catch (const std::exception& error) {
            lockScreenLog().error("Can't read what the last selection wrote: {}", error.what());
        }
    }
    if (shows(*store)) {
        // A selection that did not hold last time is not repeated, so a store that keeps rejecting
        // it is not rewritten at every launch. The extension still counts as active where it
        // shows.
        if (lastSelectionFailed()) {
            lockScreenLog().notice(
                "The last selection of Vorlith's wallpaper extension wasn't kept; not selecting it again at launch");
        } else if (completeSelection(*store)) {
            return;
        }
        baseline_ = *store;
        setStatus(Active{});
    } else {
        setStatus(NeedsPick{});
    }
    changed();
}

// Searches the journal from its end and lets the first selection found decide. With a confirmed
// selection, then an unconfirmed one, then a write for another reason, the last is skipped and the
// unconfirmed one gives true. No selection at all gives false.
bool LockScreenSelection::lastSelectionFailed() const {
    const auto& control = systemWallpaper_.storeControl();
    if (!control) return false;
    StoreJournal journal;
    try {
        journal = control->transaction().journal();
    } catch (const std::exception&) {
        // Unreadable: nothing says the last selection held, so it is not repeated.
        return true;
    }
    for (auto write = journal.writes.rbegin(); write != journal.writes.rend(); ++write) {
        if (write->reason.starts_with("select ")) return write->outcome != StoreJournal::Write::Outcome::confirmed;
    }
    return false;
}

// Dereferences the store control, so undo checks that it exists first.
bool LockScreenSelection::recordsSelection() const {
    try {
        return systemWallpaper_.storeControl()->transaction().journal().selection.has_value();
    } catch (const std::exception&) {
        // The undo reads the journal itself and reports why it cannot.
        return true;
    }
}

// True means a selection is under way and the status is already published, so the caller must
// return without setting its own. False means nothing was started: the mode is off, the store
// cannot be written, or selecting has nothing to change.
bool LockScreenSelection::completeSelection(const PlistDictionary& store) {
    if (!wanted_ || !selectsAutomatically()) return false;
    const auto now = platform::PlistDate::fromTimePoint(scheduler_.clock().wallNow());
    if (!WallpaperIndex::selecting(*selection_, store, now)) return false;
    lockScreenLog().notice("Vorlith's wallpaper extension isn't the wallpaper of every Space yet; selecting it there");
    // Set before turnOn, because storeDidChange acts only while active or waiting for a pick and
    // so ignores the changes this selection makes.
    setStatus(Selecting{});
    changed();
    turnOn();
    return true;
}

// Every early way out calls finished, and otherwise the callback is handed along the waits to the
// end of the write. Without store control nothing is written: the extension must already show
// everywhere, or the user is asked to pick it.
void LockScreenSelection::select(Finished finished) {
    if (!wanted_) return finished();
    if (!selection_) {
        fallBack(std::nullopt);
        return finished();
    }
    if (!systemWallpaper_.storeControl()) {
        const auto store = readStore();
        if (store && WallpaperIndex::showsEverywhere(*selection_, displayIDs(), *store)) {
            baseline_ = *store;
            setStatus(Active{});
            changed();
        } else {
            fallBack(std::nullopt);
        }
        return finished();
    }
    setStatus(Selecting{});
    changed();
    // The deadline is fixed once as a point in time, so repeated polls do not extend it.
    waitForPublication(scheduler_.clock().continuousNow() + publishTimeout_, std::move(finished));
}

// Without an isPublished_ callback nothing can report success, so the wait lasts until the
// deadline.
void LockScreenSelection::waitForPublication(platform::ContinuousInstant deadline, Finished finished) {
    // The extension should find its manifest and stills once it becomes the wallpaper;
    // after the deadline the selection goes on regardless.
    if ((isPublished_ && isPublished_()) || scheduler_.clock().continuousNow() >= deadline)
        return waitForStoreWrites(std::move(finished));
    operationWait_ = scheduler_.after(publishPoll, lifetime_.wrap([this, deadline, finished]() mutable {
        waitForPublication(deadline, std::move(finished));
    }));
}

// Polls until no other store write is running, so the selection does not overlap one. This wait
// has no deadline.
void LockScreenSelection::waitForStoreWrites(Finished finished) {
    if (systemWallpaper_.writingStore()) {
        operationWait_ = scheduler_.after(
            storeWritePoll, lifetime_.wrap([this, finished]() mutable { waitForStoreWrites(std::move(finished)); }));
        return;
    }
    // The mode may have been turned off during either wait. This is the last check before the
    // write, and nothing can run between the two.
    if (!wanted_) {
        setStatus(Off{});
        changed();
        return finished();
    }
    writeSelection(std::move(finished));
}

// The control, the selection, the time and the stills to restore are copied or moved into the
// background task, so the worker touches no member. Only the completion uses this object, back on
// the scheduler.
void LockScreenSelection::writeSelection(Finished finished) {
    auto original = systemWallpaper_.restoringStills();
    const WallpaperAgentControl control = *systemWallpaper_.storeControl();
    const WallpaperIndex::Selection selection = *selection_;
    const auto now = platform::PlistDate::fromTimePoint(scheduler_.clock().wallNow());
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::userInitiated,
        [control, selection, now, original = std::move(original)]() -> bool {
            return control.transaction().select(selection, now, original, control.confirm(selection));
        },
        lifetime_.wrap([this, finished](platform::BackgroundResult<bool>& result) {
            selected(result);
            finished();
        }));
}

// True means the store was written, false that the extension was already selected; both end
// active. After an error the store decides: if the extension shows anywhere it still counts as
// active, otherwise the user is asked to pick it.
void LockScreenSelection::selected(platform::BackgroundResult<bool>& result) {
    if (result.hasValue()) {
        lockScreenLog().notice("Vorlith's wallpaper extension is the system wallpaper{}",
                               result.value() ? "" : " already");
        systemWallpaper_.selectionTookOver();
        // May be empty when the store cannot be read. The next change then only sets the baseline
        // and is not compared.
        baseline_ = readStore();
        setStatus(Active{});
        changed();
        return;
    }
    const std::exception_ptr error = result.error();
    lockScreenLog().error("Could not select Vorlith's wallpaper extension: {}", failureMessage(error));
    const auto store = readStore();
    if (store && WallpaperIndex::showsAnywhere(*selection_, displayIDs(), *store)) {
        baseline_ = *store;
        setStatus(Active{});
        changed();
        return;
    }
    fallBack(reasonFor(error));
}

// Returns at once if the mode is wanted again by the time it runs. Without a recorded selection
// there is nothing to revert, so it only turns the status off and reports an extension that still
// shows.
void LockScreenSelection::undo(Finished finished) {
    if (wanted_) return finished();
    showsGuide_ = false;
    if (!systemWallpaper_.storeControl() || !recordsSelection()) {
        setStatus(Off{});
        changed();
        noteIfStillShown();
        return finished();
    }
    setStatus(Restoring{});
    changed();
    const WallpaperAgentControl control = *systemWallpaper_.storeControl();
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::userInitiated,
        [control]() {
            return control.transaction().undoSelection(
                [&control](std::span<const std::uint8_t> written, std::span<const std::uint8_t> replaced) {
                    control.confirmWritten(written, replaced);
                });
        },
        lifetime_.wrap([this, finished](platform::BackgroundResult<StoreTransaction::UndoOutcome>& result) {
            undone(result);
            finished();
        }));
}

// The status becomes Off even when the undo failed; the failure goes to onUndoFailure instead.
// Clearing the baseline keeps an old store from being compared after the mode is turned on again.
void LockScreenSelection::undone(platform::BackgroundResult<StoreTransaction::UndoOutcome>& result) {
    baseline_.reset();
    setStatus(Off{});
    changed();
    if (!result.hasValue()) {
        const std::exception_ptr error = result.error();
        lockScreenLog().error("Could not undo the selection of Vorlith's wallpaper extension: {}",
                              failureMessage(error));
        if (onUndoFailure) onUndoFailure(error);
        return;
    }
    lockScreenLog().notice("Undid the selection of Vorlith's wallpaper extension: {}", toString(result.value()));
    noteIfStillShown();
}

// Only reports: neither the status nor the store changes. One remaining place is enough.
void LockScreenSelection::noteIfStillShown() {
    if (!selection_) return;
    const auto store = readStore();
    if (!store) return;
    if (WallpaperIndex::showsAnywhere(*selection_, displayIDs(), *store)) {
        lockScreenLog().notice("Vorlith's wallpaper extension is still the system wallpaper after turning off");
        if (onStillShown) onStillShown();
    }
}

// While active, a change is either a pick, which makes the mode yield, or is taken as the new
// baseline, so the next change is compared with the latest store. While a pick is needed, a store
// that shows the extension is completed or accepted.
void LockScreenSelection::storeDidChange() {
    if (!selection_) return;
    const auto store = readStore();
    if (!store) return;
    if (std::holds_alternative<Active>(status_)) {
        if (baseline_ && wasPicked(*selection_, *baseline_, *store)) {
            yield();
        } else {
            baseline_ = *store;
        }
        return;
    }
    if (std::holds_alternative<NeedsPick>(status_)) {
        if (!shows(*store)) return;
        lockScreenLog().notice("Vorlith's wallpaper extension was picked in System Settings");
        showsGuide_ = false;
        if (completeSelection(*store)) return;
        baseline_ = *store;
        setStatus(Active{});
        changed();
    }
    // Off, selecting, restoring: the changes an operation makes itself are never taken for
    // the user's picks.
}

// Counts a replaced path as a pick unless it lies under Spaces. If all replaced paths start with
// Spaces the result is false; one that starts elsewhere, or is empty, makes it true.
bool LockScreenSelection::wasPicked(const WallpaperIndex::Selection& selection, const PlistDictionary& from,
                                    const PlistDictionary& to) {
    for (const auto& path : WallpaperIndex::replacedPaths(selection, from, to)) {
        if (path.components.empty() || path.components.front() != "Spaces") return true;
    }
    return false;
}

// Writes nothing to the store, so the user's pick stays. wanted_ is cleared before onYield and the
// status change, so neither callback finds the mode still wanted.
void LockScreenSelection::yield() {
    lockScreenLog().notice("Another wallpaper was picked; lock-screen mode yields");
    wanted_ = false;
    baseline_.reset();
    showsGuide_ = false;
    if (onYield) onYield();
    setStatus(Off{});
    changed();
}

void LockScreenSelection::fallBack(std::optional<std::string> reason) {
    // Set before changed, so observers see the guide and the NeedsPick status together.
    showsGuide_ = true;
    setStatus(NeedsPick{std::move(reason)});
    changed();
    openWallpaperSettings();
}

// Rethrows the error to sort it by type. A failed verification and an agent that did not restart
// share one message, a store changed meanwhile asks for another try, and everything else,
// including other kinds of store error, falls through to the general message.
std::string LockScreenSelection::reasonFor(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const WallpaperStoreError& failure) {
        if (failure.kind() == WallpaperStoreError::Kind::verification) return tr("系统壁纸服务没有接受");
        if (failure.kind() == WallpaperStoreError::Kind::changed) return tr("系统壁纸设置刚好被改动，请再试一次");
    } catch (const WallpaperAgent::NotRestarted&) {
        return tr("系统壁纸服务没有接受");
    } catch (...) {
    }
    return tr("读写系统壁纸设置失败");
}

}  // namespace vorlith
