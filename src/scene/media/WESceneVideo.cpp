#include "scene/media/WESceneVideo.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/TextureDescriptor.h"
#include "platform/movie/VideoEditList.h"
#include "scene/engine/WESceneError.h"
#include "scene/media/WESceneCodecs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

namespace vorlith {

namespace gpu = platform::gpu;

namespace {

std::string over(std::string_view what, std::int64_t limit, std::string_view unit) {
    return std::string(what) + std::to_string(limit) + std::string(unit);
}

// What the frame table gives: each frame's time on the track and in the stored media.
struct FrameTable {
    std::vector<double> times;
    std::vector<double> media;
    double end = 0;
};

FrameTable frameTable(const WESceneMediaBytes& data, const std::function<bool()>& shouldContinue) {
    const auto samples = WESceneCodecs::load().openVideoSamples(data);

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::nanoseconds(static_cast<std::int64_t>(WESceneVideo::scanSeconds * 1e9));
    std::vector<double> collected;
    double smallest = std::numeric_limits<double>::infinity();
    double largest = 0;
    while (true) {
        if (!shouldContinue()) throw WESceneCancelled();
        if (std::chrono::steady_clock::now() >= deadline) {
            throw WESceneError(over("reading its frames took over ", 5, " s"));
        }
        double time = NAN;
        const auto read = samples->next(time);
        if (read == WESceneVideoSamples::Read::end) break;
        if (read == WESceneVideoSamples::Read::failed) throw WESceneError("can't read the video's samples");
        if (read != WESceneVideoSamples::Read::sample || !std::isfinite(time) || time < 0) continue;
        collected.push_back(time);
        smallest = std::min(smallest, time);
        largest = std::max(largest, time);
        if (collected.size() > WESceneVideo::maxFrames) {
            throw WESceneError(over("video over ", static_cast<std::int64_t>(WESceneVideo::maxFrames), " frames"));
        }
        if (static_cast<double>(collected.size()) > (largest - smallest) * WESceneVideo::maxFramesPerSecond + 16) {
            throw WESceneError(over("video over ", 240, " frames a second"));
        }
    }

    // Without an edit list the track plays its media as stored, for the media's length.
    const platform::VideoEditList edits = platform::VideoEditList::read(*data);
    std::vector<platform::VideoEditList::Segment> segments;
    if (edits.segments) {
        segments = *edits.segments;
    } else {
        double length = std::numeric_limits<double>::infinity();
        if (edits.mediaDuration && *edits.mediaDuration > 0) {
            length = *edits.mediaDuration;
        } else if (const auto stated = samples->length()) {
            length = *stated;
        }
        segments.push_back({0, length, 0, length});
    }

    std::map<std::int64_t, double> mapped;  // ticks of 1/600000 s to the stored time
    FrameTable table;
    for (const auto& segment : segments) {
        for (const double time : collected) {
            if (!segment.holds(time)) continue;
            const double onTrack = segment.map(time);
            if (!std::isfinite(onTrack) || std::abs(onTrack) > 1e12) continue;
            // llround takes halves away from zero.
            mapped.emplace(std::llround(onTrack * WESceneVideo::timescale), time);
        }
        const double segmentEnd = segment.targetStart + segment.targetDuration;
        if (std::isfinite(segmentEnd)) table.end = std::max(table.end, segmentEnd);
    }
    if (mapped.empty()) throw WESceneError("video without frames");
    for (const auto& [ticks, media] : mapped) {
        table.times.push_back(static_cast<double>(ticks) / WESceneVideo::timescale);
        table.media.push_back(media);
    }
    return table;
}

}  // namespace

struct WESceneVideo::Frame {
    std::shared_ptr<gpu::Texture> texture;
    double media = 0;
};

// The textures frames are decoded into. One is written again once nothing but the pool
// holds it: not the frame shown, not a pending one, not one a command buffer still reads.
// A new texture is cleared when made; a reused one is written over by the decoder alone.
struct WESceneVideo::FramePool {
    // The first frame, the one shown, a pending one and those of up to three frames in flight.
    static constexpr std::size_t kept = 6;

    std::shared_ptr<gpu::Device> device;
    std::vector<std::shared_ptr<gpu::Texture>> textures;

