/*
 * Turns scene host messages into bytes and back. `encode` writes a 4-byte length, a kind byte and
 * the fields; on the other side `Reader::feed` gathers bytes until a message is whole, decodes it
 * and queues it for `next`. The kind is the message's index in the variant, and fields carry no
 * names, so both sides need the same order of kinds and of fields. Files travel beside the bytes
 * and wait in a queue until a message claims them. Limits are checked while reading, where a
 * breach throws `ChannelError`; writing does not check them.
 */
#include "app/desktop/SceneChannel.h"

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace vorlith::scenechannel {

// Runs when the last holder lets go, so a descriptor is closed once; a negative one stands for no
// file.
File::~File() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

namespace {

// The kind is sent as a single byte, so each index of the variant has to fit in one.
static_assert(std::variant_size_v<Message> < 256);

// Appends fields to a growing buffer. Numbers go out lowest byte first by shifting, whatever the
// machine's own byte order: 258 becomes 2, 1, 0, 0.
class Out {
public:
    void u8(std::uint8_t value) { bytes.push_back(value); }
    void boolean(bool value) { u8(value ? 1 : 0); }
    void u32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void u64(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
    void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
    void f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }
    void f32(float value) { u32(std::bit_cast<std::uint32_t>(value)); }
    // The size in front counts bytes, so a text may contain zero bytes.
    void text(const std::string& value) {
        u32(static_cast<std::uint32_t>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
    }
    // Writes no length, so the reader must be able to work it out from fields written before.
    void raw(std::span<const std::uint8_t> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }

    std::vector<std::uint8_t> bytes;
};

// Reads fields from the front of one message body. `at_` never passes the end, because every read
// goes through `take`. The bytes and the file queue belong to the caller and must outlive it.
class In {
public:
    In(std::span<const std::uint8_t> bytes, std::deque<SharedFile>& files) : bytes_(bytes), files_(files) {}

    // Files are claimed in order of arrival, so they must be sent in the order of the messages
    // that carry them.
    SharedFile file() {
        if (files_.empty()) throw ChannelError("a scene host message came without the file it carries");
        SharedFile file = std::move(files_.front());
        files_.pop_front();
        return file;
    }

    std::span<const std::uint8_t> take(std::size_t count) {
        // Compares with what is left instead of adding to `at_`, since a sum could wrap around.
        // With 3 bytes left, a request for 4 throws and moves nothing.
        if (count > bytes_.size() - at_) throw ChannelError("a scene host message ends inside a field");
        auto part = bytes_.subspan(at_, count);
        at_ += count;
        return part;
    }
    std::uint8_t u8() { return take(1)[0]; }
    bool boolean() {
        const std::uint8_t value = u8();
        // Any other byte is refused instead of being taken as true, as it may mean that the two
        // sides disagree on the fields.
        if (value > 1) throw ChannelError("a scene host message has a truth value that is neither 0 nor 1");
        return value == 1;
    }
    std::uint32_t u32() {
        auto part = take(4);
        std::uint32_t value = 0;
        // The cast comes before the shift: a byte would otherwise be widened to a signed `int`,
        // and shifting 0x80 by 24 would reach its sign bit.
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(part[static_cast<std::size_t>(i)]) << (8 * i);
        return value;
    }
    std::uint64_t u64() {
        auto part = take(8);
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(part[static_cast<std::size_t>(i)]) << (8 * i);
        return value;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    // Any double, NaN included (a media position may be one).
    double anyF64() { return std::bit_cast<double>(u64()); }
    double f64() {
        const double value = anyF64();
        if (!std::isfinite(value)) throw ChannelError("a scene host message has a number that is not finite");
        return value;
    }
    float f32() {
        const float value = std::bit_cast<float>(u32());
        if (!std::isfinite(value)) throw ChannelError("a scene host message has a number that is not finite");
        return value;
    }
    // Checks the count before the caller loops or reserves memory by it, so a huge number in a
    // short message costs nothing.
    std::uint32_t count(std::uint32_t limit, const char* what) {
        const std::uint32_t value = u32();
        if (value > limit) throw ChannelError(std::string("a scene host message has too many ") + what);
        return value;
    }
    std::string text() {
        const std::uint32_t size = count(maxText, "bytes in a text");
        auto part = take(size);
        return std::string(part.begin(), part.end());
    }
    // Bytes left over mean that the sender wrote more fields than this side knows, so the message
    // is refused instead of being half understood.
    void end() const {
        if (at_ != bytes_.size()) throw ChannelError("a scene host message has bytes after its fields");
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::deque<SharedFile>& files_;
    std::size_t at_ = 0;
};

// Each entry is its name, a kind byte (0 number, 1 truth value, 2 text) and its value. A map
// holding only "mute" = true takes 4 + 4 + 4 + 1 + 1 = 14 bytes: count, name length, name, kind,
// value.
void put(Out& out, const std::map<std::string, WEValue>& values) {
    out.u32(static_cast<std::uint32_t>(values.size()));
    for (const auto& [name, value] : values) {
        out.text(name);
        if (value.isNumber()) {
            out.u8(0);
            out.f64(value.asNumber());
        } else if (value.isBool()) {
            out.u8(1);
            out.boolean(value.asBool());
        } else {
            out.u8(2);
            out.text(value.asString());
        }
    }
}

// A name that comes twice keeps its last value. Numbers may be NaN or infinite here, unlike in
// most other fields.
std::map<std::string, WEValue> getProperties(In& in) {
    std::map<std::string, WEValue> values;
    const std::uint32_t count = in.count(maxProperties, "properties");
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = in.text();
        switch (in.u8()) {
            case 0: values.insert_or_assign(std::move(name), WEValue::number(in.anyF64())); break;
            case 1: values.insert_or_assign(std::move(name), WEValue::boolean(in.boolean())); break;
            case 2: values.insert_or_assign(std::move(name), WEValue::string(in.text())); break;
            default: throw ChannelError("a scene host message has a property of no known kind");
        }
    }
    return values;
}

void putColor(Out& out, const CoverColors::Color& color) {
    out.f64(color.red);
    out.f64(color.green);
    out.f64(color.blue);
}

CoverColors::Color getColor(In& in) {
    CoverColors::Color color;
    color.red = in.f64();
    color.green = in.f64();
    color.blue = in.f64();
    return color;
}

// One byte when absent, nine when present.
void putOptionalDouble(Out& out, const std::optional<double>& value) {
    out.boolean(value.has_value());
    if (value) out.f64(*value);
}

std::optional<double> getOptionalDouble(In& in) {
    if (!in.boolean()) return std::nullopt;
    return in.anyF64();
}

void put(Out& out, const std::optional<WESceneMedia>& media) {
    out.boolean(media.has_value());
    if (!media) return;
    out.i32(static_cast<std::int32_t>(media->playback));
    // `getMedia` lists the same seven texts and must keep this order: all are plain texts, so a
    // swap would pass every check and only show up as mixed-up values.
    for (const std::string* text : {&media->title, &media->artist, &media->subTitle, &media->albumTitle,
                                    &media->albumArtist, &media->genres, &media->contentType})
        out.text(*text);
    putOptionalDouble(out, media->position);
    putOptionalDouble(out, media->duration);
    out.boolean(media->cover.has_value());
    // The cover comes last, so a state without one simply ends here.
    if (!media->cover) return;
    const auto& cover = *media->cover;
    out.i64(cover.id);
    out.i64(cover.width);
    out.i64(cover.height);
    out.u32(static_cast<std::uint32_t>(cover.pixels.size()));
    out.raw(cover.pixels);
    for (const auto* color : {&cover.colors.primary, &cover.colors.secondary, &cover.colors.tertiary,
                              &cover.colors.text, &cover.colors.highContrast})
        putColor(out, *color);
}

std::optional<WESceneMedia> getMedia(In& in) {
    if (!in.boolean()) return std::nullopt;
    WESceneMedia media;
    // The number is turned into a playback state only if it is a known one, so the field never
    // holds a value outside its enumeration.
    const auto playback = WESceneMedia::playbackFrom(in.i32());
    if (!playback) throw ChannelError("a scene host message has a playback state of no known kind");
    media.playback = *playback;
    for (std::string* text : {&media.title, &media.artist, &media.subTitle, &media.albumTitle, &media.albumArtist,
                              &media.genres, &media.contentType})
        *text = in.text();
    media.position = getOptionalDouble(in);
    media.duration = getOptionalDouble(in);
    if (!in.boolean()) return media;
    WESceneMedia::Cover cover;
    cover.id = in.i64();
    cover.width = in.i64();
    cover.height = in.i64();
    constexpr auto side = WESceneMedia::Cover::maxSide;
    // The sides are bounded before they are multiplied, so the product below cannot overflow and
    // two negative sides cannot pass as a positive size.
    if (cover.width < 0 || cover.height < 0 || cover.width > side || cover.height > side)
        throw ChannelError("a scene host message has a cover over its size");
    const std::uint32_t size = in.count(static_cast<std::uint32_t>(side * side * 4), "bytes in a cover");
    // The byte count has to agree with the sides: a 2 x 3 cover needs 2 * 3 * 4 = 24. A side of 0
    // passes with 0 bytes.
    if (size != static_cast<std::uint64_t>(cover.width * cover.height * 4))
        throw ChannelError("a scene host message has a cover whose bytes do not match its size");
    auto pixels = in.take(size);
    cover.pixels.assign(pixels.begin(), pixels.end());
    // Read into an array first, because C++ leaves the order of evaluating function arguments
    // open; five reads inside the constructor call could swap the colours.
    CoverColors::Color colors[5];
    for (auto& color : colors) color = getColor(in);
    cover.colors = CoverColors(colors[0], colors[1], colors[2], colors[3], colors[4]);
    media.cover = std::move(cover);
    return media;
}

// The pixels go without a length, as the reader gets it from width * height * 4.
void put(Out& out, const Picture& picture) {
    out.boolean(picture.image != nullptr);
    if (!picture.image) return;
    out.i64(picture.image->width());
    out.i64(picture.image->height());
    out.raw(picture.image->pixels());
}

Picture getPicture(In& in) {
    if (!in.boolean()) return {};
    const std::int64_t width = in.i64();
    const std::int64_t height = in.i64();
    // Each side is checked before the product, which therefore stays small enough for 64 bits.
    if (width <= 0 || height <= 0 || width > maxPictureSide || height > maxPictureSide ||
        width * height > maxPicturePixels)
        throw ChannelError("a scene host message has a picture of no allowed size");
    // Taking the bytes first means that a message which claims a large picture but is too short
    // fails before any image is allocated.
    auto pixels = in.take(static_cast<std::size_t>(width * height * 4));
    auto image = platform::RgbaImage::createForOverwrite(width, height);
    if (!image) throw ChannelError("a scene host message has a picture of no allowed size");
    std::memcpy(image->pixels().data(), pixels.data(), pixels.size());
    return {std::make_shared<const platform::RgbaImage>(std::move(*image))};
}

void putRect(Out& out, const Rect& rect) {
    out.f64(rect.x);
    out.f64(rect.y);
    out.f64(rect.width);
    out.f64(rect.height);
}

Rect getRect(In& in) {
    Rect rect;
    rect.x = in.f64();
    rect.y = in.f64();
    rect.width = in.f64();
    rect.height = in.f64();
    return rect;
}

// Each kind's fields, written and read in one order.
void fields(Out& out, const Start& m) {
    out.text(m.project);
    out.text(m.assets);
    out.u64(m.window);
    out.f64(m.viewWidth);
    out.f64(m.viewHeight);
    out.u32(m.width);
    out.u32(m.height);
    out.f64(m.backingScale);
    out.i32(m.scaleMode);
    out.i32(m.framesPerSecond);
    out.f64(m.renderScale);
    out.boolean(m.paused);
    out.f32(m.volume);
    out.boolean(m.muted);
    out.text(m.language);
    put(out, m.properties);
    put(out, m.media);
}
// `scaleMode` and `framesPerSecond` arrive as plain 32-bit integers; no range is applied to them
// here.
void fields(In& in, Start& m) {
    m.project = in.text();
    m.assets = in.text();
    m.window = in.u64();
    m.viewWidth = in.f64();
    m.viewHeight = in.f64();
    m.width = in.u32();
    m.height = in.u32();
    m.backingScale = in.f64();
    m.scaleMode = in.i32();
    m.framesPerSecond = in.i32();
    m.renderScale = in.f64();
    m.paused = in.boolean();
    m.volume = in.f32();
    m.muted = in.boolean();
    m.language = in.text();
    m.properties = getProperties(in);
    m.media = getMedia(in);
}
void fields(Out& out, const PointerMoved& m) {
    out.f64(m.x);
    out.f64(m.y);
}
void fields(In& in, PointerMoved& m) {
    m.x = in.f64();
    m.y = in.f64();
}
void fields(Out&, const PointerLeft&) {}
void fields(In&, PointerLeft&) {}
// A button event takes 2 bytes without a point and 18 with one.
void fields(Out& out, const PointerButton& m) {
    out.boolean(m.down);
    out.boolean(m.at.has_value());
    if (m.at) {
        out.f64(m.at->x);
        out.f64(m.at->y);
    }
}
void fields(In& in, PointerButton& m) {
    m.down = in.boolean();
    if (in.boolean()) {
        Point at;
        at.x = in.f64();
        at.y = in.f64();
        m.at = at;
    }
}
void fields(Out& out, const AudioSpectrum& m) {
    out.u32(static_cast<std::uint32_t>(m.levels.size()));
    for (float level : m.levels) out.f32(level);
}
// The limit is applied before `reserve`, and a level that is not finite is refused by `f32`.
void fields(In& in, AudioSpectrum& m) {
    const std::uint32_t count = in.count(maxSpectrum, "spectrum levels");
    m.levels.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) m.levels.push_back(in.f32());
}
void fields(Out& out, const NowPlaying& m) { put(out, m.media); }
void fields(In& in, NowPlaying& m) { m.media = getMedia(in); }
void fields(Out& out, const Properties& m) { put(out, m.values); }
void fields(In& in, Properties& m) { m.values = getProperties(in); }
void fields(Out& out, const Pause& m) { out.boolean(m.paused); }
void fields(In& in, Pause& m) { m.paused = in.boolean(); }
void fields(Out& out, const Audio& m) {
    out.f32(m.volume);
    out.boolean(m.muted);
}
void fields(In& in, Audio& m) {
    m.volume = in.f32();
    m.muted = in.boolean();
}
void fields(Out& out, const Settings& m) {
    out.i32(m.framesPerSecond);
    out.f64(m.renderScale);
    out.i32(m.scaleMode);
}
void fields(In& in, Settings& m) {
    m.framesPerSecond = in.i32();
    m.renderScale = in.f64();
    m.scaleMode = in.i32();
}
void fields(Out& out, const WindowChanged& m) {
    out.f64(m.viewWidth);
    out.f64(m.viewHeight);
    out.u32(m.width);
    out.u32(m.height);
    out.f64(m.backingScale);
}
void fields(In& in, WindowChanged& m) {
    m.viewWidth = in.f64();
    m.viewHeight = in.f64();
    m.width = in.u32();
    m.height = in.u32();
    m.backingScale = in.f64();
}
void fields(Out& out, const CaptureRequest& m) { out.u64(m.id); }
void fields(In& in, CaptureRequest& m) { m.id = in.u64(); }
void fields(Out& out, const Loaded& m) {
    out.boolean(m.usesAudio);
    out.boolean(m.usesMedia);
    out.f64(m.canvas.width);
    out.f64(m.canvas.height);
    out.u32(m.rowAlignment);
}
void fields(In& in, Loaded& m) {
    m.usesAudio = in.boolean();
    m.usesMedia = in.boolean();
    m.canvas.width = in.f64();
    m.canvas.height = in.f64();
    m.rowAlignment = in.u32();
    // A power of two has a single bit set, so clearing its lowest bit leaves 0: 256 & 255 is 0,
    // but 384 & 383 is 256. The lower bound also keeps out 0, which would pass the bit test.
    if (m.rowAlignment < 4 || m.rowAlignment > 4096 || (m.rowAlignment & (m.rowAlignment - 1)) != 0)
        throw ChannelError("a scene host message has a row alignment that is no power of two from 4 to 4096");
}
void fields(Out&, const FirstFrame&) {}
void fields(In&, FirstFrame&) {}
void fields(Out& out, const Heartbeat& m) {
    out.i64(m.framesDone);
    out.boolean(m.frameInFlight);
}
void fields(In& in, Heartbeat& m) {
    m.framesDone = in.i64();
    m.frameInFlight = in.boolean();
}
void fields(Out& out, const Failed& m) {
    out.boolean(m.tooSlow);
    out.boolean(m.ended);
    out.text(m.reason);
}
void fields(In& in, Failed& m) {
    m.tooSlow = in.boolean();
    m.ended = in.boolean();
    m.reason = in.text();
}
void fields(Out& out, const PressRegions& m) {
    out.u32(static_cast<std::uint32_t>(m.regions.size()));
    for (const Rect& rect : m.regions) putRect(out, rect);
}
void fields(In& in, PressRegions& m) {
    const std::uint32_t count = in.count(maxRegions, "press regions");
    for (std::uint32_t i = 0; i < count; ++i) m.regions.push_back(getRect(in));
}
void fields(Out& out, const MediaState& m) {
    out.boolean(m.wantsMedia);
    out.boolean(m.heardMedia);
    out.boolean(m.mayShowMedia);
}
void fields(In& in, MediaState& m) {
    m.wantsMedia = in.boolean();
    m.heardMedia = in.boolean();
    m.mayShowMedia = in.boolean();
}
void fields(Out& out, const Trial& m) { out.boolean(m.started); }
void fields(In& in, Trial& m) { m.started = in.boolean(); }
void fields(Out& out, const CaptureReply& m) {
    out.u64(m.id);
    put(out, m.picture);
}
// The id comes back from the request, so a reply can be matched to the capture that asked for it.
void fields(In& in, CaptureReply& m) {
    m.id = in.u64();
    m.picture = getPicture(in);
}
void fields(Out& out, const Still& m) {
    put(out, m.picture);
    out.f64(m.canvas.width);
    out.f64(m.canvas.height);
}
void fields(In& in, Still& m) {
    m.picture = getPicture(in);
    m.canvas.width = in.f64();
    m.canvas.height = in.f64();
}

// The file is not among the bytes; `filesOf` hands it out for sending beside them.
void fields(Out& out, const FrameBuffers& m) {
    out.u32(m.generation);
    out.u32(m.width);
    out.u32(m.height);
    out.u32(m.stride);
    out.u32(m.count);
}
void fields(In& in, FrameBuffers& m) {
    m.generation = in.u32();
    m.width = in.u32();
    m.height = in.u32();
    m.stride = in.u32();
    m.count = in.u32();
    // One factor is widened first, since the product of two 32-bit numbers could wrap and slip
    // under the limit.
    if (m.width == 0 || m.height == 0 || m.width > maxPictureSide || m.height > maxPictureSide ||
        std::int64_t{m.width} * m.height > maxPicturePixels)
        throw ChannelError("a scene host message has frame buffers of no allowed size");
    // A row holds at least 4 bytes per pixel and may be padded. For a width of 100, a stride of
    // 396 is too short and 402 is not a multiple of 4, while 400 fits exactly.
    if (m.stride < std::uint64_t{m.width} * 4 || m.stride > maxPictureSide * 4 || m.stride % 4 != 0)
        throw ChannelError("a scene host message has frame buffers whose rows do not fit their width");
    if (m.count == 0 || m.count > maxFrameBuffers)
        throw ChannelError("a scene host message has too many frame buffers");
    // Claimed last, so a message refused by the checks above leaves the file in the queue.
    m.file = in.file();
}
void fields(Out& out, const FrameBufferFree& m) {
    out.u32(m.generation);
    out.u32(m.index);
}
void fields(In& in, FrameBufferFree& m) {
    m.generation = in.u32();
    m.index = in.u32();
    // Only the fixed maximum is known here; how many buffers this generation really has must be
    // checked by whoever holds them.
    if (m.index >= maxFrameBuffers) throw ChannelError("a scene host message names a frame buffer past the last");
}
void fields(Out& out, const FrameDrawn& m) {
    out.u32(m.generation);
    out.u32(m.index);
}
void fields(In& in, FrameDrawn& m) {
    m.generation = in.u32();
    m.index = in.u32();
    if (m.index >= maxFrameBuffers) throw ChannelError("a scene host message names a frame buffer past the last");
}

bool carriesPicture(std::uint8_t kind) {
    // The indexes are taken from the types themselves, so they stay right when the variant is
    // reordered.
    return kind == Message(CaptureReply{}).index() || kind == Message(Still{}).index();
}

// Turns a kind known only at run time into a variant alternative. The fold tries the indexes in
// turn; the one that matches creates its message, reads the fields and yields true, which ends the
// search. Kind 2 is thus compared with 0, 1 and 2 and no further.
template <std::size_t... Kinds>
Message decodeKind(std::size_t kind, In& in, std::index_sequence<Kinds...>) {
    Message message;
    const bool known =
        ((kind == Kinds ? (message.emplace<Kinds>(), fields(in, std::get<Kinds>(message)), true) : false) || ...);
    if (!known) throw ChannelError("a scene host message is of no known kind");
    return message;
}

}  // namespace

std::vector<std::uint8_t> encode(const Message& message) {
    Out out;
    // Holds the place of the length, which is known only after the fields are written. It does not
    // count its own 4 bytes: a `Pause` message is 6 bytes long and has length 2, for the kind and
    // one truth value.
    out.u32(0);
    out.u8(static_cast<std::uint8_t>(message.index()));
    std::visit([&out](const auto& fieldsOf) { fields(out, fieldsOf); }, message);
    const auto length = static_cast<std::uint32_t>(out.bytes.size() - 4);
    for (int i = 0; i < 4; ++i) out.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    // A member of a local object is not moved by a plain `return`, so without the move the whole
    // buffer, perhaps a full picture, would be copied.
    return std::move(out.bytes);
}

// The result shares ownership, so the descriptor stays open while either the message or this list
// exists.
std::vector<SharedFile> filesOf(const Message& message) {
    if (const auto* buffers = std::get_if<FrameBuffers>(&message)) return {buffers->file};
    return {};
}

// `body` starts at the kind byte, without the length. An empty body throws at the first read.
Message decode(std::span<const std::uint8_t> body, std::deque<SharedFile>& files) {
    In in(body, files);
    const std::uint8_t kind = in.u8();
    Message message = decodeKind(kind, in, std::make_index_sequence<std::variant_size_v<Message>>());
    in.end();
    return message;
}

// Accepts any split of the stream, from single bytes to several messages at once. If a 6-byte
// message comes as 3 + 3, the first call keeps 3 bytes and returns; the second fills the 5-byte
// head, finds length 2, adds the last byte and decodes. When it throws, messages completed earlier
// stay ready, but the refused one is still in `buffer_`.
void Reader::feed(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // The head first, so that a length over the bounds is refused before its bytes are kept.
        if (buffer_.size() < 5) {
            const std::size_t taken = std::min<std::size_t>(5 - buffer_.size(), bytes.size());
            buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
            bytes = bytes.subspan(taken);
            if (buffer_.size() < 5) return;
        }
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<std::uint32_t>(buffer_[static_cast<std::size_t>(i)]) << (8 * i);
        const std::uint8_t kind = buffer_[4];
        // A length of 0 would make `whole` 4, less than the 5 bytes already held, and the
        // subtraction below would wrap around.
        if (length == 0) throw ChannelError("a scene host message has no kind");
        // The kind is part of the head because the limit depends on it: messages with a picture
        // have their own.
        if (length > (carriesPicture(kind) ? maxPictureMessage : maxMessage))
            throw ChannelError("a scene host message is over its size: " + std::to_string(length) + " bytes");
        const std::size_t whole = 4 + static_cast<std::size_t>(length);
        const std::size_t taken = std::min(whole - buffer_.size(), bytes.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        bytes = bytes.subspan(taken);
        if (buffer_.size() < whole) return;
        // Decoding happens as soon as the last byte arrives, so the files of a message must have
        // gone through `receiveFiles` before that.
        ready_.push_back(decode(std::span<const std::uint8_t>(buffer_).subspan(4), files_));
        buffer_.clear();
    }
}

// Takes over the descriptors; the caller must not close them afterwards.
void Reader::receiveFiles(std::span<const int> descriptors) {
    // Each closes with its holder, whether or not a message takes it.
    for (int descriptor : descriptors) files_.push_back(std::make_shared<const File>(descriptor));
    // Checked after all are stored, so those over the limit have an owner that closes them too.
    if (files_.size() > maxHeldFiles) throw ChannelError("a scene host sent more files than its messages carry");
}

// Gives the oldest decoded message. None means only that no further message is complete yet.
std::optional<Message> Reader::next() {
    if (ready_.empty()) return std::nullopt;
    Message message = std::move(ready_.front());
    ready_.pop_front();
    return message;
}

}  // namespace vorlith::scenechannel
