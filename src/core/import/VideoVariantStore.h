#pragma once

#include "core/import/VideoVariantEncoder.h"
#include "core/import/VideoVariantProvider.h"
#include "platform/log/Logger.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorlith {

// Makes, keeps and hands out the lighter copies of video wallpapers: files in each item's
// "variants" folder, made one at a time in the background while `canWork` allows, kept
// within a byte capacity by dropping the least recently used, never while someone wants or
// plays them. A copy is written under a partial name and renamed only when complete, so a
// killed encode leaves nothing that passes for a copy. Main thread only.
class VideoVariantStore final : public VideoVariantProvider {
public:
    // Writes one copy from a source to a destination; throws, `VideoVariantEncoder::Cancelled`
    // included once the flag is set. Runs off the main thread.
    using Encode = std::function<void(const std::filesystem::path& source, const std::filesystem::path& destination,
                                      const VideoVariant& variant, const std::atomic<bool>& cancelled)>;
    using Probe = std::function<std::optional<VideoVariantEncoder::Source>(const std::filesystem::path&)>;
    // How many bytes the copies may take in all; asked anew each time.
    using Capacity = std::function<std::int64_t()>;

    struct Services {
        platform::Scheduler& scheduler;
        // Where probes run.
        platform::Workers& probes;
        // Where encodes run; each may take minutes, so not a pool others wait on.
        platform::Workers& encodes;
    };

    // Empty callbacks take the defaults: the libav encoder and probe, and a tenth of the
    // free space of the folder's file system, at most 2 GB.
    VideoVariantStore(std::filesystem::path wallpapers, Services services, Encode encode = {}, Probe probe = {},
                      Capacity capacity = {});
    // Stops a running encode, whose partial file is then removed.
    ~VideoVariantStore() override;
    VideoVariantStore(const VideoVariantStore&) = delete;
    VideoVariantStore& operator=(const VideoVariantStore&) = delete;

    // A tenth of the available bytes of the file system holding `folder`, at most 2 GB; 0
    // when it cannot be read.
    static std::int64_t defaultCapacity(const std::filesystem::path& folder);
    // The default encode: probe for the bit rate, then encode at the variant's size and rate.
    static void defaultEncode(const std::filesystem::path& source, const std::filesystem::path& destination,
                              const VideoVariant& variant, const std::atomic<bool>& cancelled);

    bool canWork() const { return canWork_; }
    // False stops the running encode and puts its job back first in line; true starts the
    // next job. The same value does nothing.
    void setCanWork(bool canWork);
    // Removes everything in the variants folders that is not a copy (partial files of an
    // interrupted run), then trims to the capacity.
    void sweep();
    // Forgets the copies that failed, so they may be made and offered again.
    void clearFailed();

    void source(const std::filesystem::path& video,
                std::function<void(std::optional<VideoVariantEncoder::Source>)> done) override;
    std::optional<std::filesystem::path> copy(const std::filesystem::path& video,
                                              const std::optional<VideoVariant>& variant, Owner owner,
                                              std::function<void(const std::filesystem::path&)> ready) override;
    void play(const std::optional<std::filesystem::path>& file, Owner owner) override;
    void release(Owner owner) override;
    void copyFailed(const std::filesystem::path& copy) override;

    // Removes copies not in use, oldest first, until the rest fit the capacity, and every
    // copy not in use that failed.
    void trim();

private:
    struct Job {
        std::filesystem::path video;
        std::filesystem::path copy;
        VideoVariant variant;
        friend bool operator==(const Job&, const Job&) = default;
    };
    struct Request {
        Job job;
        std::function<void(const std::filesystem::path&)> ready;
    };
    struct Running {
        Job job;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::int64_t id = 0;
    };
    struct Probing {
        std::int64_t id = 0;
        std::vector<std::function<void(std::optional<VideoVariantEncoder::Source>)>> waiting;
    };

    void startNext();
    void stopRunning(bool requeue);
    // Off the main thread: the copy made, or the error that stopped it.
    static std::optional<std::string> make(const Job& job, const Encode& encode, const Probe& probe, std::int64_t limit,
                                           const std::atomic<bool>& cancelled, bool& wasCancelled);
    void finished(std::int64_t id, const std::optional<std::string>& error, bool wasCancelled);
    void dropUnwanted();
    static void touch(const std::filesystem::path& file);
    std::vector<std::filesystem::path> variantFolders() const;

    std::filesystem::path wallpapers_;
    platform::Scheduler& scheduler_;
    platform::Workers& probeWorkers_;
    platform::Workers& encodeWorkers_;
    Encode encode_;
    Probe probe_;
    Capacity capacity_;
    bool canWork_ = true;
    std::map<Owner, Request> requests_;
    std::map<Owner, std::filesystem::path> playing_;
    std::deque<Job> queue_;
    std::optional<Running> running_;
    std::int64_t runs_ = 0;
    std::set<std::filesystem::path> failed_;
    std::map<std::filesystem::path, std::optional<VideoVariantEncoder::Source>> sources_;
    std::map<std::filesystem::path, Probing> probing_;
    std::int64_t probes_ = 0;
    platform::Logger log_;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
