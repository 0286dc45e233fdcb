#pragma once

#include "platform/gpu/vulkan/PipelineCacheFile.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlith::platform::gpu::vulkan {

// Keeps the pipeline cache file up to date: a while after pipelines were made (once none was
// made for `quiet`), on a thread of its own so that no frame waits for the write, and once
// more when the process ends: the application keeps its device for the whole run, so the
// device's end is no moment to count on. Writes go through `PipelineCacheFile` (atomic, in a
// private folder).
class PipelineCacheSaver {
public:
    // Reads the driver's cache as it is now; empty when there is nothing.
    using Read = std::function<std::vector<std::uint8_t>()>;

    PipelineCacheSaver(std::unique_ptr<PipelineCacheFile> file, Read read,
                       std::chrono::milliseconds quiet = std::chrono::seconds(2));
    // Writes what is pending.
    ~PipelineCacheSaver();
    PipelineCacheSaver(const PipelineCacheSaver&) = delete;
    PipelineCacheSaver& operator=(const PipelineCacheSaver&) = delete;

    const PipelineCacheFile& file() const { return *file_; }
    // From any thread, after a pipeline was made.
    void pipelineMade();
    // Writes now when a pipeline was made since the last write; false when the write failed.
    bool saveNow();

private:
    void run();
    bool saveLocked(std::unique_lock<std::mutex>& lock);
    static void saveAllAtExit();

    std::unique_ptr<PipelineCacheFile> file_;
    Read read_;
    std::chrono::milliseconds quiet_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;
    bool stopping_ = false;
    bool writing_ = false;
    std::chrono::steady_clock::time_point lastMade_{};
    std::thread thread_;
};

}  // namespace vorlith::platform::gpu::vulkan
