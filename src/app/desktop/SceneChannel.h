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
// kind's fields (integers little-endian, texts and lists with a 4-byte count first). A kind
// that carries files (shared memory for frames) has them beside its first byte, as the
// socket passes descriptors; the reader takes them in the order they came.

// A file a message carries, closed when the last copy of the message goes.
class File {
public:
    // Takes `descriptor`.
    explicit File(int descriptor) : descriptor_(descriptor) {}
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};
using SharedFile = std::shared_ptr<const File>;

// --- From the application to the host ---

// The first message: what to play, where, and how.
struct Start {
    std::string project;
    std::string assets;
    // The X11 window the frames go to; 0 when they go in shared buffers instead
    // (FrameBuffers), which the application shows on its own surface.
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
// Where frames go from now on, where they go in shared buffers: `count` buffers of `height`
// rows `stride` bytes apart, one after another in `file`, each pixel 4 bytes (blue, green,
// red, then one unused). The application made the file at this size and sealed it; frames
// of earlier generations are no longer shown. Each buffer is the host's to write until it
// sends it in FrameDrawn, and again once FrameBufferFree gives it back.
struct FrameBuffers {
    std::uint32_t generation = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    std::uint32_t count = 0;
    SharedFile file;
    std::uint64_t bytes() const { return std::uint64_t{stride} * height * count; }
    // Equal whatever descriptor the file has on each side.
    friend bool operator==(const FrameBuffers& left, const FrameBuffers& right) {
        return left.generation == right.generation && left.width == right.width && left.height == right.height &&
               left.stride == right.stride && left.count == right.count && !left.file == !right.file;
    }
};
// The window system let go of a buffer the host drew a frame in: the host may write it again.
struct FrameBufferFree {
    std::uint32_t generation = 0;
    std::uint32_t index = 0;
    friend bool operator==(const FrameBufferFree&, const FrameBufferFree&) = default;
};

// --- From the host to the application ---

// The scene is built and about to draw: the wishes it has.
struct Loaded {
    bool usesAudio = false;
    bool usesMedia = false;
    // In scene pixels; zero when the scene names none.
    Size canvas;
    // Where frames go in shared buffers: the bytes each buffer row's length is a multiple of,
    // so that the host's device can draw straight into them (a power of two, 4 to 4096).
    std::uint32_t rowAlignment = 4;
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
    // The host ends after this, as one that crashed or hung would: the run counts as one
    // that ended, not only as one that failed.
    bool ended = false;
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
// A frame is written whole in buffer `index` of FrameBuffers `generation`: the application
// shows it, and the buffer is no longer the host's to write.
struct FrameDrawn {
    std::uint32_t generation = 0;
    std::uint32_t index = 0;
    friend bool operator==(const FrameDrawn&, const FrameDrawn&) = default;
};

using Message =
    std::variant<Start, PointerMoved, PointerLeft, PointerButton, AudioSpectrum, NowPlaying, Properties, Pause, Audio,
                 Settings, WindowChanged, CaptureRequest, Loaded, FirstFrame, Heartbeat, Failed, PressRegions,
                 MediaState, Trial, CaptureReply, Still, FrameBuffers, FrameBufferFree, FrameDrawn>;

// The bounds every reader holds messages to.
inline constexpr std::uint32_t maxText = 64 * 1024;
inline constexpr std::uint32_t maxProperties = 1024;
inline constexpr std::uint32_t maxSpectrum = 1024;
inline constexpr std::uint32_t maxRegions = 1024;
// A picture: up to an 8K display's frame.
inline constexpr std::int64_t maxPictureSide = 8192;
inline constexpr std::int64_t maxPicturePixels = 7680 * 4320;
// Frame buffers: a few, each up to an 8K display's frame (so all of them stay within what a
// compositor's shared-memory pool takes, 2 GiB); and the files a reader holds before the
// messages that carry them are whole.
inline constexpr std::uint32_t maxFrameBuffers = 3;
inline constexpr std::uint32_t maxHeldFiles = 4;
// Any message but a picture; a message with a picture.
inline constexpr std::uint32_t maxMessage = 4 * 1024 * 1024;
inline constexpr std::uint32_t maxPictureMessage = static_cast<std::uint32_t>(maxPicturePixels * 4 + 1024);

class ChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The message's bytes, length and kind first.
std::vector<std::uint8_t> encode(const Message& message);

// The files a message carries beside its bytes, in order; none for most kinds.
std::vector<SharedFile> filesOf(const Message& message);

// Reads messages from the bytes of a stream as they come. Throws ChannelError for bytes
// that are no message within the bounds; the stream is then of no more use.
class Reader {
public:
    // Descriptors that came with the stream's bytes, before the bytes they came with; taken
    // (and closed unless a message takes them). Throws ChannelError past `maxHeldFiles`.
    void receiveFiles(std::span<const int> descriptors);
    void feed(std::span<const std::uint8_t> bytes);
    // The next whole message, if one has come.
    std::optional<Message> next();
    // Bytes of a message begun and not finished.
    std::size_t pending() const { return buffer_.size(); }

private:
    std::vector<std::uint8_t> buffer_;
    std::deque<Message> ready_;
    std::deque<SharedFile> files_;
};

// Decodes one message body (its kind and fields, without the length), taking the files it
// carries from the front of `files`; throws ChannelError.
Message decode(std::span<const std::uint8_t> body, std::deque<SharedFile>& files);

}  // namespace vorlith::scenechannel
