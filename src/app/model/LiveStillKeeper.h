#pragma once

#include "core/live/LiveStill.h"
#include "core/models/AppPaths.h"
#include "platform/image/RgbaImage.h"
#include "platform/log/Logger.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"
#include "platform/values/Uuid.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace vorlith {

// Keeps the best still each scene renderer hands back as the item's "live-still.jpg": a
// still is written when it keeps more of the canvas's pixels than the one written before,
// or when the file on disk is broken. Remembers per item the measure written and the
// writes still under way. Main thread only.
class LiveStillKeeper {
public:
    struct Dependencies {
        platform::Scheduler& scheduler;
        // None: no still is written (a process that is not the application itself).
        platform::Workers* workers = nullptr;
        AppPaths paths;
        // Whether the item is still in the library; a still of a deleted item is dropped.
        std::function<bool(const Uuid&)> isInLibrary = {};
        platform::Logger log;
    };

    explicit LiveStillKeeper(Dependencies dependencies);
    LiveStillKeeper(const LiveStillKeeper&) = delete;
    LiveStillKeeper& operator=(const LiveStillKeeper&) = delete;

    // Writes `image`, made for a canvas of `canvas`, as the item's still when it is better
    // than the one kept, in the background.
    void keep(std::shared_ptr<const platform::RgbaImage> image, Size canvas, const Uuid& itemID);

    // The pixel measure of the still written per item; without an entry the next still is
    // written whatever its size.
    const std::map<Uuid, std::int64_t>& pixels() const { return pixels_; }
    // Whether a still of the item is being written into its folder now.
    bool isWriting(const Uuid& itemID) const;

    // The next still of the item (or of every item) is written whatever its size: the one
    // on disk was made for something that changed.
    void forget(const Uuid& itemID) { pixels_.erase(itemID); }
    void forgetAll() { pixels_.clear(); }

private:
    void reported(const Uuid& itemID, const std::filesystem::path& target, std::int64_t measure, bool written);

    platform::Scheduler& scheduler_;
    platform::Workers* workers_;
    AppPaths paths_;
    std::function<bool(const Uuid&)> isInLibrary_;
    platform::Logger log_;
    std::map<Uuid, std::int64_t> pixels_;
    // Still writes started and not yet reported, per item. While one is pending the file
    // may be half written, so it is never taken for a broken one.
    std::map<Uuid, int> writes_;
    // The writer with its serial queue, made with the first write.
    std::unique_ptr<LiveStill> writer_;
    // Reports of writes that end after the keeper is gone find nothing.
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
