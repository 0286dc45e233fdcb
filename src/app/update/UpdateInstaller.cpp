/*
 * Downloads an offered release, verifies it, places a checked copy beside the running bundle, and
 * then launches the hand-off that replaces the bundle and quits. install creates a Job on the main
 * thread and gives the long part to a worker, which reports progress and steps by posting to the
 * scheduler. finishPrepared takes the outcome back on the main thread and either launches or calls
 * fail, which removes the job's files and sets the final state. Failures travel as exceptions,
 * with InstallFailure carrying the text for the user. Posted work first checks that the installer
 * is alive and that its job is still the current one.
 */
#include "app/update/UpdateInstaller.h"

#include "core/update/AppVersion.h"
#include "core/update/BundleSeal.h"
#include "core/update/UpdateManifest.h"
#include "core/update/UpdateSignature.h"
#include "platform/archive/ArchiveError.h"
#include "platform/archive/ZipExtractor.h"
#include "platform/base/BuildInfo.h"
#include "platform/i18n/Localization.h"
#include "platform/net/HttpsDownload.h"
#include "platform/plist/PropertyList.h"
#include "platform/process/CancellationError.h"
#include "platform/values/Uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vorlith {

namespace fs = std::filesystem;

namespace {

// A step that failed with a text for the user: the string-table key and its values, looked
// up on the main thread when the failure is shown.
class InstallFailure : public Error {
public:
    // Without a detail the key itself becomes what(), and detail() relies on this: it returns an
    // empty string when what() equals the key.
    InstallFailure(std::string key, std::vector<TrArgument> arguments = {}, std::string detail = {})
        : Error(detail.empty() ? key : detail), key_(std::move(key)), arguments_(std::move(arguments)) {}
    std::string message() const { return tr(key_, arguments_); }
    // What the log adds to the message: the refused entry, the size found and so on.
    std::string detail() const { return what() == key_ ? std::string() : std::string(what()); }

private:
    std::string key_;
    std::vector<TrArgument> arguments_;
};

constexpr const char* kNoAutomaticUpdate = "此版本不支持自动更新";
constexpr const char* kWrongSize = "下载的文件大小不对，请重试";
constexpr const char* kNotVorlith = "更新包里没有 Vorlith";
constexpr const char* kNotNewer = "更新包的版本不比当前版本新";
constexpr const char* kSealInvalid = "更新包的代码签名无效";
// One MiB, 1048576 bytes; a larger Info.plist is refused before memory is set aside for it.
constexpr std::uint64_t kMaxInfoBytes = 1024 * 1024;

// The size is compared with the limit before the buffer is allocated. A file that shrinks in
// between gives a short read and is refused; an empty file gives an empty vector.
std::vector<std::uint8_t> readWholeFile(const fs::path& path, std::uint64_t limit) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw Error("\"" + path.string() + "\" cannot be read");
    std::vector<std::uint8_t> bytes;
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size > limit) throw Error("\"" + path.string() + "\" is larger than expected");
    bytes.resize(static_cast<std::size_t>(size));
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::uint64_t>(stream.gcount()) != size) throw Error("\"" + path.string() + "\" cannot be read");
    return bytes;
}

// The Info.plist checks: the same identifier, a newer version, a system we meet.
void checkInfo(const fs::path& bundle, const std::string& bundleIdentifier, const std::string& currentVersion) {
    // Declared outside the try block because the dictionary and string pointers taken below point
    // into it.
    std::optional<platform::PropertyListValue> info;
    try {
        info = platform::readPropertyList(readWholeFile(bundle / "Contents/Info.plist", kMaxInfoBytes));
    } catch (const Error& error) {
        // An Error from reading or parsing becomes one text for the user, with the real cause kept
        // as the detail for the log.
        throw InstallFailure(kNotVorlith, {}, error.what());
    }
    const auto* dictionary = info->dictionary();
    if (!dictionary) throw InstallFailure(kNotVorlith, {}, "Info.plist is not a dictionary");
    // Returns a pointer into the dictionary, or null when the key is absent, so callers must test
    // it before use.
    auto stringOf = [&](const char* key) -> const std::string* {
        auto found = dictionary->find(key);
        return found == dictionary->end() ? nullptr : found->second.string();
    };
    const std::string* identifier = stringOf("CFBundleIdentifier");
    if (!identifier || *identifier != bundleIdentifier)
        throw InstallFailure(kNotVorlith, {}, "the bundle identifier is not " + bundleIdentifier);
    const std::string* version = stringOf("CFBundleShortVersionString");
    // The version comes from the bundle itself, not from the manifest. It must be strictly
    // greater: with 2.0 running, 2.0 is refused and 2.1 passes. A version that cannot be parsed,
    // on either side, is refused as well.
    const auto newVersion = version ? AppVersion::parse(*version) : std::nullopt;
    const auto runningVersion = AppVersion::parse(currentVersion);
    if (!newVersion || !runningVersion || !(*newVersion > *runningVersion))
        throw InstallFailure(kNotNewer, {}, "version " + (version ? *version : "(none)") + " is not newer");
    // A bundle that states no minimum system passes this check.
    if (const std::string* minimum = stringOf("LSMinimumSystemVersion");
        minimum && !UpdateManifest::runningSystemMeets(*minimum))
        throw InstallFailure("新版本需要系统版本 %@ 或更高", {*minimum});
}

