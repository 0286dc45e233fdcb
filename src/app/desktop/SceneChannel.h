#pragma once

#include "core/we/WEValue.h"
#include "platform/image/RgbaImage.h"
#include "platform/values/Geometry.h"
#include "scene/media/WESceneMedia.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vorlith::scenechannel {

// The messages between the application and the program that plays one live scene in a
// process of its own (the scene host). The application is trusted by the host; the host,
// which runs a stranger's shaders and scripts, is not trusted by the application, so every
// message is bounded in size and read field by field.
//
// On the wire: a 4-byte little-endian length of what follows, a 1-byte kind, then the
// kind's fields (integers little-endian, texts and lists with a 4-byte count first).

// --- From the application to the host ---

// The first message: what to play, where, and how.
struct Start {
    std::string project;
    std::string assets;
    // The X11 window the frames go to.
    std::uint64_t window = 0;
    // The wallpaper's size in points, the window's in device pixels, and the pixel density.
    double viewWidth = 0;
    double viewHeight = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double backingScale = 1;
    std::int32_t scaleMode = 0;
    std::int32_t framesPerSecond = 30;
    double renderScale = 1;
    bool paused = true;
    float volume = 1;
    bool muted = false;
    std::string language = "en-us";
    std::map<std::string, WEValue> properties;
    std::optional<WESceneMedia> media;
    friend bool operator==(const Start&, const Start&) = default;
};
struct PointerMoved {
    double x = 0;
    double y = 0;
    friend bool operator==(const PointerMoved&, const PointerMoved&) = default;
};
struct PointerLeft {
    friend bool operator==(const PointerLeft&, const PointerLeft&) = default;
};
struct PointerButton {
    bool down = false;
    std::optional<Point> at;
    friend bool operator==(const PointerButton&, const PointerButton&) = default;
};
struct AudioSpectrum {
    std::vector<float> levels;
    friend bool operator==(const AudioSpectrum&, const AudioSpectrum&) = default;
};
struct NowPlaying {
    std::optional<WESceneMedia> media;
    friend bool operator==(const NowPlaying&, const NowPlaying&) = default;
};
struct Properties {
    std::map<std::string, WEValue> values;
    friend bool operator==(const Properties&, const Properties&) = default;
};
struct Pause {
    bool paused = true;
    friend bool operator==(const Pause&, const Pause&) = default;
};
struct Audio {
    float volume = 1;
    bool muted = false;
    friend bool operator==(const Audio&, const Audio&) = default;
};
struct Settings {
    std::int32_t framesPerSecond = 30;
    double renderScale = 1;
    std::int32_t scaleMode = 0;
    friend bool operator==(const Settings&, const Settings&) = default;
};
// The window changed size or was shown again: what it showed may be lost.
struct WindowChanged {
    double viewWidth = 0;
    double viewHeight = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double backingScale = 1;
    friend bool operator==(const WindowChanged&, const WindowChanged&) = default;
};
struct CaptureRequest {
    std::uint64_t id = 0;
    friend bool operator==(const CaptureRequest&, const CaptureRequest&) = default;
};

// --- From the host to the application ---

// The scene is built and about to draw: the wishes it has.
struct Loaded {
    bool usesAudio = false;
    bool usesMedia = false;
    // In scene pixels; zero when the scene names none.
    Size canvas;
    friend bool operator==(const Loaded&, const Loaded&) = default;
};
// Its first frame is in the window.
struct FirstFrame {
    friend bool operator==(const FirstFrame&, const FirstFrame&) = default;
};
// Sent a few times a second whatever the scene does: frames finished so far and whether
// one is being drawn now. A host that stops sending these is stuck.
struct Heartbeat {
    std::int64_t framesDone = 0;
    bool frameInFlight = false;
    friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};
struct Failed {
    bool tooSlow = false;
    std::string reason;
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct PressRegions {
    std::vector<Rect> regions;
    friend bool operator==(const PressRegions&, const PressRegions&) = default;
};
struct MediaState {
    bool wantsMedia = false;
    bool heardMedia = false;
    bool mayShowMedia = false;
    friend bool operator==(const MediaState&, const MediaState&) = default;
};
struct Trial {
    bool started = false;
    friend bool operator==(const Trial&, const Trial&) = default;
};
// A picture: none, or straight RGBA rows from the top.
struct Picture {
    std::shared_ptr<const platform::RgbaImage> image;
    friend bool operator==(const Picture& left, const Picture& right) {
        if (!left.image || !right.image) return !left.image && !right.image;
        return *left.image == *right.image;
    }
};
struct CaptureReply {
    std::uint64_t id = 0;
    Picture picture;
    friend bool operator==(const CaptureReply&, const CaptureReply&) = default;
};
// A still the scene took of itself, with the canvas size it was drawn for.
struct Still {
    Picture picture;
    Size canvas;
    friend bool operator==(const Still&, const Still&) = default;
};

using Message = std::variant<Start, PointerMoved, PointerLeft, PointerButton, AudioSpectrum, NowPlaying, Properties,
                             Pause, Audio, Settings, WindowChanged, CaptureRequest, Loaded, FirstFrame, Heartbeat,
                             Failed, PressRegions, MediaState, Trial, CaptureReply, Still>;

// The bounds every reader holds messages to.
inline constexpr std::uint32_t maxText = 64 * 1024;
inline constexpr std::uint32_t maxProperties = 1024;
inline constexpr std::uint32_t maxSpectrum = 1024;
inline constexpr std::uint32_t maxRegions = 1024;
// A picture: up to an 8K display's frame.
inline constexpr std::int64_t maxPictureSide = 8192;
inline constexpr std::int64_t maxPicturePixels = 7680 * 4320;
// Any message but a picture; a message with a picture.
inline constexpr std::uint32_t maxMessage = 4 * 1024 * 1024;
inline constexpr std::uint32_t maxPictureMessage = static_cast<std::uint32_t>(maxPicturePixels * 4 + 1024);

class ChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The message's bytes, length and kind first.
std::vector<std::uint8_t> encode(const Message& message);

// Reads messages from the bytes of a stream as they come. Throws ChannelError for bytes
// that are no message within the bounds; the stream is then of no more use.
class Reader {
public:
    void feed(std::span<const std::uint8_t> bytes);
    // The next whole message, if one has come.
    std::optional<Message> next();
    // Bytes of a message begun and not finished.
    std::size_t pending() const { return buffer_.size(); }

private:
    std::vector<std::uint8_t> buffer_;
    std::deque<Message> ready_;
};

// Decodes one message body (its kind and fields, without the length); throws ChannelError.
Message decode(std::span<const std::uint8_t> body);

}  // namespace vorlith::scenechannel
