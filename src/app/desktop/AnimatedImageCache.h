#pragma once

#include "platform/image/AnimatedImage.h"
#include "platform/image/RgbaImage.h"
#include "platform/runtime/Workers.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

using AnimationFrame = std::shared_ptr<const platform::RgbaImage>;

// What opening an animated file gives its renderers: the first frame, one delay per frame
// and whether every frame is to be decoded and kept.
struct AnimatedImageHeader {
    AnimationFrame firstFrame;
    std::vector<double> delays;
    bool cachesAllFrames = false;
};

// One decode of each animated file version, shared by every display that shows it. The
// file is opened and its first frame decoded at user-initiated priority; small animations
// then have all their frames decoded at utility priority. Main thread only, except the
// static blocking helpers.
class AnimatedImageCache {
public:
    // Whole-animation decoding stays below 150 MiB of pixels; larger ones stream.
    static constexpr std::int64_t wholeCacheLimit = 157'286'400;
    // Whether width × height × 4 × frames stays below `wholeCacheLimit` (no overflow).
    static bool cachesAllFrames(std::int64_t width, std::int64_t height, std::size_t frameCount);

    // The cache key: the path with "." and ".." removed, and the file's modification time
    // (nothing when it cannot be read, so the entry is still shared by path).
    struct Key {
        std::string path;
        std::optional<std::filesystem::file_time_type> modified;
        friend bool operator==(const Key&, const Key&) = default;
        friend auto operator<=>(const Key&, const Key&) = default;
    };
    static Key keyFor(const std::filesystem::path& file);

    // An opened file: the header plus the decoder that made it.
    struct Opened {
        AnimatedImageHeader header;
        std::unique_ptr<platform::AnimatedImage> image;
    };
    // Reads and opens the file and decodes its first frame; blocking. Throws `FileError` or
    // `ImageError`.
    static Opened open(const std::filesystem::path& file);
    // Every frame after the first in order, a failed frame repeating the one before; nothing
    // when `cancelled` turns true between frames. Blocking.
    static std::optional<std::vector<AnimationFrame>> decodeAllFrames(platform::AnimatedImage& image,
                                                                      const AnimatedImageHeader& header,
                                                                      const std::atomic<bool>& cancelled);

    class Entry {
    public:
        // `done` runs on the main thread with the header, or nothing when the file could
        // not be opened; at once when that is already known.
        void whenHeader(std::function<void(const AnimatedImageHeader*)> done);
        // `done` runs on the main thread with one frame per delay, or nothing when the
        // animation is not cached whole (or was cancelled); at once when already known.
        void whenFrames(std::function<void(const std::vector<AnimationFrame>*)> done);
        const Key& key() const { return key_; }

    private:
        friend class AnimatedImageCache;
        explicit Entry(Key key) : key_(std::move(key)) {}

        Key key_;
        int users_ = 1;
        std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
        bool headerKnown_ = false;
        std::optional<AnimatedImageHeader> header_;
        bool framesKnown_ = false;
        std::optional<std::vector<AnimationFrame>> frames_;
        std::vector<std::function<void(const AnimatedImageHeader*)>> headerWaiters_;
        std::vector<std::function<void(const std::vector<AnimationFrame>*)>> framesWaiters_;
    };

    AnimatedImageCache(platform::Workers& workers, platform::Scheduler& scheduler);

    // The entry for `file` with one more user; a new one starts decoding.
    std::shared_ptr<Entry> acquire(const std::filesystem::path& file);
    // Drops one user; the last one cancels the whole-animation decode and forgets the entry.
    void release(const std::shared_ptr<Entry>& entry);
    std::size_t entryCount() const { return entries_.size(); }

private:
    void start(const std::shared_ptr<Entry>& entry, const std::filesystem::path& file);

    platform::Workers& workers_;
    platform::Scheduler& scheduler_;
    std::map<Key, std::shared_ptr<Entry>> entries_;
};

}  // namespace vorlith