// Copies a checked bundle entry by entry: folders, regular files with their installed
// permission bits, links as links. Nothing else is in a bundle whose seal checked.
void copyBundle(const fs::path& from, const fs::path& to) {
    // mkdir fails if the target already exists, so a copy never mixes with older content.
    if (::mkdir(to.c_str(), 0700) != 0) throw Error("\"" + to.string() + "\": " + std::strerror(errno));
    // The list starts with the top folder because the iterator below yields what is inside `from`,
    // not `from` itself.
    std::vector<std::pair<fs::path, fs::perms>> folders{{to, fs::perms(BundleSeal::installedMode('d', true))}};
    // By default this iterator does not enter folders reached through symbolic links, so a linked
    // folder is copied as a link and not as a second tree.
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        // For an entry from/Contents/Info.plist the relative part is Contents/Info.plist, which is
        // then placed under `to`.
        const fs::path target = to / it->path().lexically_relative(from);
        // Describes the link itself rather than its target; with status() a link would be taken
        // for the file or folder it points to.
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            fs::create_symlink(fs::read_symlink(it->path()), target);
        } else if (fs::is_directory(status)) {
            fs::create_directory(target);
            // Full owner access for now, whatever the umask left, so that the entries inside can
            // be created.
            fs::permissions(target, fs::perms::owner_all);
            // Parents enter this list before their children, so the reverse walk below finishes
            // the deeper folders while those above them can still be passed through.
            folders.emplace_back(target, fs::perms(BundleSeal::installedMode('d', true)));
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(it->path(), target);
            // Of the source's permission bits only the owner's execute bit counts; the rest come
            // from installedMode.
            const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            fs::permissions(target, fs::perms(BundleSeal::installedMode('f', executable)));
        } else {
            throw Error("\"" + it->path().string() + "\" cannot be copied");
        }
    }
    // Folders get their own bits last, so a read-only one does not stop its filling.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        fs::permissions(folder->first, folder->second);
}

// InstallFailure is caught first because its message() is the translated text, whereas its what()
// holds the log detail or the bare key.
std::string failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const InstallFailure& failure) {
        return failure.message();
    } catch (const std::exception& other) {
        return other.what();
    }
}

}  // namespace

// What one installation attempt shares between threads. Closures hold it by shared pointer, so it
// can outlive the installer. The release and the paths are set before the worker starts and only
// read afterwards; the two atomics are what both sides may touch while it runs.
struct UpdateInstaller::Job {
    UpdateRelease release;
    fs::path temporary;
    // Empty when no bundle is configured; fail tests for that before removing it.
    fs::path staged;
    std::atomic<bool> cancelled = false;
    // Starts at -1, a value no progress can have, so that the first report, even 0, is posted.
    std::atomic<int> postedPerMille = -1;
};

UpdateInstaller::UpdateInstaller(platform::Scheduler& scheduler, platform::Workers& workers,
                                 Configuration configuration)
    : scheduler_(scheduler),
      workers_(workers),
      configuration_(std::move(configuration)),
      log_(buildinfo::bundleIdentifier, "Update") {}

UpdateInstaller::~UpdateInstaller() {
    *alive_ = false;
    // A worker may still be busy. It uses its own copy of the configuration and shares the Job, so
    // raising the flag is enough to ask it to stop.
    if (job_) job_->cancelled = true;
}

