#pragma once

namespace vorlith {

// The encoder of lighter video copies; here only what a probe of a source tells.
struct VideoVariantEncoder {
    struct Source {
        long long width = 0;
        long long height = 0;
        double framesPerSecond = 0;
        double bitRate = 0;
        // False when no lighter copy is to be sought for this video.
        bool canCopy = false;
        double duration = 0;
        double audioBitRate = 0;

        friend bool operator==(const Source&, const Source&) = default;
    };
};

}  // namespace vorlith
