#pragma once

#include "core/models/WallpaperItem.h"
#include "platform/image/RgbaImage.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlith {

// Makes an item's thumbnail: a JPEG at most `maximumWidth` wide from a still, a frame of
// a video or a snapshot of a web page. Every failure only means no thumbnail.
class ThumbnailMaker {
public:
    virtual ~ThumbnailMaker() = default;
    // Writes `destination` from `preview` when that reads as a picture, else from the
    // item's entry (`entry`: a file path, or a web address for an item added by address).
    // `done` runs once on the main thread with whether the file was written.
    virtual void make(const WallpaperItem& item, const std::string& entry,
                      const std::optional<std::filesystem::path>& preview, const std::filesystem::path& destination,
                      std::function<void(bool written)> done) = 0;
};

// The thumbnail maker of the application: stills are decoded here; a video's frame and a
// web page's snapshot come from the given sources, which may be empty (no picture).
class ThumbnailGenerator final : public ThumbnailMaker {
public:
    static constexpr std::int64_t maximumWidth = 640;
    static constexpr int jpegQuality = 80;

    // Blocking: the picture at min(a tenth of the duration, 1 s), turned upright.
    using VideoFrameSource = std::function<std::optional<platform::RgbaImage>(const std::filesystem::path& video)>;
    // Main thread: a snapshot of the page at `address` (a file path or a web address), with
    // read access to `readAccess` for a local page; `done` on the main thread, once.
    using WebSnapshotSource =
        std::function<void(const std::string& address, const std::optional<std::filesystem::path>& readAccess,
                           std::function<void(std::shared_ptr<const platform::RgbaImage>)> done)>;

    ThumbnailGenerator(platform::Scheduler& scheduler, platform::Workers& workers, VideoFrameSource videoFrame,
                       WebSnapshotSource webSnapshot);

    void make(const WallpaperItem& item, const std::string& entry, const std::optional<std::filesystem::path>& preview,
              const std::filesystem::path& destination, std::function<void(bool written)> done) override;

    // The picture of an image file, upright and decoded no larger than a 640-wide
    // thumbnail needs; nothing when it does not read. Blocking.
    static std::optional<platform::RgbaImage> stillImage(const std::filesystem::path& file);
    // Writes `picture` over black, scaled to at most 640 wide, as a JPEG, atomically.
    // False on any failure. Blocking.
    static bool writeJPEG(const platform::RgbaImage& picture, const std::filesystem::path& destination);
    // The thumbnail size of a `width` × `height` picture: never enlarged, halves rounded
    // away from zero, at least 1.
    static std::pair<std::int64_t, std::int64_t> thumbnailSize(std::int64_t width, std::int64_t height);
    // The folder a local page may read: the item folder when the entry lies inside it,
    // else the entry's own folder; nothing for a web address.
    static std::optional<std::filesystem::path> readAccessDirectory(const std::string& entry,
                                                                    const std::filesystem::path& destination);

private:
    void fromEntry(const WallpaperItem& item, const std::string& entry, const std::filesystem::path& destination,
                   std::function<void(bool)> done);
    void writeInBackground(std::shared_ptr<const platform::RgbaImage> picture, const std::filesystem::path& destination,
                           std::function<void(bool)> done);

    platform::Scheduler& scheduler_;
    platform::Workers& workers_;
    VideoFrameSource videoFrame_;
    WebSnapshotSource webSnapshot_;
};

}  // namespace vorlith