UpdateInstaller::Download UpdateInstaller::httpsDownload(UpdateHosts hosts, std::string certificateAuthorities) {
    // The returned function owns the hosts and the authorities, so it does not depend on the
    // caller's variables.
    return [hosts = std::move(hosts), certificateAuthorities = std::move(certificateAuthorities)](
               const std::string& url, const fs::path& destination, std::int64_t maximumBytes, const Progress& progress,
               const std::atomic<bool>& cancelled) {
        platform::DownloadLimits limits;
        limits.acceptsHost = [&hosts](std::string_view host) {
            return UpdateManifest::isAllowedURL("https://" + std::string(host) + "/", hosts);
        };
        limits.maximumBytes = static_cast<std::size_t>(maximumBytes);
        // A whole archive on a slow line; the cap and the cancel button bound it otherwise.
        limits.timeout = std::chrono::minutes(30);
        limits.maximumRedirects = 5;
        limits.certificateAuthorities = certificateAuthorities;
        limits.progress = [&progress](std::uint64_t received) { progress(static_cast<std::int64_t>(received)); };
        // The download watches the caller's flag through this pointer, so the flag has to outlive
        // the call; in install it lives in the shared Job.
        limits.cancelled = &cancelled;
        platform::httpsDownloadToFile(url, limits, destination);
    };
}

std::optional<fs::path> UpdateInstaller::runningBundle() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    // Three steps up from /opt/Vorlith.app/Contents/MacOS/Vorlith give /opt/Vorlith.app. The next
    // test confirms both the .app ending and the exact path inside, so a binary started from
    // another layout yields no bundle. Linux adds " (deleted)" to this link once the file is gone,
    // which fails the test as well.
    const fs::path bundle = executable.parent_path().parent_path().parent_path();
    if (bundle.extension() != ".app" || executable.lexically_relative(bundle) != "Contents/MacOS/Vorlith")
        return std::nullopt;
    return bundle;
}

fs::path UpdateInstaller::defaultLogPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative or empty value is passed over and the path under HOME is used; without HOME that
    // becomes /.local/state/Vorlith/update.log.
    if (state && state[0] == '/') return fs::path(state) / "Vorlith/update.log";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".local/state/Vorlith/update.log";
}

bool UpdateInstaller::canInstallInPlace() const {
    if (!configuration_.bundle) return false;
    const fs::path& bundle = *configuration_.bundle;
    struct statvfs volume {};
    if (::statvfs(bundle.c_str(), &volume) != 0 || (volume.f_flag & ST_RDONLY)) return false;
    // The parent folder must be writable too, because the staged copy is created there, beside the
    // bundle.
    return ::access(bundle.c_str(), W_OK) == 0 && ::access(bundle.parent_path().c_str(), W_OK) == 0;
}

void UpdateInstaller::cancel() {
    // Only raises the flag. The state returns to Idle later, when the worker or finishPrepared
    // notices it and fail runs.
    if (job_) job_->cancelled = true;
}

