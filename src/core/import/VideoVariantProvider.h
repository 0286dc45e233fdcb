#pragma once

#include "core/import/VideoVariant.h"
#include "core/import/VideoVariantEncoder.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace vorlith {

// Where a video renderer gets lighter copies of its video. Owners are compared by identity
// and never held. Main thread only; callbacks come back on the main thread.
class VideoVariantProvider {
public:
    using Owner = const void*;

    virtual ~VideoVariantProvider() = default;

    // The probed properties of `video`, or nothing when it cannot be probed. One probe per
    // video; later callers share its answer.
    virtual void source(const std::filesystem::path& video,
                        std::function<void(std::optional<VideoVariantEncoder::Source>)> done) = 0;
    // Records what `owner` wants (nothing: no copy). Returns the copy when it is already on
    // disk; otherwise, when a copy is wanted and can be made, `ready` is called with it later.
    virtual std::optional<std::filesystem::path> copy(const std::filesystem::path& video,
                                                      const std::optional<VideoVariant>& variant, Owner owner,
                                                      std::function<void(const std::filesystem::path&)> ready) = 0;
    // What `owner` plays now: a copy, or nothing for the original.
    virtual void play(const std::optional<std::filesystem::path>& file, Owner owner) = 0;
    virtual void release(Owner owner) = 0;
    // A copy that could not be played; it is never offered again.
    virtual void copyFailed(const std::filesystem::path& copy) = 0;
};

}  // namespace vorlith
