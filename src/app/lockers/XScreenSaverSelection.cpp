/*
 * Runs lock-screen mode by editing XScreenSaver's settings file through a transaction on a worker,
 * with the outcome handled back on the main thread. The file decides what the mode is: a start, a
 * failed edit and a change report each read it before settling on a status. An operation whose
 * turn comes after the person asked for the opposite finishes without work.
 */
#include "app/lockers/XScreenSaverSelection.h"

#include "core/lockers/XScreenSaverSettings.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "lockscreen/LockScreenLog.h"
#include "platform/base/FailureMessage.h"
#include "platform/files/AtomicFile.h"
#include "platform/i18n/Localization.h"

namespace vorlith {

namespace {

constexpr std::uintmax_t largestSettingsFile = 4 * 1024 * 1024;

}  // namespace

// The settings path is copied first and moved into the transaction afterwards, which holds because
// settingsFile_ is declared before transaction_. With the declarations swapped, the copy would be
// taken from a path already moved from.
XScreenSaverSelection::XScreenSaverSelection(Setup setup)
    : SerialLockScreenSelection(setup.scheduler),
      program_(std::move(setup.program)),
      settingsFile_(setup.settingsFile),
      transaction_(
          std::make_shared<XScreenSaverTransaction>(std::move(setup.settingsFile), std::move(setup.directory))),
      confirm_(std::move(setup.confirm)),
      openSettings_(std::move(setup.openSettings)),
      watchesSettings_(setup.watchesSettings),
      scheduler_(setup.scheduler),
      workers_(setup.workers) {}

XScreenSaverSelection::~XScreenSaverSelection() = default;

void XScreenSaverSelection::setStatus(Status status) {
    status_ = std::move(status);
    if (onChange) onChange();
}

void XScreenSaverSelection::openWallpaperSettings() {
    if (openSettings_) openSettings_();
}

// Reads the file on the calling thread at each call. Any failure to read it counts as the
// extension not being selected.
bool XScreenSaverSelection::fileSelectsUs() const {
    if (!program_) return false;
    try {
        const auto bytes = platform::readFile(settingsFile_, largestSettingsFile);
        return XScreenSaverSettings::selects(std::string(bytes.begin(), bytes.end()), *program_);
    } catch (const std::exception&) {
        return false;
    }
}

void XScreenSaverSelection::start(bool enabled) {
    if (watchesSettings_ && !watcher_) {
        // The folder is watched, not the file, so a report alone does not prove that the settings
        // changed; settingsDidChange reads them to find out.
        watcher_ = WallpaperStoreWatcher::start(settingsFile_.parent_path(), watchLatency, scheduler_,
                                                lifetime_.wrap([this] { settingsDidChange(); }));
    }
    wanted_ = enabled;
    if (!enabled) return;
    // A pick the person made while Vorlith was not running.
    if (transaction_->wasPicked()) return yield();
    // Starting does not make the selection itself: where the file does not select the extension,
    // the mode waits for a pick.
    setStatus(fileSelectsUs() ? Status(Active{}) : Status(NeedsPick{}));
}

void XScreenSaverSelection::select(Finished finished) {
    if (!wanted_) return finished();
    if (!program_) {
        fallBack(tr("Vorlith 的壁纸扩展没有安装在程序旁边"));
        return finished();
    }
    setStatus(Selecting{});
    // The worker gets copies and a shared transaction, nothing of this object, so the edit can
    // finish even if the selection is destroyed meanwhile.
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::userInitiated,
        [transaction = transaction_, program = *program_, confirm = confirm_] {
            return transaction->select(program, confirm);
        },
        lifetime_.wrap([this, finished](platform::BackgroundResult<bool>& result) {
            if (result.hasValue()) {
                lockScreenLog().notice("Vorlith's wallpaper extension is XScreenSaver's screen saver{}",
                                       result.value() ? "" : " already");
                showsGuide_ = false;
                setStatus(Active{});
            } else {
                lockScreenLog().error("Could not make Vorlith's wallpaper extension XScreenSaver's screen saver: {}",
                                      failureMessage(result.error()));
                // An error does not prove that the edit was lost, so the file is asked; the guide
                // comes up only where the extension is not selected.
                if (fileSelectsUs()) {
                    setStatus(Active{});
                } else {
                    fallBack(reasonFor(result.error()));
                }
            }
            finished();
        }));
}

void XScreenSaverSelection::undo(Finished finished) {
    if (wanted_) return finished();
    showsGuide_ = false;
    // No recorded selection means nothing to give back, as after a yield, so the file is not
    // written.
    if (!transaction_->selectedProgram()) {
        setStatus(Off{});
        return finished();
    }
    setStatus(Restoring{});
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::userInitiated,
        [transaction = transaction_, confirm = confirm_] { return transaction->undo(confirm); },
        lifetime_.wrap([this, finished](platform::BackgroundResult<XScreenSaverTransaction::UndoOutcome>& result) {
            // Off even when the restore failed; onUndoFailure then carries the error.
            setStatus(Off{});
            if (result.hasValue()) {
                lockScreenLog().notice("Gave XScreenSaver its own settings back: {}", toString(result.value()));
            } else {
                lockScreenLog().error("Could not give XScreenSaver its own settings back: {}",
                                      failureMessage(result.error()));
                if (onUndoFailure) onUndoFailure(result.error());
            }
            finished();
        }));
}

void XScreenSaverSelection::settingsDidChange() {
    if (std::holds_alternative<Active>(status_)) {
        // The report of our own write may come after the operation has ended; the file still
        // selects the extension then, so the mode does not yield.
        if (!fileSelectsUs()) yield();
        return;
    }
    if (std::holds_alternative<NeedsPick>(status_) && fileSelectsUs()) {
        lockScreenLog().notice("Vorlith's wallpaper extension was picked in XScreenSaver's settings");
        showsGuide_ = false;
        setStatus(Active{});
    }
    // Off, selecting, restoring: the changes an operation makes itself are never taken for
    // the person's picks.
}

void XScreenSaverSelection::yield() {
    lockScreenLog().notice("Another screen saver was picked in XScreenSaver's settings; lock-screen mode yields");
    try {
        // Drops the record but not the person's pick, so a later undo finds no selected program
        // and leaves the file alone. A failure here is logged and the mode still goes off.
        transaction_->endSelection();
    } catch (const std::exception& error) {
        lockScreenLog().error("Could not forget the selection in XScreenSaver's settings: {}", error.what());
    }
    wanted_ = false;
    showsGuide_ = false;
    // Runs while status() still gives the former value; onChange follows with Off.
    if (onYield) onYield();
    setStatus(Off{});
}

void XScreenSaverSelection::fallBack(std::optional<std::string> reason) {
    showsGuide_ = true;
    setStatus(NeedsPick{std::move(reason)});
    openWallpaperSettings();
}

std::string XScreenSaverSelection::reasonFor(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the stored exception's type is found. The pointer must not be null, as
        // rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const WallpaperStoreError& failure) {
        if (failure.kind() == WallpaperStoreError::Kind::changed)
            return tr("XScreenSaver 的设置刚好被改动，请再试一次");
        if (failure.kind() == WallpaperStoreError::Kind::verification) return tr("XScreenSaver 没有接受新的设置");
    } catch (...) {
    }
    return tr("读写 XScreenSaver 的设置失败");
}

}  // namespace vorlith
