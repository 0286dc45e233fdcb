/*
 * Validates blit calls and turns the accepted ones into commands on the command buffer. Each
 * recording call first asks `usable` whether recording is still possible, then checks its
 * resources, then its own rules, and only at the end calls `record` with the command and a log
 * line. A refused call leaves through `fail`, which hands the message to the command buffer. The
 * encoder holds the command buffer alive, and `endEncoding` must be called before the encoder is
 * released.
 */
#include "platform/gpu/BlitCommandEncoder.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"

namespace vorlith::platform::gpu {

BlitCommandEncoder::BlitCommandEncoder(std::shared_ptr<CommandBuffer> buffer) : buffer_(std::move(buffer)) {}

// An encoder dropped while it is still the open one makes the command buffer fail, but also gives
// up its place so that another encoder can be opened.
BlitCommandEncoder::~BlitCommandEncoder() {
    if (ended_) return;
    if (buffer_->isOpenEncoder(this)) {
        buffer_->recordError("blit command encoder released without endEncoding");
        buffer_->encoderEnded(this);
    }
}

// The two refusals go to different places. On a committed buffer `checkRecording` reports to the
// device, while a call after `endEncoding` becomes an error of the command buffer itself.
bool BlitCommandEncoder::usable(std::string_view call) {
    if (!buffer_->checkRecording(call)) return false;
    if (ended_) {
        fail(std::string(call) + " after endEncoding");
        return false;
    }
    return true;
}

void BlitCommandEncoder::fail(const std::string& message) { buffer_->recordError(message); }

// The null check must come first, since the device check and its message both dereference the
// texture.
bool BlitCommandEncoder::ownTexture(std::string_view call, const std::shared_ptr<Texture>& texture) {
    if (!texture) {
        fail(std::string(call) + " with no texture");
        return false;
    }
    if (texture->deviceId() != buffer_->device().deviceId()) {
        fail(std::string(call) + " with " + texture->displayName() + " of another device");
        return false;
    }
    return true;
}

// The checks build on each other: the level must exist before its size is asked for, and the
// region must lie inside the level before block alignment and byte counts are worked out from it.
void BlitCommandEncoder::copyFromBuffer(const std::shared_ptr<Buffer>& source, std::uint64_t sourceOffset,
                                        std::uint64_t sourceBytesPerRow, std::uint64_t sourceBytesPerImage,
                                        Size sourceSize, const std::shared_ptr<Texture>& destination,
                                        std::uint32_t destinationSlice, std::uint32_t destinationLevel,
                                        Origin destinationOrigin) {
    const std::string call = "copyFromBuffer";
    if (!usable(call) || !ownTexture(call, destination)) return;
    if (!source) return fail(call + " with no buffer");
    if (source->deviceId() != buffer_->device().deviceId()) {
        return fail(call + " with " + source->displayName() + " of another device");
    }
    if (destinationSlice != 0) return fail(call + " to slice " + logNumber(destinationSlice) + " of a 2D texture");
    if (destinationLevel >= destination->mipmapLevelCount()) {
        return fail(call + " to level " + logNumber(destinationLevel) + " of " + destination->displayName() +
                    ", which has " + logNumber(destination->mipmapLevelCount()));
    }
    const std::uint32_t levelWidth = destination->levelWidth(destinationLevel);
    const std::uint32_t levelHeight = destination->levelHeight(destinationLevel);
    // The origin is widened to 64 bits before the addition, because a 32-bit sum such as
    // 4294967295 + 1 would wrap to 0 and pass the limit.
    if (sourceSize.depth != 1 || destinationOrigin.z != 0 ||
        std::uint64_t{destinationOrigin.x} + sourceSize.width > levelWidth ||
        std::uint64_t{destinationOrigin.y} + sourceSize.height > levelHeight) {
        return fail(call + " of " + logNumber(sourceSize.width) + "x" + logNumber(sourceSize.height) + " at " +
                    logNumber(destinationOrigin.x) + "," + logNumber(destinationOrigin.y) + " is outside level " +
                    logNumber(destinationLevel) + " of " + destination->displayName() + " (" + logNumber(levelWidth) +
                    "x" + logNumber(levelHeight) + ")");
    }
    const PixelFormat format = destination->pixelFormat();
    const PixelFormatInfo& info = *pixelFormatInfo(format);
    if (info.compressed) {
        // A size that is not a multiple of 4 is allowed only where the region reaches the level's
        // edge. In a level 10 wide, start 8 with size 2 passes because 8 + 2 == 10, while start 4
        // with size 2 fails. The sum cannot wrap, as the bounds check has already passed.
        const auto aligned = [](std::uint32_t start, std::uint32_t size, std::uint32_t limit) {
            return start % 4 == 0 && (size % 4 == 0 || start + size == limit);
        };
        if (!aligned(destinationOrigin.x, sourceSize.width, levelWidth) ||
            !aligned(destinationOrigin.y, sourceSize.height, levelHeight)) {
            return fail(call + " to compressed " + destination->displayName() + " is not aligned to 4x4 blocks");
        }
    }
    const std::uint64_t rowBytes = bytesPerRow(format, sourceSize.width);
    const std::uint64_t rows = blockRows(format, sourceSize.height);
    // The stride may be longer than the row, which leaves padding between rows, but it must be a
    // whole number of blocks.
    if (sourceBytesPerRow < rowBytes || sourceBytesPerRow % info.bytesPerBlock != 0) {
        return fail(call + " with " + logNumber(sourceBytesPerRow) + " bytes per row; a row of " +
                    logNumber(sourceSize.width) + " pixels of " + std::string(info.name) + " needs " +
                    logNumber(rowBytes) + " and a multiple of " + logNumber(info.bytesPerBlock));
    }
    if (sourceBytesPerImage < sourceBytesPerRow * rows) {
        return fail(call + " with " + logNumber(sourceBytesPerImage) + " bytes per image, less than " +
                    logNumber(rows) + " rows of " + logNumber(sourceBytesPerRow));
    }
    // The last row needs no padding after it. With 3 rows, a stride of 256 and 200 bytes per row,
    // the copy needs 2 * 256 + 200 = 712 bytes, not 768. Zero rows are handled apart because `rows
    // - 1` would wrap.
    const std::uint64_t needed = rows == 0 ? 0 : (rows - 1) * sourceBytesPerRow + rowBytes;
    // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids an
    // offset-plus-size sum that could overflow.
    if (sourceOffset > source->length() || needed > source->length() - sourceOffset) {
        return fail(call + " reads " + logNumber(needed) + " bytes at offset " + logNumber(sourceOffset) + " of " +
                    source->displayName() + ", which holds " + logNumber(source->length()));
    }
    // The command carries no slice, since only slice 0 gets this far.
    buffer_->record(CopyBufferToTextureCommand{source, sourceOffset, sourceBytesPerRow, sourceBytesPerImage, sourceSize,
                                               destination, destinationLevel, destinationOrigin},
                    call + " " + source->displayName() + " offset=" + logNumber(sourceOffset) +
                        " bytesPerRow=" + logNumber(sourceBytesPerRow) +
                        " bytesPerImage=" + logNumber(sourceBytesPerImage) + " size=" + logNumber(sourceSize.width) +
                        "x" + logNumber(sourceSize.height) + "x" + logNumber(sourceSize.depth) + " to " +
                        destination->displayName() + " slice=0 level=" + logNumber(destinationLevel) +
                        " origin=" + logNumber(destinationOrigin.x) + "," + logNumber(destinationOrigin.y));
}

void BlitCommandEncoder::copyFromTexture(const std::shared_ptr<Texture>& source,
                                         const std::shared_ptr<Texture>& destination) {
    const std::string call = "copyFromTexture";
    if (!usable(call) || !ownTexture(call, source) || !ownTexture(call, destination)) return;
    if (source == destination) return fail(call + " of " + source->displayName() + " onto itself");
    // Only format and base size are compared here; the number of mipmap levels may differ.
    if (source->pixelFormat() != destination->pixelFormat() || source->width() != destination->width() ||
        source->height() != destination->height()) {
        return fail(call + " from " + source->displayName() + " (" + std::string(toString(source->pixelFormat())) +
                    " " + logNumber(source->width()) + "x" + logNumber(source->height()) + ") to " +
                    destination->displayName() + " (" + std::string(toString(destination->pixelFormat())) + " " +
                    logNumber(destination->width()) + "x" + logNumber(destination->height()) +
                    "); format and size must match");
    }
    buffer_->record(CopyTextureCommand{source, destination},
                    call + " " + source->displayName() + " to " + destination->displayName());
}

void BlitCommandEncoder::generateMipmaps(const std::shared_ptr<Texture>& texture) {
    const std::string call = "generateMipmaps";
    if (!usable(call) || !ownTexture(call, texture)) return;
    // The format's `renderable` flag decides whether levels can be generated, so a format without
    // it is refused here and not at execution.
    if (!pixelFormatInfo(texture->pixelFormat())->renderable) {
        return fail(call + " of " + texture->displayName() + ", whose format " +
                    std::string(toString(texture->pixelFormat())) + " cannot be filtered into levels");
    }
    buffer_->record(GenerateMipmapsCommand{texture}, call + " " + texture->displayName());
}

void BlitCommandEncoder::synchronize(const std::shared_ptr<Texture>& texture) {
    const std::string call = "synchronize";
    if (!usable(call) || !ownTexture(call, texture)) return;
    // Other storage modes are refused with an error, not silently ignored.
    if (texture->storageMode() != StorageMode::managed) {
        return fail(call + " of " + texture->displayName() + ", whose storage is " +
                    std::string(toString(texture->storageMode())) + ", not managed");
    }
    buffer_->record(SynchronizeCommand{texture}, call + " " + texture->displayName());
}

// A second call is caught by `usable` and becomes an error. Setting `ended_` makes the destructor
// return at once, and `encoderEnded` lets the command buffer open another encoder, present or
// commit. The end of a blit pass adds a log line but no command.
void BlitCommandEncoder::endEncoding() {
    if (!usable("endEncoding")) return;
    ended_ = true;
    buffer_->logLine("endEncoding");
    buffer_->encoderEnded(this);
}

}  // namespace vorlith::platform::gpu