    std::shared_ptr<gpu::Texture> take(std::uint32_t width, std::uint32_t height) {
        for (const auto& texture : textures)
            if (texture.use_count() == 1 && texture->width() == width && texture->height() == height) return texture;
        auto texture =
            device->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, width, height, false));
        if (!texture) return nullptr;
        std::erase_if(textures, [&](const auto& old) {
            return old.use_count() == 1 && (old->width() != width || old->height() != height);
        });
        if (textures.size() < kept) textures.push_back(texture);
        return texture;
    }
};

// One decoder over the bytes, from a stored time on, giving textures.
struct WESceneVideo::Reader {
    std::unique_ptr<WESceneVideoDecoder> decoder;
    std::shared_ptr<FramePool> pool;
    std::optional<std::string> error;

    // None when no decoder can be made for the bytes' first video stream. Throws
    // `WESceneError` when the codecs cannot be loaded.
    static std::unique_ptr<Reader> open(const WESceneMediaBytes& data, std::shared_ptr<FramePool> pool) {
        auto decoder = WESceneCodecs::load().openVideo(data);
        if (!decoder) return nullptr;
        return std::unique_ptr<Reader>(new Reader{std::move(decoder), std::move(pool), std::nullopt});
    }

    // What frames are drawn at; the first frame's size until known.
    std::array<std::int64_t, 2>& size() const { return decoder->size; }

    std::array<std::int64_t, 2> declared() const { return decoder->declared(); }

    bool seek(double media) { return decoder->seek(media); }

    // The next decoded frame in a BGRA texture of the pool; none at the end of the stream or
    // when decoding failed (then `error` holds why). A frame over the size limits has no
    // texture.
    std::optional<Frame> next() {
        std::shared_ptr<gpu::Texture> texture;
        std::optional<gpu::Texture::LockedLevels> levels;
        bool outOfMemory = false;
        const auto target = [&]() -> std::span<std::uint8_t> {
            texture = pool->take(static_cast<std::uint32_t>(size()[0]), static_cast<std::uint32_t>(size()[1]));
            if (!texture) {
                outOfMemory = true;
                return {};
            }
            levels.emplace(texture->lockLevels());
            return levels->levels.front();
        };
        const auto picture = decoder->next(target);
        levels.reset();
        if (!picture || outOfMemory) {
            error = outOfMemory ? std::optional<std::string>("Cannot allocate memory") : decoder->error();
            return std::nullopt;
        }
        if (!picture->drawn) return Frame{nullptr, 0};
        return Frame{std::move(texture), picture->media};
    }
};

WESceneVideo::WESceneVideo() = default;

WESceneVideo::WESceneVideo(std::vector<std::uint8_t> data, std::string nameIn, std::shared_ptr<gpu::Device> device,
                           std::function<bool()> shouldContinue)
    : name(std::move(nameIn)), device_(std::move(device)) {
    if (data.size() > maxBytes) throw WESceneError(over("video over ", 512, " MB"));
    data_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
    const std::string tooLarge =
        " over " + std::to_string(maxSide) + " a side or " + std::to_string(maxPixels) + " pixels";

    pool_ = std::make_shared<FramePool>(FramePool{device_, {}});
    auto reader = Reader::open(data_, pool_);
    if (!reader) throw WESceneError("no video track AVFoundation can read");
    // Refused before anything is decoded, so a huge declared frame is never allocated.
    const auto declared = reader->declared();
    if (declared[0] > maxSide || declared[1] > maxSide || declared[0] * declared[1] > maxPixels) {
        throw WESceneError("video of " + std::to_string(declared[0]) + "×" + std::to_string(declared[1]) + tooLarge);
    }

    FrameTable table = frameTable(
        data_, shouldContinue ? shouldContinue : [] { return true; });
    times = std::move(table.times);
    mediaTimes_ = std::move(table.media);
    duration = std::max(table.end, times.back() + 0.001);

    // Frame 0 is the last frame due at the table's first time; the one after waits.
    if (!reader->seek(mediaTimes_[0])) throw WESceneError("its first frame can't be decoded");
    while (true) {
        auto next = reader->next();
        if (!next) break;
        ++decoded;
        if (!next->texture) break;
        if (firstFrame && next->media > mediaTimes_[0] + dueSlack) {
            pending_ = std::make_unique<Frame>(std::move(*next));
            break;
        }
        firstFrame = std::move(next->texture);
        if (next->media > mediaTimes_[0] + dueSlack) break;
    }
    const std::int64_t width = firstFrame ? firstFrame->width() : reader->size()[0];
    const std::int64_t height = firstFrame ? firstFrame->height() : reader->size()[1];
    if (width > maxSide || height > maxSide || width * height > maxPixels) {
        throw WESceneError("video of " + std::to_string(width) + "×" + std::to_string(height) + tooLarge);
    }
    if (!firstFrame) throw WESceneError("its first frame can't be decoded");
    size = {width, height};
    current_ = firstFrame;
    reader_ = std::move(reader);
    decoded = 1;
}

