/*
 * Turns requests for lighter copies into background encodes, one at a time, and deletes copies by
 * date of last use. A request enters through copy(), waits in queue_, moves to running_ in
 * startNext(), is encoded by make() on a worker and returns through finished() on the scheduler,
 * which calls the waiting owners and starts the next job. Members are read and changed on the main
 * thread; a worker gets its own copies and a shared cancel flag. Runs and probes carry rising ids,
 * so the late answer of an abandoned run is ignored. requests_ and playing_ together decide which
 * files trim() must spare.
 */
#include "core/import/VideoVariantStore.h"

#include "platform/base/BuildInfo.h"
#include "platform/values/Uuid.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>
#include <system_error>

namespace vorlith {

namespace fs = std::filesystem;

namespace {

// Works on the text alone, so "a/./b/../c" becomes "a/c" without a look at the disk. failed_ and
// the in-use set in trim() match paths by this spelling.
fs::path standardized(const fs::path& path) { return path.lexically_normal(); }

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Gathered in full before it is returned, so callers can delete entries while they loop. A missing
// or unreadable folder gives an empty list, and an error midway ends it early.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) found.push_back(it->path());
    return found;
}

// "<w>x<h>@<f>.partial-XXXXXXXX.mov": each run writes its own, and none reads back as a copy.
fs::path partialFile(const fs::path& folder, const VideoVariant& variant) {
    std::string tag = Uuid::random().toString().substr(0, 8);
    for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return folder / (std::to_string(variant.width) + "x" + std::to_string(variant.height) + "@" +
                     std::to_string(variant.framesPerSecond) + ".partial-" + tag + ".mov");
}

// Decimal megabytes, rounded down: 15999999 bytes reads "15" and 999999 reads "0".
std::string megabytes(std::int64_t bytes) { return std::to_string(bytes / 1000000); }

}  // namespace

// The default capacity copies wallpapers_ rather than the parameter, which has been moved from by
// then. This relies on wallpapers_ being declared before capacity_.
VideoVariantStore::VideoVariantStore(fs::path wallpapers, Services services, Encode encode, Probe probe,
                                     Capacity capacity)
    : wallpapers_(std::move(wallpapers)),
      scheduler_(services.scheduler),
      probeWorkers_(services.probes),
      encodeWorkers_(services.encodes),
      encode_(encode ? std::move(encode) : Encode(&VideoVariantStore::defaultEncode)),
      probe_(probe ? std::move(probe) : Probe(&VideoVariantEncoder::probe)),
      capacity_(capacity ? std::move(capacity) : Capacity([folder = wallpapers_] { return defaultCapacity(folder); })),
      log_(buildinfo::bundleIdentifier, "Renderers") {}

VideoVariantStore::~VideoVariantStore() {
    // Quitting must not wait for a copy that may take minutes; the encode removes its file.
    if (running_) running_->cancelled->store(true);
}

std::int64_t VideoVariantStore::defaultCapacity(const fs::path& folder) {
    struct statvfs volume {};
    if (statvfs(folder.c_str(), &volume) != 0) return 0;
    const long double available = static_cast<long double>(volume.f_bavail) * volume.f_frsize;
    // With 5 GB available this gives 500 MB; from 20 GB upwards the cap of 2000000000 bytes
    // applies.
    return static_cast<std::int64_t>(std::min<long double>(available / 10, 2000000000.0L));
}

void VideoVariantStore::defaultEncode(const fs::path& source, const fs::path& destination, const VideoVariant& variant,
                                      const std::atomic<bool>& cancelled) {
    // Copies are made at low priority; the encoder's own threads inherit it from this one.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    // make() has probed the video too, but only to estimate the size. An Encode is not handed that
    // result, so the video is probed again here.
    const auto probed = VideoVariantEncoder::probe(source);
    VideoVariantEncoder::encode(source, destination, variant.width, variant.height, variant.framesPerSecond,
                                VideoVariantEncoder::bitRate(variant, probed), cancelled);
}

void VideoVariantStore::setCanWork(bool canWork) {
    if (canWork == canWork_) return;
    canWork_ = canWork;
    if (canWork)
        startNext();
    else
        stopRunning(true);
}

void VideoVariantStore::sweep() {
    for (const auto& folder : variantFolders())
        for (const auto& entry : entries(folder))
            if (!VideoVariant::fromFileName(entry.filename().string())) {
                std::error_code ignored;
                fs::remove_all(entry, ignored);
            }
    trim();
}

void VideoVariantStore::clearFailed() { failed_.clear(); }

