/*
 * Decodes animated files in the background in two stages and shares the result among callers that
 * acquire the same key. `acquire` starts the job that opens the file; its answer on the main
 * thread settles the header waiters, then either queues a second job for the remaining frames or
 * tells the frame waiters there are none. The entry's cancelled flag ties `release` to both
 * stages: an answer that arrives after the last release is dropped.
 */
#include "app/desktop/AnimatedImageCache.h"

#include "platform/files/AtomicFile.h"
#include "platform/image/ImageError.h"

#include <system_error>

namespace vorlith {

bool AnimatedImageCache::cachesAllFrames(std::int64_t width, std::int64_t height, std::size_t frameCount) {
    if (width <= 0 || height <= 0 || frameCount == 0) return false;
    // Each factor is checked against what is left of the limit, so nothing overflows.
    const std::int64_t perFrame = width > wholeCacheLimit / 4 / height ? wholeCacheLimit : width * height * 4;
    if (perFrame >= wholeCacheLimit) return false;
    // Rounding the quotient up makes this the same as frames × perFrame < limit. At 1280 × 1024 a
    // frame takes 5,242,880 bytes and the quotient is exactly 30, so 29 frames pass and 30 don't;
    // at 1024 × 1024 it is 37.5, rounded up to 38, so 37 pass.
    return frameCount < static_cast<std::size_t>((wholeCacheLimit + perFrame - 1) / perFrame);
}

AnimatedImageCache::Key AnimatedImageCache::keyFor(const std::filesystem::path& file) {
    Key key{file.lexically_normal().string(), std::nullopt};
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(key.path, error);
    if (!error) key.modified = modified;
    return key;
}

AnimatedImageCache::Opened AnimatedImageCache::open(const std::filesystem::path& file) {
    Opened opened;
    opened.image = platform::AnimatedImage::open(platform::readFile(file));
    auto first = opened.image->decodeFrame(0);
    if (!first) throw platform::ImageError("The first frame of " + file.string() + " can't be decoded");
    opened.header.firstFrame = std::make_shared<const platform::RgbaImage>(std::move(*first));
    const std::size_t count = opened.image->frameCount();
    opened.header.delays.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        opened.header.delays.push_back(platform::AnimatedImage::frameDelay(&opened.image->properties(index)));
    }
    opened.header.cachesAllFrames =
        cachesAllFrames(opened.header.firstFrame->width(), opened.header.firstFrame->height(), count);
    return opened;
}

std::optional<std::vector<AnimationFrame>> AnimatedImageCache::decodeAllFrames(platform::AnimatedImage& image,
                                                                               const AnimatedImageHeader& header,
                                                                               const std::atomic<bool>& cancelled) {
    // Frame 0 comes from the header, so the loop starts at 1 and doesn't decode it again.
    std::vector<AnimationFrame> frames{header.firstFrame};
    frames.reserve(header.delays.size());
    for (std::size_t index = 1; index < header.delays.size(); ++index) {
        if (cancelled.load()) return std::nullopt;
        auto frame = image.decodeFrame(index);
        if (frame)
            frames.push_back(std::make_shared<const platform::RgbaImage>(std::move(*frame)));
        else
            frames.push_back(frames.back());
    }
    return frames;
}

void AnimatedImageCache::Entry::whenHeader(std::function<void(const AnimatedImageHeader*)> done) {
    if (headerKnown_)
        done(header_ ? &*header_ : nullptr);
    else
        headerWaiters_.push_back(std::move(done));
}

void AnimatedImageCache::Entry::whenFrames(std::function<void(const std::vector<AnimationFrame>*)> done) {
    if (framesKnown_)
        done(frames_ ? &*frames_ : nullptr);
    else
        framesWaiters_.push_back(std::move(done));
}

AnimatedImageCache::AnimatedImageCache(platform::Workers& workers, platform::Scheduler& scheduler)
    : workers_(workers), scheduler_(scheduler) {}

std::shared_ptr<AnimatedImageCache::Entry> AnimatedImageCache::acquire(const std::filesystem::path& file) {
    Key key = keyFor(file);
    if (const auto found = entries_.find(key); found != entries_.end()) {
        ++found->second->users_;
        return found->second;
    }
    auto entry = std::shared_ptr<Entry>(new Entry(key));
    entries_.emplace(std::move(key), entry);
    start(entry, file);
    return entry;
}

void AnimatedImageCache::release(const std::shared_ptr<Entry>& entry) {
    if (!entry || --entry->users_ > 0) return;
    // Needed even though the entry leaves the map below: a caller may still hold the pointer, so
    // the callbacks' weak lock can succeed and only this flag tells them to stop.
    entry->cancelled_->store(true);
    entry->headerWaiters_.clear();
    entry->framesWaiters_.clear();
    // Compares the entry as well as the key, so a newer entry under the same key stays.
    if (const auto found = entries_.find(entry->key_); found != entries_.end() && found->second == entry) {
        entries_.erase(found);
    }
}

void AnimatedImageCache::start(const std::shared_ptr<Entry>& entry, const std::filesystem::path& file) {
    // The callbacks capture these and a weak entry instead of `this`, so they neither touch the
    // cache nor keep a released entry alive.
    auto* workers = &workers_;
    auto* scheduler = &scheduler_;
    std::weak_ptr<Entry> weak = entry;
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::userInitiated, [file] { return open(file); },
        [weak, workers, scheduler](platform::BackgroundResult<Opened>& result) {
            const auto opening = weak.lock();
            if (!opening || opening->cancelled_->load()) return;
            std::shared_ptr<Opened> opened;
            // `Opened` owns its decoder through a unique_ptr and can't be copied; behind a
            // shared_ptr the second job can capture it and keep the decoder alive until it is
            // done.
            if (result.hasValue()) opened = std::make_shared<Opened>(std::move(result.value()));
            opening->headerKnown_ = true;
            if (opened) opening->header_ = opened->header;
            // The flag is set and the list emptied before the calls, so a waiter may call
            // `whenHeader` again and be answered at once, or release the entry, without changing
            // the list being walked.
            for (auto& waiter : std::exchange(opening->headerWaiters_, {})) {
                waiter(opening->header_ ? &*opening->header_ : nullptr);
            }
            // One of the waiters may just have released the last user.
            if (opening->cancelled_->load()) return;
            if (!opened || !opened->header.cachesAllFrames || opened->header.delays.size() < 2) {
                opening->framesKnown_ = true;
                for (auto& waiter : std::exchange(opening->framesWaiters_, {})) waiter(nullptr);
                return;
            }
            platform::runInBackground(
                *workers, *scheduler, platform::TaskPriority::utility,
                [opened, cancelled = opening->cancelled_] {
                    return decodeAllFrames(*opened->image, opened->header, *cancelled);
                },
                [weak](platform::BackgroundResult<std::optional<std::vector<AnimationFrame>>>& frames) {
                    const auto decoded = weak.lock();
                    if (!decoded || decoded->cancelled_->load()) return;
                    decoded->framesKnown_ = true;
                    if (frames.hasValue()) decoded->frames_ = std::move(frames.value());
                    for (auto& waiter : std::exchange(decoded->framesWaiters_, {})) {
                        waiter(decoded->frames_ ? &*decoded->frames_ : nullptr);
                    }
                });
        });
}

}  // namespace vorlith