void UpdateInstaller::install(const UpdateRelease& release) {
    // Calls during a running attempt are ignored, so there is one active job at a time; a failed
    // attempt may be started again.
    if (!std::holds_alternative<install_state::Idle>(*state_) &&
        !std::holds_alternative<install_state::Failed>(*state_))
        return;
    auto job = std::make_shared<Job>();
    job->release = release;
    job->temporary = configuration_.temporaryDirectory / ("Vorlith-update-" + Uuid::random().toString());
    // Beside the bundle rather than in the temporary folder, so that moving it into place stays
    // within one folder. The prefix and the .app ending must match the cleanup of leftovers below.
    if (configuration_.bundle)
        job->staged = configuration_.bundle->parent_path() / (".Vorlith-update-" + Uuid::random().toString() + ".app");
    // From here on, posts that still arrive from an earlier job see a different job_ and drop out.
    job_ = job;
    state_.set(install_state::Downloading{0});

    if (!configuration_.publicKey || configuration_.publicKey->empty() || !configuration_.bundle) {
        // Goes through fail like later errors, so it is logged and shown the same way. Nothing
        // exists on disk yet, and removing a missing folder is no error.
        fail(job, std::make_exception_ptr(InstallFailure(kNoAutomaticUpdate)));
        return;
    }

    // Both run on the worker: they reach the installer only on the main thread, once it is
    // known to be alive.
    auto progress = [this, &scheduler = scheduler_, alive = std::weak_ptr<bool>(alive_), job](std::int64_t received) {
        const std::int64_t size = job->release.archive.size;
        // Thousandths of the promised size: 2500000 of 10000000 bytes give 250. A size of zero or
        // less counts as 0.
        const int perMille = size > 0 ? static_cast<int>(std::min<std::int64_t>(1000, received * 1000 / size)) : 0;
        // Posts only when the thousandth changes, so a steadily growing download posts at most
        // 1001 times however many chunks arrive.
        if (job->postedPerMille.exchange(perMille) == perMille) return;
        scheduler.post([this, alive, job, received, size] {
            // The order matters: job_ belongs to the installer and may be read only after the lock
            // has shown that it still exists.
            if (!alive.lock() || job_ != job) return;
            const auto* downloading = std::get_if<install_state::Downloading>(&*state_);
            // A report that arrives after the state has moved on must not bring Downloading back.
            if (!downloading) return;
            const double fraction = std::min(1.0, static_cast<double>(received) / static_cast<double>(size));
            // The maximum keeps the shown fraction from going backwards.
            state_.set(install_state::Downloading{std::max(downloading->fraction, fraction)});
        });
    };
    auto post = [this, &scheduler = scheduler_, alive = std::weak_ptr<bool>(alive_), job](UpdateInstallState next) {
        scheduler.post([this, alive, job, next] {
            if (alive.lock() && job_ == job) state_.set(next);
        });
    };
    // Everything up to the staged copy runs on a worker; the hand-off comes back here.
    auto prepare = [configuration = configuration_, job, progress, post] {
        const UpdateRelease& offered = job->release;
        // Owner-only, and made here rather than found: nobody else can have placed files in it.
        if (::mkdir(job->temporary.c_str(), 0700) != 0)
            throw Error("\"" + job->temporary.string() + "\": " + std::strerror(errno));
        const fs::path archive = job->temporary / "Vorlith.zip";
        try {
            // The size promised by the manifest is also the download's upper limit.
            configuration.download(offered.archive.url, archive, offered.archive.size, progress, job->cancelled);
        } catch (const platform::CancellationError&) {
            throw;
        } catch (const platform::DownloadError& error) {
            // A cancelled transfer can surface as an ordinary download error, so the flag is asked
            // first; otherwise the user's own cancel would be shown as a failure.
            if (job->cancelled) throw platform::CancellationError();
            switch (error.reason()) {
                case platform::DownloadError::Reason::tooLarge: throw InstallFailure(kWrongSize, {}, error.what());
                case platform::DownloadError::Reason::status:
                    throw InstallFailure("下载失败（HTTP %lld）", {static_cast<long long>(error.status())});
                default: throw InstallFailure("下载失败：%@", {std::string(error.what())});
            }
        }
        if (job->cancelled) throw platform::CancellationError();
        post(install_state::Verifying{});

        std::error_code sizeError;
        const auto size = fs::file_size(archive, sizeError);
        // The limit above deals with a file that is too long, this test with one that is too
        // short. When file_size fails, `size` is the largest value of its type, and that is the
        // number the detail then shows.
        if (sizeError || size != static_cast<std::uint64_t>(offered.archive.size))
            throw InstallFailure(kWrongSize, {}, "the archive has " + std::to_string(size) + " bytes");
        // Checked over the archive's raw bytes before unpacking, so the extractor does not see
        // content whose signature failed. install has already refused a missing key, which is why
        // it can be dereferenced here.
        if (!UpdateSignature::isValid(readWholeFile(archive, size), offered.archive.signature,
                                      *configuration.publicKey))
            throw InstallFailure("更新包没有通过签名校验");

        const fs::path extracted = job->temporary / "extracted";
        fs::create_directory(extracted);
        fs::permissions(extracted, fs::perms::owner_all);
        try {
            platform::ZipExtractor::extract(archive, extracted, {}, &job->cancelled);
        } catch (const platform::ArchiveError& error) {
            throw InstallFailure("无法解压更新包", {}, error.what());
        }
        // Names starting with a dot are not counted: Vorlith.app beside a hidden entry passes,
        // Vorlith.app beside readme.txt is refused.
        std::vector<std::string> visible;
        for (const auto& entry : fs::directory_iterator(extracted))
            if (!entry.path().filename().string().starts_with(".")) visible.push_back(entry.path().filename());
        // The test below looks at the entry itself, so a symbolic link named Vorlith.app does not
        // count as a folder.
        const fs::path bundle = extracted / "Vorlith.app";
        if (visible.size() != 1 || visible.front() != "Vorlith.app" || !fs::is_directory(fs::symlink_status(bundle)))
            throw InstallFailure(kNotVorlith, {}, "the archive does not hold exactly one Vorlith.app");
        checkInfo(bundle, configuration.bundleIdentifier, configuration.currentVersion);
        try {
            BundleSeal::check(bundle, *configuration.publicKey);
        } catch (const BundleSealError& error) {
            throw InstallFailure(kSealInvalid, {}, error.what());
        }
        post(install_state::Installing{});
        // Leftovers of earlier runs go before this run stages its own copy.
        std::error_code listError;
        // A folder that cannot be opened gives an empty walk, and a failed removal is ignored:
        // leftovers must not stop an update. The running Vorlith.app has no leading dot, so
        // neither prefix matches it.
        for (const auto& entry : fs::directory_iterator(configuration.bundle->parent_path(), listError)) {
            const std::string name = entry.path().filename();
            if (name.ends_with(".app") && (name.starts_with(".Vorlith-update-") || name.starts_with(".Vorlith-old-"))) {
                std::error_code ignored;
                fs::remove_all(entry.path(), ignored);
            }
        }
        try {
            // A copy that breaks off halfway leaves a partial folder, which fail removes.
            copyBundle(bundle, job->staged);
        } catch (const std::exception& error) {
            throw InstallFailure("无法把新版本复制到 Vorlith 所在的文件夹", {}, error.what());
        }
        // What the replace script moves into place is the copy: check it, not only its source.
        try {
            BundleSeal::check(job->staged, *configuration.publicKey);
        } catch (const BundleSealError& error) {
            throw InstallFailure(kSealInvalid, {}, error.what());
        }
    };
    // prepare runs on a worker and the second function on the scheduler. An exception thrown in
    // prepare arrives there as result.error(), which is null after success.
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::userInitiated, std::move(prepare),
        [this, alive = std::weak_ptr<bool>(alive_), job](platform::BackgroundResult<void>& result) {
            if (!alive.lock()) return;
            finishPrepared(job, result.error());
        });
}