// A known video is answered before this returns. Otherwise the callback joins the list of the
// probe under way, and only the caller that created the entry starts one.
void VideoVariantStore::source(const fs::path& video,
                               std::function<void(std::optional<VideoVariantEncoder::Source>)> done) {
    if (const auto known = sources_.find(video); known != sources_.end()) {
        done(known->second);
        return;
    }
    auto [entry, isNew] = probing_.try_emplace(video);
    entry->second.waiting.push_back(std::move(done));
    if (!isNew) return;
    const std::int64_t id = ++probes_;
    entry->second.id = id;
    // The worker uses its own copy of the probe and the scheduler, and leaves `this` alone. The
    // store is touched only in the posted answer, after the watch shows that it still exists.
    probeWorkers_.submit(platform::TaskPriority::userInitiated,
                         [this, video, id, probe = probe_, watch = lifetime_.watch(), &scheduler = scheduler_] {
                             auto result = probe(video);
                             scheduler.post([this, video, id, watch, result = std::move(result)] {
                                 if (watch.expired()) return;
                                 const auto probing = probing_.find(video);
                                 if (probing == probing_.end() || probing->second.id != id) return;
                                 // The list is taken out and the entry erased before the callbacks
                                 // run, because a callback may call source() for the same video
                                 // and would otherwise change the list being walked.
                                 auto waiting = std::move(probing->second.waiting);
                                 probing_.erase(probing);
                                 // A probe that failed is not kept, so the next caller tries again.
                                 if (result) sources_[video] = result;
                                 for (auto& answer : waiting) answer(result);
                             });
                         });
}

std::optional<fs::path> VideoVariantStore::copy(const fs::path& video, const std::optional<VideoVariant>& variant,
                                                Owner owner, std::function<void(const fs::path&)> ready) {
    const fs::path item = video.parent_path();
    const auto wantsNothing = [&] {
        requests_.erase(owner);
        dropUnwanted();
        return std::nullopt;
    };
    if (!variant) return wantsNothing();
    const fs::path copyFile = standardized(item / VideoVariant::folderName / variant->fileName());
    // Only videos directly in an item folder of the library get copies.
    if (standardized(item.parent_path()) != standardized(wallpapers_) || item.filename().empty() ||
        failed_.contains(copyFile))
        return wantsNothing();

    const Job job{video, copyFile, *variant};
    // Recorded before dropUnwanted(), so that a job this owner still wants is kept while the one
    // its previous request named can be dropped.
    requests_.insert_or_assign(owner, Request{job, std::move(ready)});
    dropUnwanted();
    // The request stays recorded although the file is already there: it is what keeps trim() from
    // deleting the copy.
    if (present(copyFile)) {
        touch(copyFile);
        return copyFile;
    }
    const bool known =
        (running_ && running_->job == job) || std::find(queue_.begin(), queue_.end(), job) != queue_.end();
    if (!known) queue_.push_back(job);
    startNext();
    return std::nullopt;
}

void VideoVariantStore::play(const std::optional<fs::path>& file, Owner owner) {
    if (file) {
        playing_.insert_or_assign(owner, *file);
        touch(*file);
    } else {
        playing_.erase(owner);
    }
    // A copy that failed while in use was spared by copyFailed(). It may be idle now, so it gets
    // another chance to be removed.
    if (!failed_.empty()) trim();
}

void VideoVariantStore::release(Owner owner) {
    requests_.erase(owner);
    playing_.erase(owner);
    dropUnwanted();
    if (!failed_.empty()) trim();
}

void VideoVariantStore::copyFailed(const fs::path& copy) {
    if (!failed_.insert(standardized(copy)).second) return;
    log_.error("A lighter copy failed to play; playing the original instead: {}", copy.string());
    trim();
}

void VideoVariantStore::startNext() {
    if (!canWork_ || running_ || queue_.empty()) return;
    Job job = queue_.front();
    queue_.pop_front();
    // The result of a stopped run can arrive after the next run has begun; finished() tells them
    // apart by this number.
    const std::int64_t id = ++runs_;
    const std::int64_t limit = capacity_();
    // Shared with the worker, which still reads the flag after stopRunning() or the destructor has
    // let go of running_.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    running_ = Running{job, cancelled, id};
    encodeWorkers_.submit(platform::TaskPriority::utility, [job, id, limit, cancelled, encode = encode_, probe = probe_,
                                                            watch = lifetime_.watch(), this, &scheduler = scheduler_] {
        bool wasCancelled = false;
        auto error = make(job, encode, probe, limit, *cancelled, wasCancelled);
        scheduler.post([this, watch, id, error = std::move(error), wasCancelled] {
            if (!watch.expired()) finished(id, error, wasCancelled);
        });
    });
}

void VideoVariantStore::stopRunning(bool requeue) {
    if (!running_) return;
    running_->cancelled->store(true);
    Job job = running_->job;
    // The place is freed without waiting for the worker, so another job can be submitted while the
    // old encode is still winding down. Its result then fails the id check in finished().
    running_.reset();
    if (requeue) queue_.push_front(std::move(job));
}

