#pragma once

#include "core/update/UpdateManifest.h"
#include "platform/base/Error.h"
#include "platform/base/Observed.h"

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace vorlith {

// A release the update checker offers.
struct UpdateRelease {
    std::string version;
    std::string build;
    std::string notes;
    // What the installer and the update view need of the manifest: the English notes, the
    // release page and the archive.
    std::optional<std::string> notesEnglish = {};
    std::string page = {};
    UpdateManifest::Archive archive = {};
    friend bool operator==(const UpdateRelease&, const UpdateRelease&) = default;
};

// Why an update check failed; the description is text for the user.
class UpdateCheckError : public Error {
public:
    using Error::Error;
};

class UpdateCheckerService {
public:
    // A release newer than the running version, none when the running one is the newest,
    // or why the check failed.
    using CheckResult = std::variant<std::optional<UpdateRelease>, UpdateCheckError>;

    virtual ~UpdateCheckerService() = default;

    // The newest release on offer.
    virtual std::optional<UpdateRelease> available() const = 0;
    // `done` is called on the main thread once the check has a result.
    virtual void checkNow(std::function<void(CheckResult)> done) = 0;
    virtual void markSeen() = 0;
    // Whether a release is on offer that the user has not seen yet.
    virtual bool hasUnseenRelease() const { return false; }
    // Calls `changed` on the main thread when `available` or `hasUnseenRelease` change;
    // a checker whose answers never change tells nobody.
    [[nodiscard]] virtual ObservationToken observeChanges(std::function<void()> /*changed*/) { return {}; }
    // The same value as now does nothing.
    virtual void setAutomaticChecks(bool enabled) = 0;
    // Why this build cannot check at all (text for the user, as a check answers); none when
    // it can.
    virtual std::optional<std::string> unsupportedReason() const { return std::nullopt; }
};

class UpdateInstallerService {
public:
    virtual ~UpdateInstallerService() = default;
    // True keeps an install from starting.
    virtual void setIsBusy(std::function<bool()> isBusy) = 0;
};

}  // namespace vorlith
