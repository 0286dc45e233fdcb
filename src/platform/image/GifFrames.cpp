/*
 * Turns a GIF held in memory into complete, composited frames. The constructor makes one pass that
 * records delays and disposals and skips the pixels; decoding then uses a second reader that draws
 * image after image onto one canvas. Since a frame builds on those before it, decodeFrame runs
 * forward from the last one drawn and replays from the start for an earlier index. reader_,
 * canvas_, saved_ and nextIndex_ together describe one position in the file and have to change
 * together.
 */
#include "platform/image/GifFrames.h"

#include "platform/image/ImageError.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace vorlith::platform {
namespace {

// A read position over bytes owned elsewhere. `at` never passes `size`, which keeps the
// subtraction in readFromMemory from wrapping.
struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

// The input callback giflib calls. Near the end it returns fewer bytes than asked for, which
// giflib treats as a failed read. A negative count becomes 0 before the cast, since -1 would turn
// into a huge size_t.
int readFromMemory(GifFileType* gif, GifByteType* target, int count) {
    auto* source = static_cast<Source*>(gif->UserData);
    const std::size_t taken = std::min(source->size - source->at, static_cast<std::size_t>(std::max(count, 0)));
    std::memcpy(target, source->data + source->at, taken);
    source->at += taken;
    return static_cast<int>(taken);
}

// What a graphic control extension says about the image after it. The defaults hold for an image
// without one; its delay stays empty, which differs from a stored delay of 0.
struct Control {
    int disposal = DISPOSAL_UNSPECIFIED;
    int transparent = NO_TRANSPARENT_COLOR;
    std::optional<double> delay;
};

}  // namespace

// One pass over the file: giflib reads forward only.
struct GifFrames::Reader {
    Source source;
    GifFileType* gif = nullptr;
    Control pending;

    explicit Reader(const std::vector<std::uint8_t>& bytes) : source{bytes.data(), bytes.size()} {
        int error = 0;
        // giflib calls readFromMemory during this call to read the header, so `source` must
        // already be filled in. A null `gif` means the header was refused.
        gif = DGifOpen(&source, readFromMemory, &error);
    }
    ~Reader() {
        if (gif) {
            int error = 0;
            DGifCloseFile(gif, &error);
        }
    }
    // giflib keeps the address of `source`, and the destructor closes `gif`. A copy would read
    // through the other object's source and close the same handle twice.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Moves to the next image descriptor, reading the extensions before it. False at the
    // end of the file or on broken data.
    bool nextImage(Control& control) {
        // Cleared for each image, so a control block never carries over to a later one.
        control = {};
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
            if (type == TERMINATE_RECORD_TYPE) return false;
            if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) != GIF_ERROR;
            if (type != EXTENSION_RECORD_TYPE) return false;
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
            // The first byte of a block is its length and the content follows it. A length other
            // than 4 that gets past this test is refused by DGifExtensionToGCB, and the values
            // stay as they were.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock gcb{};
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
                    control.disposal = gcb.DisposalMode;
                    control.transparent = gcb.TransparentColor;
                    // Stored in hundredths of a second: 10 becomes 0.1.
                    control.delay = gcb.DelayTime / 100.0;
                }
            }
            // The rest of the extension has to be read before the next record can be. giflib sets
            // `block` to null at the terminator.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
            }
        }
    }

    // Walks the compressed blocks of the current image without decompressing them. Call it right
    // after nextImage returns true; otherwise the reader isn't at image data.
    bool skipImage() {
        int size = 0;
        GifByteType* code = nullptr;
        if (DGifGetCode(gif, &size, &code) == GIF_ERROR) return false;
        while (code) {
            if (DGifGetCodeNext(gif, &code) == GIF_ERROR) return false;
        }
        return true;
    }
};

GifFrames::GifFrames(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    Reader reader(bytes_);
    if (!reader.gif) throw ImageError("GIF header can't be read");
    width_ = reader.gif->SWidth;
    height_ = reader.gif->SHeight;
    if (width_ <= 0 || height_ <= 0) throw ImageError("GIF canvas is empty");
    if (!RgbaImage::storageSize(width_, height_)) throw ImageError("GIF canvas is too large");
    Control control;
    // Both vectors grow together, so frame i has its entry at index i in each. Broken data after
    // the first frame ends the count but keeps the frames found so far, including the one whose
    // data could not be skipped.
    while (reader.nextImage(control)) {
        FrameProperties properties;
        // giflib keeps only centiseconds, so both delays are the stored value.
        if (control.delay) properties.gif = FrameProperties::Delays{control.delay, control.delay};
        properties_.push_back(properties);
        disposals_.push_back(control.disposal);
        if (!reader.skipImage()) break;
    }
    if (properties_.empty()) throw ImageError("GIF has no frame");
}

GifFrames::~GifFrames() = default;