void UpdateInstaller::finishPrepared(const std::shared_ptr<Job>& job, std::exception_ptr error) {
    if (job_ != job) return;
    // Catches a cancel that came after the worker last looked at the flag.
    if (!error && job->cancelled) error = std::make_exception_ptr(platform::CancellationError());
    // Asked this late because an import may have begun during the download; quitting now would
    // interrupt it.
    if (!error && isBusy_()) error = std::make_exception_ptr(InstallFailure("正在导入壁纸，导入完成后再更新"));
    if (!error) {
        // From a successful launch on, the staged copy and the temporary folder belong to the
        // hand-off, so the success path removes neither.
        const UpdateHandoff handoff{configuration_.processID, *configuration_.bundle, job->staged, job->temporary,
                                    configuration_.log};
        try {
            configuration_.launch(handoff);
        } catch (const std::exception& launchError) {
            error = std::make_exception_ptr(InstallFailure("无法启动安装：%@", {std::string(launchError.what())}));
        }
    }
    if (error) {
        fail(job, error);
        return;
    }
    log_.info("Installing {}; quitting", job->release.version);
    // Comes last, once the launch has succeeded. The job's state is not reset here, so a further
    // install call is still ignored until the program quits.
    configuration_.terminate();
}

void UpdateInstaller::fail(const std::shared_ptr<Job>& job, std::exception_ptr error) {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing, so the state below is still
    // set.
    fs::remove_all(job->temporary, ignored);
    if (!job->staged.empty()) fs::remove_all(job->staged, ignored);
    // The flag decides even when another error came first: that error is logged, but the user sees
    // Idle and not a failure they had already cancelled.
    bool cancelled = job->cancelled.load();
    try {
        // Rethrown to sort it by type; a cancellation is not logged as an error.
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        cancelled = true;
    } catch (const InstallFailure& failure) {
        if (failure.detail().empty())
            log_.error("Update failed: {}", failure.message());
        else
            log_.error("Update failed: {} ({})", failure.message(), failure.detail());
    } catch (const std::exception& other) {
        log_.error("Update failed: {}", other.what());
    }
    // Both branches are converted to the state type because Idle and Failed have no common type of
    // their own.
    state_.set(cancelled ? UpdateInstallState(install_state::Idle{})
                         : UpdateInstallState(install_state::Failed{failureText(error)}));
}

}  // namespace vorlith
