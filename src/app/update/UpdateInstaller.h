#pragma once

#include "app/model/services/UpdateServices.h"
#include "core/update/UpdateHandoff.h"
#include "core/update/UpdateHosts.h"
#include "platform/base/Observed.h"
#include "platform/log/Logger.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vorlith {

// Where an install stands.
namespace install_state {
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Downloading {
    double fraction = 0;  // 0 to 1
    friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Verifying {
    friend bool operator==(const Verifying&, const Verifying&) = default;
};
struct Installing {
    friend bool operator==(const Installing&, const Installing&) = default;
};
struct Failed {
    std::string message;  // for the user, already in the current language
    friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace install_state

using UpdateInstallState = std::variant<install_state::Idle, install_state::Downloading, install_state::Verifying,
                                        install_state::Installing, install_state::Failed>;

// Turns an offered release into the running application: downloads the archive to a
// private folder (never past the manifest's size), checks its size and Ed25519 signature,
// unpacks it with the import's refusals, checks that it holds exactly one "Vorlith.app"
// with this application's identifier, a newer version and a system version we meet, and
// that the bundle's seal matches it under this build's key; then copies it beside the
// running bundle, checks the copy's seal again, hands the swap to the replace script and
// quits. The running bundle is never touched here.
class UpdateInstaller final : public UpdateInstallerService {
public:
    using Progress = std::function<void(std::int64_t received)>;
    // Fetches `url` into `destination`, never more than `maximumBytes`; runs on a worker
    // thread, throws `platform::DownloadError` or `platform::CancellationError`.
    using Download =
        std::function<void(const std::string& url, const std::filesystem::path& destination, std::int64_t maximumBytes,
                           const Progress& progress, const std::atomic<bool>& cancelled)>;

    struct Configuration {
        // The running bundle ("…/Vorlith.app"); none for a build that does not run from one.
        std::optional<std::filesystem::path> bundle;
        std::string currentVersion;
        std::string bundleIdentifier;
        // Base64 of the raw Ed25519 update key; none turns self-update off.
        std::optional<std::string> publicKey;
        // Where the private download folder is made.
        std::filesystem::path temporaryDirectory;
        std::filesystem::path log;
        std::int32_t processID = 0;
        Download download;
        std::function<void(const UpdateHandoff&)> launch;
        std::function<void()> terminate;
    };

    UpdateInstaller(platform::Scheduler& scheduler, platform::Workers& workers, Configuration configuration);
    ~UpdateInstaller() override;

    // The production download: https on the allowed hosts only, redirects to allowed
    // https addresses only, TLS on, no cache, capped at the size.
    static Download httpsDownload(UpdateHosts hosts = UpdateHosts::standard(), std::string certificateAuthorities = {});
    // The running program's bundle: the folder ending in ".app" that holds
    // "Contents/MacOS/Vorlith" when /proc/self/exe is that launcher.
    static std::optional<std::filesystem::path> runningBundle();
    // "$XDG_STATE_HOME/Vorlith/update.log".
    static std::filesystem::path defaultLogPath();

    const Observed<UpdateInstallState>& state() const { return state_; }
    // For observing; the installer alone sets it.
    Observed<UpdateInstallState>& state() { return state_; }
    // Whether the running bundle can be replaced where it lies: there is one, its volume
    // is not read-only, and it and its folder are writable.
    bool canInstallInPlace() const;
    // Starts an install unless one is running; returns at once.
    void install(const UpdateRelease& release);
    // Stops a running install; it ends idle.
    void cancel();

    void setIsBusy(std::function<bool()> isBusy) override { isBusy_ = std::move(isBusy); }

private:
    struct Job;
    void finishPrepared(const std::shared_ptr<Job>& job, std::exception_ptr error);
    void fail(const std::shared_ptr<Job>& job, std::exception_ptr error);

    platform::Scheduler& scheduler_;
    platform::Workers& workers_;
    Configuration configuration_;
    Observed<UpdateInstallState> state_{install_state::Idle{}};
    std::function<bool()> isBusy_ = [] { return false; };
    std::shared_ptr<Job> job_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::Logger log_;
};

}  // namespace vorlith