bool GifFrames::restart() {
    reader_ = std::make_unique<Reader>(bytes_);
    // decodeNext writes only opaque or all-zero pixels, for which premultiplied and straight alpha
    // are the same bytes.
    canvas_ = RgbaImage::create(width_, height_, RgbaImage::Alpha::premultiplied);
    saved_.reset();
    nextIndex_ = 0;
    return reader_->gif && canvas_;
}

// Draws image `nextIndex_` onto the canvas and steps on; restart must have succeeded before. After
// a false return the canvas may be half drawn and the reader mid-image, so the caller has to drop
// the reader.
bool GifFrames::decodeNext() {
    // The previous frame's disposal applies before this frame is drawn.
    if (nextIndex_ > 0) {
        const int disposal = disposals_[nextIndex_ - 1];
        // giflib's `Image` still describes the previous frame here. The nextImage call below
        // overwrites it, so the disposal has to come first.
        const auto& previous = reader_->gif->Image;
        if (disposal == DISPOSE_BACKGROUND) {
            // The rectangle is clamped to the canvas: left 90 and width 20 on a canvas 100 wide
            // clear columns 90 to 99. Clearing makes them transparent and ignores the GIF's
            // background colour.
            const std::int64_t left = std::clamp<std::int64_t>(previous.Left, 0, width_);
            const std::int64_t right =
                std::clamp<std::int64_t>(std::int64_t{previous.Left} + previous.Width, 0, width_);
            const std::int64_t top = std::clamp<std::int64_t>(previous.Top, 0, height_);
            const std::int64_t bottom =
                std::clamp<std::int64_t>(std::int64_t{previous.Top} + previous.Height, 0, height_);
            for (std::int64_t y = top; y < bottom; ++y)
                std::memset(canvas_->row(y).data() + left * 4, 0, static_cast<std::size_t>(right - left) * 4);
        } else if (disposal == DISPOSE_PREVIOUS && saved_) {
            *canvas_ = *saved_;
        }
    }
    Control control;
    if (!reader_->nextImage(control)) return false;
    // Taken after the previous disposal and before any drawing, so it is exactly the canvas the
    // next call has to bring back.
    if (disposals_[nextIndex_] == DISPOSE_PREVIOUS) saved_ = canvas_;
    const GifImageDesc& frame = reader_->gif->Image;
    // A frame's own colour table replaces the shared one entirely.
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : reader_->gif->SColorMap;
    if (!colours || frame.Width <= 0 || frame.Height <= 0) return false;
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    // Interlaced frames store rows 0, 8, 16…, then 4, 12…, then 2, 6…, then 1, 3….
    const int starts[] = {0, 4, 2, 1};
    const int steps[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    // An interlaced frame 10 rows high arrives as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9;
    // otherwise a single pass takes the rows in order.
    for (int pass = 0; pass < passes; ++pass) {
        const int start = frame.Interlace ? starts[pass] : 0;
        const int step = frame.Interlace ? steps[pass] : 1;
        for (int row = start; row < frame.Height; row += step) {
            // Lines come in stored order, so one that falls outside the canvas must still be read
            // before it is skipped.
            if (DGifGetLine(reader_->gif, line.data(), frame.Width) == GIF_ERROR) return false;
            const std::int64_t y = std::int64_t{frame.Top} + row;
            if (y < 0 || y >= height_) continue;
            auto target = canvas_->row(y);
            for (int column = 0; column < frame.Width; ++column) {
                const std::int64_t x = std::int64_t{frame.Left} + column;
                if (x < 0 || x >= width_) continue;
                const int index = line[static_cast<std::size_t>(column)];
                // A transparent pixel leaves the earlier picture showing. An index beyond the
                // colour table is treated the same way, which keeps the lookup below in range.
                if (index == control.transparent || index >= colours->ColorCount) continue;
                const GifColorType& colour = colours->Colors[index];
                auto* pixel = target.data() + x * 4;
                pixel[0] = colour.Red, pixel[1] = colour.Green, pixel[2] = colour.Blue, pixel[3] = 255;
            }
        }
    }
    ++nextIndex_;
    return true;
}

// After frame 4, `nextIndex_` is 5: asking for 6 draws 5 and 6, while asking for 4 again replays
// from 0. Reading in ascending order therefore draws each image once.
std::optional<RgbaImage> GifFrames::decodeFrame(std::size_t index) {
    if (index >= frameCount()) return std::nullopt;
    if (!reader_ || index < nextIndex_) {
        if (!restart()) return std::nullopt;
    }
    while (nextIndex_ <= index) {
        if (!decodeNext()) {
            // The reader is somewhere inside the broken frame: start over next time.
            reader_.reset();
            return std::nullopt;
        }
    }
    // Returns a copy, because the canvas is the base for the next frame.
    return canvas_;
}

}  // namespace vorlith::platform
