/*
 * Puts the published still into the screen locker's one picture setting and gives the person's own
 * picture back afterwards. turnOn writes that picture to the kept file, then show replaces it;
 * stillsPublished runs show again for a newer still, and giveBack restores the kept picture and
 * removes the file. The kept file outlives the process, so its presence means a picture may still
 * be owed back. A picture that is neither a still nor the kept one is taken as the person's new
 * choice and ends the mode through yield.
 */
#include "app/lockers/PictureLockerSelection.h"

#include "lockscreen/LockScreenLog.h"
#include "platform/base/FailureMessage.h"
#include "platform/files/AtomicFile.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <system_error>

namespace vorlith {

namespace {

constexpr std::uintmax_t largestKeptFile = 64 * 1024;

// None for a missing URI and for one GLib can't turn into a local path, such as one with the https
// scheme; isOwnPicture treats both as not ours.
std::optional<std::filesystem::path> fileOf(const std::optional<std::string>& uri) {
    if (!uri) return std::nullopt;
    gchar* path = g_filename_from_uri(uri->c_str(), nullptr, nullptr);
    if (!path) return std::nullopt;
    std::filesystem::path file(path);
    g_free(path);
    return file;
}

// GLib wants an absolute path here and escapes what a URI can't hold, so a space becomes %20; a
// relative path gives none.
std::optional<std::string> uriOf(const std::filesystem::path& file) {
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (!uri) return std::nullopt;
    std::string text(uri);
    g_free(uri);
    return text;
}

std::string describe(const std::optional<std::string>& uri) { return uri ? "\"" + *uri + "\"" : "its own"; }

}  // namespace

PictureLockerSelection::PictureLockerSelection(Setup setup)
    : lockerName_(std::move(setup.lockerName)),
      picture_(std::move(setup.picture)),
      stillsDirectory_(std::move(setup.stillsDirectory)),
      directory_(std::move(setup.directory)),
      primaryStill_(std::move(setup.primaryStill)),
      openSettings_(std::move(setup.openSettings)) {
    // picture_ is shared and may outlive this object, so the callback is wrapped by lifetime_
    // instead of being handed over bare.
    picture_->watch(lifetime_.wrap([this] { pictureChanged(); }));
}

void PictureLockerSelection::pictureChanged() {
    if (!wanted_ || !std::holds_alternative<Active>(status_)) return;
    try {
        const auto current = picture_->read();
        if (isOwnPicture(current)) return;
        const auto kept = loadKept();
        // Not replaced yet (no still published so far): still the person's own.
        if (kept && current == kept->picture) return;
        yield(current);
    } catch (const std::exception& error) {
        lockScreenLog().error("Could not read {}'s lock-screen picture: {}", lockerName_, error.what());
    }
}

void PictureLockerSelection::yield(const std::optional<std::string>& picked) {
    // The person chose another picture in the desktop's settings: theirs stands.
    lockScreenLog().notice("{}'s lock-screen picture is now {}: lock-screen mode yields", lockerName_,
                           describe(picked));
    // Without the kept file a later turnOff finds nothing to give back and leaves the new pick
    // alone. wanted_ and the status are settled before onYield runs.
    removeKept();
    wanted_ = false;
    setStatus(Off{});
    if (onYield) onYield();
}

void PictureLockerSelection::setStatus(Status status) {
    status_ = std::move(status);
    if (onChange) onChange();
}

std::string PictureLockerSelection::reason(const std::exception_ptr& error) const { return failureMessage(error); }

void PictureLockerSelection::openWallpaperSettings() {
    if (openSettings_) openSettings_();
}

bool PictureLockerSelection::isOwnPicture(const std::optional<std::string>& uri) const {
    const auto file = fileOf(uri);
    // Only a file directly in the folder counts: with /d/stills, /d/stills/a.jpg is ours and
    // /d/stills/old/a.jpg is not. The paths are compared as text, so symbolic links are not
    // followed.
    return file && file->lexically_normal().parent_path() == stillsDirectory_.lexically_normal();
}

// No result means nothing is kept; a result whose picture is none means the locker showed its own.
// Callers must keep the two apart.
std::optional<PictureLockerSelection::Kept> PictureLockerSelection::loadKept() const {
    std::error_code error;
    if (!std::filesystem::exists(keptFile(), error)) return std::nullopt;
    const auto bytes = platform::readFile(keptFile(), largestKeptFile);
    // With exceptions off, broken JSON parses to a discarded value, which the is_object test turns
    // into the same error as a wrong shape.
    const auto tree = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!tree.is_object() || !tree.contains("picture") || !(tree["picture"].is_string() || tree["picture"].is_null()))
        throw std::runtime_error("the kept lock-screen picture in " + keptFile().string() + " does not read");
    Kept kept;
    if (tree["picture"].is_string()) kept.picture = tree["picture"].get<std::string>();
    return kept;
}