WESceneVideo::~WESceneVideo() = default;

std::shared_ptr<gpu::Texture> WESceneVideo::current() const { return current_ ? current_ : firstFrame; }

std::int64_t WESceneVideo::frame(double at, bool loop) const {
    if (!std::isfinite(at)) return 0;
    double t = 0;
    if (loop) {
        t = std::fmod(at, duration);
        if (t < 0) t += duration;
    } else {
        t = std::clamp(at, 0.0, duration);
    }
    if (times.size() < 2) return 0;
    std::int64_t low = 0;
    std::int64_t high = static_cast<std::int64_t>(times.size()) - 1;
    while (true) {
        const std::int64_t middle = (low + high + 1) / 2;
        if (t >= times[static_cast<std::size_t>(middle)]) {
            low = middle;
            if (middle >= high) break;
        } else {
            high = middle - 1;
            if (low >= high) break;
        }
    }
    return low;
}

std::unique_ptr<WESceneVideo::Reader> WESceneVideo::startReader(double fromMedia) const {
    auto reader = Reader::open(data_, pool_);
    if (!reader) return nullptr;
    reader->size() = size;
    if (!reader->seek(fromMedia)) return nullptr;
    return reader;
}

bool WESceneVideo::show(std::int64_t i) {
    if (failure || i == index || i < 0 || i >= static_cast<std::int64_t>(times.size()) || !data_) return false;
    const auto before = current_;
    const auto at = static_cast<std::size_t>(i);
    // Back in the stored media too: an edit list may play the same media twice.
    if (i < index || i - index > maxReadAhead || mediaTimes_[at] < mediaTimes_[static_cast<std::size_t>(index)]) {
        restart(i);
    }
    if (!failure) {
        const double target = mediaTimes_[at];
        while (true) {
            if (!pending_ && reader_) {
                auto next = reader_->next();
                if (next && next->texture) {
                    ++decoded;
                    pending_ = std::make_unique<Frame>(std::move(*next));
                } else if (next || reader_->error) {
                    fail(reader_ && reader_->error ? *reader_->error : "the decoder failed");
                }
            }
            if (!pending_ || pending_->media > target + dueSlack) break;
            current_ = std::move(pending_->texture);
            pending_.reset();
        }
        index = i;
        if (!failure && !nextReader_ && duration - times[at] < loopLead && i > 0) {
            nextReader_ = startReader(mediaTimes_[0]);
        }
    } else {
        index = i;
    }
    return current_ != before;
}

void WESceneVideo::restart(std::int64_t i) {
    reader_.reset();
    pending_.reset();
    if (i == 0 && nextReader_) {
        reader_ = std::move(nextReader_);
    } else {
        reader_ = startReader(mediaTimes_[static_cast<std::size_t>(i)]);
    }
    if (!reader_) fail("can't read it again");
}

void WESceneVideo::fail(const std::string& message) {
    failure = message;
    current_ = firstFrame;
    index = 0;
    pending_.reset();
    reader_.reset();
    nextReader_.reset();
}

void WESceneVideo::retain(gpu::CommandBuffer& commandBuffer) const {
    // The pool writes a texture again only once nothing else holds it.
    commandBuffer.addCompletedHandler([kept = current()](gpu::CommandBuffer&) mutable { kept.reset(); });
}

}  // namespace vorlith
