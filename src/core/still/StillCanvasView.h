#pragma once

#include "core/still/StillTransform.h"
#include "platform/image/RgbaImage.h"

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace vorlith {

// A writable view of a premultiplied picture as the still renderer draws on it. Drawing
// coordinates put the origin at the bottom-left corner with y pointing up, so drawing
// position (x, y) lies in stored row height − 1 − y; `pixel` takes stored rows. A view may
// be narrowed to a band of stored rows, outside which drawing routines leave the picture
// alone, so the bands of one picture can be drawn side by side. The picture must outlive
// the view.
class StillCanvasView {
public:
    // The whole picture, which must be premultiplied.
    StillCanvasView(platform::RgbaImage& image)  // NOLINT: implicit by design, as std::span
        : data_(image.pixels().data()),
          width_(image.width()),
          height_(image.height()),
          bytesPerRow_(image.bytesPerRow()),
          endRow_(image.height()) {
        assert(image.alpha() == platform::RgbaImage::Alpha::premultiplied);
    }

    // The stored rows [first, end) of this view, clamped to it.
    StillCanvasView rows(std::int64_t first, std::int64_t end) const {
        StillCanvasView band = *this;
        band.firstRow_ = first < firstRow_ ? firstRow_ : first;
        band.endRow_ = end > endRow_ ? endRow_ : end;
        if (band.endRow_ < band.firstRow_) band.endRow_ = band.firstRow_;
        return band;
    }

    // The whole picture's size.
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    // The stored rows this view may change.
    std::int64_t firstRow() const { return firstRow_; }
    std::int64_t endRow() const { return endRow_; }

    std::uint8_t* pixel(std::int64_t x, std::int64_t storedRow) const {
        assert(storedRow >= firstRow_ && storedRow < endRow_ && x >= 0 && x <= width_);
        return data_ + static_cast<std::size_t>(storedRow) * bytesPerRow_ + static_cast<std::size_t>(x) * 4;
    }

    // Drawing coordinates to stored positions (columns right, rows down): y' = height − y.
    StillTransform drawingToStored() const { return {1, 0, 0, -1, 0, static_cast<double>(height_)}; }

private:
    std::uint8_t* data_;
    std::int64_t width_;
    std::int64_t height_;
    std::size_t bytesPerRow_;
    std::int64_t firstRow_ = 0;
    std::int64_t endRow_;
};

}  // namespace vorlith