void PictureLockerSelection::saveKept(const Kept& kept) const {
    nlohmann::json tree = {{"picture", kept.picture ? nlohmann::json(*kept.picture) : nlohmann::json(nullptr)}};
    // dump throws on text that is not UTF-8; turnOn saves before it calls show, so the locker's
    // picture is then still untouched.
    const std::string text = tree.dump(2) + "\n";
    platform::writeFileCreatingFolder(keptFile(),
                                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void PictureLockerSelection::removeKept() const {
    std::error_code error;
    std::filesystem::remove(keptFile(), error);
}

void PictureLockerSelection::start(bool enabled) {
    if (!enabled) {
        // A run that ended before the person's picture was back: it goes back now.
        (void)giveBack();
        return;
    }
    turnOn();
}

void PictureLockerSelection::turnOn() {
    wanted_ = true;
    try {
        // A kept file from an earlier run is not overwritten: the setting may hold a still by now,
        // and the person's picture is then only in that file.
        if (!loadKept()) {
            // Written down before anything replaces it. A still of ours set already (the
            // kept file lost) is no picture of the person's: the locker's own comes back.
            const auto current = picture_->read();
            saveKept(Kept{isOwnPicture(current) ? std::nullopt : current});
        }
        // Active comes before show because show may yield, and the Off set there must be the last
        // word.
        setStatus(Active{});
        show();
    } catch (const std::exception& error) {
        lockScreenLog().error("Could not set {}'s lock-screen picture: {}", lockerName_, error.what());
        wanted_ = false;
        setStatus(NeedsPick{error.what()});
    }
}

void PictureLockerSelection::turnOff() {
    // Cleared first, so pictureChanged ignores the change that giving back makes.
    wanted_ = false;
    (void)giveBack();
    setStatus(Off{});
}

void PictureLockerSelection::stillsPublished() {
    if (!wanted_ || !std::holds_alternative<Active>(status_)) return;
    try {
        show();
    } catch (const std::exception& error) {
        lockScreenLog().error("Could not set {}'s lock-screen picture: {}", lockerName_, error.what());
    }
}

void PictureLockerSelection::show() {
    if (!wanted_) return;
    const auto still = primaryStill_ ? primaryStill_() : std::nullopt;
    if (!still) return;
    const auto uri = uriOf(*still);
    if (!uri) return;
    const auto current = picture_->read();
    if (current == uri) return;
    const auto kept = loadKept();
    // With Sea.png kept, a current Sea.png is replaced, while a current Forest.png is a new pick
    // and yields.
    if (!isOwnPicture(current) && (!kept || current != kept->picture)) return yield(current);
    picture_->write(uri);
    lockScreenLog().notice("{}'s lock screen shows the primary display's still {}", lockerName_, still->string());
}

bool PictureLockerSelection::giveBack() {
    try {
        const auto kept = loadKept();
        if (!kept) return true;
        const auto current = picture_->read();
        if (isOwnPicture(current)) {
            picture_->write(kept->picture);
            lockScreenLog().notice("Gave {} its own lock-screen picture back: {}", lockerName_,
                                   describe(kept->picture));
        } else if (current != kept->picture) {
            lockScreenLog().notice("{}'s lock-screen picture is the person's own {}: left as it is", lockerName_,
                                   describe(current));
        }
        removeKept();
        return true;
    } catch (const std::exception& error) {
        // The kept picture stays written down: the next start gives it back.
        lockScreenLog().error("Could not give {} its own lock-screen picture back: {}", lockerName_, error.what());
        if (onUndoFailure) onUndoFailure(std::current_exception());
        return false;
    }
}

}  // namespace vorlith