std::optional<std::string> VideoVariantStore::make(const Job& job, const Encode& encode, const Probe& probe,
                                                   std::int64_t limit, const std::atomic<bool>& cancelled,
                                                   bool& wasCancelled) {
    // Without probed properties there is no estimate, so the size check is skipped and the encode
    // goes ahead. An estimate equal to the limit passes.
    if (const auto source = probe(job.video)) {
        const std::int64_t estimate = VideoVariantEncoder::estimatedSize(job.variant, *source);
        if (estimate > limit)
            return "it would take about " + megabytes(estimate) + " MB, more than the " + megabytes(limit) +
                   " MB copies may take";
    }
    const fs::path folder = job.copy.parent_path();
    const fs::path partial = partialFile(folder, job.variant);
    try {
        if (!present(folder)) {
            // Only the variants folder itself: a vanished item folder is not brought back.
            std::error_code error;
            if (!fs::create_directory(folder, error) && error) throw std::system_error(error);
        }
        encode(job.video, partial, job.variant, cancelled);
        // The encode may return normally although the flag was set meanwhile. Its output is still
        // discarded, since the job has been dropped or put back in the queue.
        if (cancelled.load()) throw VideoVariantEncoder::Cancelled();
        std::error_code ignored;
        fs::remove(job.copy, ignored);
        fs::rename(partial, job.copy);
        return std::nullopt;
    } catch (const VideoVariantEncoder::Cancelled&) {
        wasCancelled = true;
        std::error_code ignored;
        fs::remove(partial, ignored);
        return "cancelled";
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return std::string(error.what());
    }
}

void VideoVariantStore::finished(std::int64_t id, const std::optional<std::string>& error, bool wasCancelled) {
    // stopRunning() leaves running_ empty or, once another job starts, holding a higher id, so the
    // result of an abandoned run ends here.
    if (!running_ || running_->id != id) return;
    const Job job = running_->job;
    // Cleared before the callbacks below: one that calls copy() can then start the next job
    // itself, and the startNext() at the end finds the place taken.
    running_.reset();
    if (wasCancelled) {
        // Nothing more: the job was stopped, not refused.
    } else if (error) {
        failed_.insert(job.copy);
        log_.error("Couldn't make a lighter copy of {} as {}; playing the original: {}", job.video.string(),
                   job.variant.fileName(), *error);
    } else {
        touch(job.copy);
        // The callbacks may ask again and change the requests, so they are gathered first.
        std::vector<std::function<void(const fs::path&)>> ready;
        for (const auto& [owner, request] : requests_)
            if (request.job == job && request.ready) ready.push_back(request.ready);
        for (auto& callback : ready) callback(job.copy);
        // Comes after the callbacks, so a copy they have just begun to play counts as in use.
        trim();
    }
    startNext();
}

void VideoVariantStore::dropUnwanted() {
    std::set<fs::path> wanted;
    for (const auto& [owner, request] : requests_) wanted.insert(request.job.copy);
    std::erase_if(queue_, [&](const Job& job) { return !wanted.contains(job.copy); });
    if (running_ && !wanted.contains(running_->job.copy)) {
        stopRunning(false);
        startNext();
    }
}

void VideoVariantStore::trim() {
    std::set<fs::path> inUse;
    for (const auto& [owner, request] : requests_) inUse.insert(request.job.copy);
    for (const auto& [owner, file] : playing_) inUse.insert(standardized(file));

    struct Record {
        fs::path file;
        std::int64_t size = 0;
        // When lstat() fails, the record keeps size 0 and the earliest possible time: it sorts
        // first, and removing it takes nothing off the total.
        timespec used{std::numeric_limits<time_t>::min(), 0};
    };
    std::vector<Record> records;
    std::int64_t total = 0;
    for (const auto& folder : variantFolders())
        for (const auto& entry : entries(folder)) {
            if (!VideoVariant::fromFileName(entry.filename().string())) continue;
            Record record{entry};
            struct stat status {};
            if (lstat(entry.c_str(), &status) == 0) {
                record.size = static_cast<std::int64_t>(status.st_blocks) * 512;
                record.used = status.st_mtim;
            }
            // Copies in use count as well, so they can push idle ones out although they are
            // themselves spared.
            total += record.size;
            records.push_back(std::move(record));
        }
    const std::int64_t limit = capacity_();
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
    });
    for (const auto& record : records) {
        const fs::path file = standardized(record.file);
        if (inUse.contains(file)) continue;
        std::error_code ignored;
        // Say five copies of 100 bytes, none in use, and a limit of 300: the two oldest go, taking
        // the total from 500 to 400 to 300, and the rest stay because 300 is not above the limit.
        if (limit < total) {
            fs::remove(record.file, ignored);
            total -= record.size;
        } else if (failed_.contains(file)) {
            // The total needs no update here: it is already within the limit, and a lower one
            // would change nothing for the records that follow.
            fs::remove(record.file, ignored);
        }
    }
}

void VideoVariantStore::touch(const fs::path& file) {
    // Now, as the date of last use.
    utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
}

// Looks only at the direct entries of wallpapers_, and reads the disk on each call, so folders
// made or removed since the last one are noticed.
std::vector<fs::path> VideoVariantStore::variantFolders() const {
    std::vector<fs::path> folders;
    for (const auto& item : entries(wallpapers_)) {
        const fs::path folder = item / VideoVariant::folderName;
        if (present(folder)) folders.push_back(folder);
    }
    return folders;
}

}  // namespace vorlith
