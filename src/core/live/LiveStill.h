#pragma once

#include "platform/image/RgbaImage.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/SerialWorkers.h"
#include "platform/values/Geometry.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace vorlith {

// The still files of live scenes: how much of a still counts for its scene, whether a
// still file on disk is whole, and the writer that replaces one.
//
// `pixels` and `isWhole` are plain functions. An object is the writer: it owns the one
// serial queue its writes run on, so two writes of a still never overlap and the later
// one always lands last.
class LiveStill {
public:
    // The JPEG quality of a written still (0.9 of the best).
    static constexpr int jpegQuality = 90;

    // How many of a still's pixels (`size`, as the renderers report it) remain when it is
    // cut to the canvas's aspect ratio: a still of another shape than its scene counts for
    // less. Without a canvas of a positive, finite size, the still's whole area, truncated.
    // Never negative: a size that is not positive and finite has no pixels; an area beyond
    // the range of the result gives its largest value.
    static std::int64_t pixels(Size size, Size canvas);

    // Whether `path` holds a complete, readable JPEG of a positive size: it reads as a
    // JPEG header and ends in the end-of-image marker. Reads only the start of the file
    // and its last two bytes.
    static bool isWhole(const std::filesystem::path& path);

    // `scheduler` must outlive the writes this writer starts.
    LiveStill(platform::Workers& workers, platform::Scheduler& scheduler);

    // Writes `image` as a JPEG at `path`, on this writer's queue at utility priority, and
    // calls `done` on the main thread with whether it was written. The file is replaced
    // in one step, so a reader sees the old still or the whole new one. Leftover temporary
    // files of earlier writes of the same still are removed first. The folder must exist:
    // a write into a deleted item's folder fails instead of bringing the folder back.
    void write(std::shared_ptr<const platform::RgbaImage> image, std::filesystem::path path,
               std::function<void(bool written)> done);

private:
    platform::SerialWorkers queue_;
    platform::Scheduler& scheduler_;
};

}  // namespace vorlith
