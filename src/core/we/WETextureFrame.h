#pragma once

#include <cstdint>

namespace vorlith {

// One frame of a sprite sheet as the scene engine keeps it (`WETextureFile::Frame`). It
// lives apart so the section readers of `WETexture` can return it without depending on
// `WETextureFile`.
struct WETextureFrame {
    std::int64_t image = 0;  // index into the texture's images
    double duration = 0;     // seconds; finite and never negative
    double x = 0;
    double y = 0;
    double width = 0;    // may be negative
    double widthY = 0;   // vertical part of the horizontal edge; 0 unless rotated
    double heightX = 0;  // horizontal part of the vertical edge; 0 unless rotated
    double height = 0;   // may be negative
    friend bool operator==(const WETextureFrame&, const WETextureFrame&) = default;
};

}  // namespace vorlith
