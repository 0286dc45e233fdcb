/*
 * Checks that scene-channel messages come through encoding, the socket and decoding unchanged, and
 * that bytes outside the protocol's bounds are refused. The first half works on encode and Reader
 * alone: everyKind supplies good messages, and small builders craft the malformed bytes for the
 * parameterised cases. The second half joins Endpoint objects or raw descriptors through
 * socketpair and turns GLib's default context with iterateUntil, without which nothing arrives.
 * The malformed cases aim at one rule at a time, and a new one should too.
 */
#include "app/desktop/SceneChannel.h"
#include "app/desktop/SceneChannelEndpoint.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorlith::scenechannel {
namespace {

// Byte i holds i * 7 cut to eight bits, so byte 37 is 259 - 256 = 3. As 7 is odd, the values
// repeat only after 256 bytes, or 64 pixels, and a shift by a few bytes shows up in a comparison.
std::shared_ptr<const platform::RgbaImage> picture(std::int64_t width, std::int64_t height) {
    auto image = platform::RgbaImage::create(width, height);
    for (std::size_t i = 0; i < image->pixels().size(); ++i) image->pixels()[i] = static_cast<std::uint8_t>(i * 7);
    return std::make_shared<const platform::RgbaImage>(std::move(*image));
}

WESceneMedia someMedia() {
    WESceneMedia media;
    media.playback = WESceneMedia::Playback::playing;
    media.title = "一首歌";
    media.artist = "Someone";
    // The reader must let NaN through here, while the NotANumber case below has it refuse NaN as a
    // pointer coordinate.
    media.position = std::numeric_limits<double>::quiet_NaN();
    media.duration = 200;
    WESceneMedia::Cover cover;
    cover.id = 9;
    cover.width = 2;
    cover.height = 1;
    cover.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    cover.colors = CoverColors({0.1, 0.2, 0.3}, {}, {}, {1, 1, 1}, {});
    media.cover = cover;
    return media;
}

// Every kind, with fields that tell a dropped or swapped field apart.
SharedFile someFile() {
    const int file = memfd_create("scene-channel-test", MFD_CLOEXEC);
    EXPECT_GE(file, 0);
    EXPECT_EQ(ftruncate(file, 4096), 0);
    return std::make_shared<const File>(file);
}

// Copies of the descriptors of the files `message` carries, as the socket would pass them.
std::vector<int> passedFiles(const Message& message) {
    std::vector<int> copies;
    for (const auto& file : filesOf(message)) copies.push_back(fcntl(file->descriptor(), F_DUPFD_CLOEXEC, 0));
    return copies;
}

// FrameBuffers has to stay third from the end, because the round-trip test picks it out by that
// place. PointerButton, NowPlaying and CaptureReply each come once with their optional part and
// once without it.
std::vector<Message> everyKind() {
    Start start;
    start.project = "/home/someone/scene";
    start.assets = "/home/someone/assets";
    // Needs 37 bits: a window id cut to 32 would come back as 0x34567890.
    start.window = 0x1234567890ULL;
    start.viewWidth = 1280.5;
    start.viewHeight = 720;
    start.width = 2561;
    start.height = 1440;
    start.backingScale = 2;
    start.scaleMode = 2;
    start.framesPerSecond = 60;
    start.renderScale = 0.5;
    start.paused = false;
    start.volume = 0.25f;
    start.muted = true;
    start.language = "zh-chs";
    start.properties = {
        {"speed", WEValue::number(1.5)}, {"on", WEValue::boolean(true)}, {"name", WEValue::string("x")}};
    start.media = someMedia();
    return {start,
            PointerMoved{.x = 3.5, .y = -2},
            PointerLeft{},
            PointerButton{.down = true, .at = Point{4, 5}},
            PointerButton{.down = false, .at = std::nullopt},
            AudioSpectrum{.levels = {0, 0.5f, 1}},
            NowPlaying{.media = someMedia()},
            NowPlaying{.media = std::nullopt},
            Properties{.values = {{"a", WEValue::number(2)}}},
            Pause{.paused = false},
            Audio{.volume = 0.75f, .muted = false},
            Settings{.framesPerSecond = 24, .renderScale = 0.75, .scaleMode = 1},
            WindowChanged{.viewWidth = 800, .viewHeight = 600, .width = 1600, .height = 1200, .backingScale = 2},
            CaptureRequest{.id = 77},
            Loaded{.usesAudio = true, .usesMedia = false, .canvas = Size{1920, 1080}, .rowAlignment = 64},
            FirstFrame{},
            Heartbeat{.framesDone = 1234, .frameInFlight = true},
            Failed{.tooSlow = true, .reason = "60 frames in a row took over 50 ms on the GPU"},
            Failed{.ended = true, .reason = "a scene script ran on past its 50 ms of CPU and could not be stopped"},
            PressRegions{.regions = {Rect{1, 2, 3, 4}, Rect{5, 6, 7, 8}}},
            MediaState{.wantsMedia = true, .heardMedia = false, .mayShowMedia = true},
            Trial{.started = true},
            CaptureReply{.id = 77, .picture = {picture(3, 2)}},
            CaptureReply{.id = 78, .picture = {}},
            Still{.picture = {picture(2, 2)}, .canvas = Size{320, 180}},
            FrameBuffers{.generation = 7, .width = 641, .height = 3, .stride = 2568, .count = 3, .file = someFile()},
            FrameBufferFree{.generation = 7, .index = 2},
            FrameDrawn{.generation = 7, .index = 1}};
}

// Writes the four-byte length prefix, lowest byte first, ahead of `rest`. The length is taken as
// given and not measured, so a case can claim more than it sends: 0xFFFFFFF0 becomes F0 FF FF FF
// with a single byte behind it.
std::vector<std::uint8_t> withLength(std::uint32_t length, std::vector<std::uint8_t> rest) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// One reader serves the whole run, so bytes left over from one message would spoil those after it.
// Single bytes make it stop inside lengths and fields, where next() has to return nothing yet.
TEST(SceneChannel, EveryKindReadsBackAsItWasSentEvenOneByteAtATime) {
    const auto messages = everyKind();
    Reader reader;
    std::vector<Message> read;
    for (const auto& message : messages) {
        // Its files come with its first byte.
        reader.receiveFiles(passedFiles(message));
        for (std::uint8_t byte : encode(message)) {
            reader.feed(std::span<const std::uint8_t>(&byte, 1));
            while (auto next = reader.next()) read.push_back(std::move(*next));
        }
    }
    ASSERT_EQ(read.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        // The NaN position never compares equal; its bytes do.
        EXPECT_EQ(encode(read[i]), encode(messages[i]));
        if (!std::holds_alternative<Start>(messages[i]) && !std::holds_alternative<NowPlaying>(messages[i]))
            EXPECT_EQ(read[i], messages[i]);
    }
    EXPECT_EQ(reader.pending(), 0u);
    // The file read is the one sent, through a descriptor of its own.
    const auto& sent = std::get<FrameBuffers>(messages[messages.size() - 3]);
    const auto& got = std::get<FrameBuffers>(read[read.size() - 3]);
    ASSERT_TRUE(got.file);
    struct stat a {
    }, b{};
    ASSERT_EQ(fstat(sent.file->descriptor(), &a), 0);
    ASSERT_EQ(fstat(got.file->descriptor(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_NE(sent.file->descriptor(), got.file->descriptor());
}

// One malformed input. GoogleTest makes `name` the suffix of the test's name, so it must be unique
// within the suite and hold only letters and digits.
struct Refused {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Files that come with the bytes.
    std::size_t files = 0;
};

class SceneChannelRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(SceneChannelRefuses, BytesThatAreNoMessageWithinTheBounds) {
    Reader reader;
    std::vector<int> files;
    for (std::size_t i = 0; i < GetParam().files; ++i) files.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_THROW(
        {
            reader.receiveFiles(files);
            reader.feed(GetParam().bytes);
        },
        ChannelError);
    // Nothing of the claimed size was kept: a length is refused before its bytes come.
    EXPECT_LE(reader.pending(), 64u * 1024u);
}

// Builds a Still whose length prefix is right but whose body stops after the sides, so the fields
// must cause the refusal. The body is 18 bytes: the kind, a 1 and two 64-bit sides, lowest byte
// first. Width 9000 (0x2328) goes out as 28 23 and six zeros, -1 as eight FF bytes.
std::vector<std::uint8_t> pictureClaiming(std::int64_t width, std::int64_t height) {
    std::vector<std::uint8_t> body{static_cast<std::uint8_t>(Message(Still{}).index()), 1};
    for (std::int64_t side : {width, height})
        for (int i = 0; i < 8; ++i)
            body.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(side) >> (8 * i)));
    return withLength(static_cast<std::uint32_t>(body.size()), body);
}

// Eight zero bytes for framesDone follow the kind, so `tail` begins at frameInFlight: {2} is a
// truth value other than 0 or 1, and {0, 9} leaves one byte over. The prefix counts the tail, so
// the length itself is right.
std::vector<std::uint8_t> heartbeatWith(std::vector<std::uint8_t> tail) {
    std::vector<std::uint8_t> body{static_cast<std::uint8_t>(Message(Heartbeat{}).index()), 0, 0, 0, 0, 0, 0, 0, 0};
    body.insert(body.end(), tail.begin(), tail.end());
    return withLength(static_cast<std::uint32_t>(body.size()), body);
}

// Encodes a good message and overwrites x, leaving y at 0. Offset 5 skips the four-byte length and
// the kind, so it holds only while x is encoded first. Infinity, 0x7FF0000000000000, puts F0 in
// byte 11 and 7F in byte 12.
std::vector<std::uint8_t> pointerAt(double x) {
    auto bytes = encode(PointerMoved{.x = 0, .y = 0});
    const auto raw = std::bit_cast<std::uint64_t>(x);
    for (int i = 0; i < 8; ++i) bytes[5 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(raw >> (8 * i));
    return bytes;
}

// The file stays null here and arrives apart from the bytes: a case about the numbers asks for one
// descriptor through Refused::files.
std::vector<std::uint8_t> frameBuffers(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                       std::uint32_t count) {
    return encode(FrameBuffers{.generation = 1, .width = width, .height = height, .stride = stride, .count = count});
}

// 48 is 32 + 16, no power of two; 8192 is one, so there only the upper bound can refuse it. The 64
// in everyKind is accepted.
std::vector<std::uint8_t> loadedAligned(std::uint32_t alignment) {
    return encode(Loaded{.usesAudio = false, .usesMedia = false, .canvas = {}, .rowAlignment = alignment});
}

// Index 3 is refused with no FrameBuffers read before it, so the bound is the largest count
// allowed, 3, and not the count of the current generation.
std::vector<std::uint8_t> bufferAt(std::uint32_t index) { return encode(FrameDrawn{.generation = 1, .index = index}); }

// The length bound depends on the kind: the Still case has to pass maxPictureMessage, the plain
// one maxMessage. A row of 8193 pixels needs 32772 bytes, so that stride fits and the side is at
// fault; 8192 by 8192 keeps both sides within the limit but makes 67108864 pixels. For 640 pixels
// a row needs 2560 bytes: 2556 is too short, and 2562 is long enough but no multiple of four.
INSTANTIATE_TEST_SUITE_P(
    Cases, SceneChannelRefuses,
    ::testing::Values(
        Refused{"HugeLength", withLength(0xFFFFFFF0u, {0})},
        Refused{"HugePictureMessage",
                withLength(maxPictureMessage + 1, {static_cast<std::uint8_t>(Message(Still{}).index())})},
        Refused{"PlainMessageOverItsBound", withLength(maxMessage + 1, {0})}, Refused{"NoKind", withLength(0, {0})},
        Refused{"UnknownKind", withLength(1, {200})}, Refused{"TruthValueTwo", heartbeatWith({2})},
        Refused{"BytesAfterTheFields", heartbeatWith({0, 9})},
        Refused{"EndsInsideAField", withLength(3, {static_cast<std::uint8_t>(Message(Heartbeat{}).index()), 1, 2})},
        Refused{"PictureOverTheSideLimit", pictureClaiming(9000, 1)},
        Refused{"PictureOfNegativeSide", pictureClaiming(-1, 5)},
        Refused{"PictureWithoutItsPixels", pictureClaiming(4, 4)},
        Refused{"NotANumber", pointerAt(std::numeric_limits<double>::quiet_NaN())},
        Refused{"Infinity", pointerAt(std::numeric_limits<double>::infinity())},
        Refused{"FrameBuffersWithoutTheirFile", frameBuffers(640, 480, 2560, 3)},
        Refused{"FrameBuffersOfNoWidth", frameBuffers(0, 480, 2560, 3), 1},
        Refused{"FrameBuffersOverTheSideLimit", frameBuffers(8193, 1, 32772, 1), 1},
        Refused{"FrameBuffersOverThePixelLimit", frameBuffers(8192, 8192, 32768, 1), 1},
        Refused{"FrameBufferRowsShorterThanTheirWidth", frameBuffers(640, 480, 2556, 3), 1},
        Refused{"FrameBufferRowsOfNoWholePixel", frameBuffers(640, 480, 2562, 3), 1},
        Refused{"FrameBufferRowsOverTheirBound", frameBuffers(640, 480, 40000, 3), 1},
        Refused{"NoFrameBuffers", frameBuffers(640, 480, 2560, 0), 1},
        Refused{"TooManyFrameBuffers", frameBuffers(640, 480, 2560, 4), 1},
        Refused{"AFrameInABufferPastTheLast", bufferAt(3)}, Refused{"RowAlignmentOfNoPowerOfTwo", loadedAligned(48)},
        Refused{"RowAlignmentOverItsBound", loadedAligned(8192)},
        Refused{"MoreFilesThanMessagesCarry", bufferAt(0), maxHeldFiles + 1}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// Runs GLib's default context until `done` or a few seconds have passed.
template <typename Done>
bool iterateUntil(Done done) {
    // Each turn is non-blocking, so the deadline holds even when no event comes; a blocking turn
    // could sleep past it. Asking done() again at the end counts a condition met by the last turn.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return done();
}

// Both ends live on this one thread, and b reads only while iterateUntil runs. The picture has
// 1024 × 768 × 4 = 3145728 bytes, so a send that waited for room would hang here. The heartbeat
// must stay queued behind it.
TEST(SceneChannelEndpoint, AMessageLargerThanTheSocketsBufferArrivesWholeWithoutBlockingTheSender) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Declared before the endpoints, whose callbacks refer to them, so they are destroyed after
    // them.
    std::vector<Message> received;
    std::string ended;
    Endpoint a(
        pair[0], [](Message) {}, [&](std::string why) { ended = why; });
    Endpoint b(
        pair[1], [&](Message message) { received.push_back(std::move(message)); }, [](std::string) {});
    const Message big = CaptureReply{.id = 5, .picture = {picture(1024, 768)}};
    a.send(big);
    a.send(Heartbeat{.framesDone = 3, .frameInFlight = false});
    ASSERT_TRUE(iterateUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], big);
    EXPECT_EQ(received[1], (Message(Heartbeat{.framesDone = 3, .frameInFlight = false})));
    EXPECT_TRUE(ended.empty());
}

// The first half claims a length of 0x7FFFFFFF with one byte behind it: the end has to come from
// the prefix alone, not from waiting for the rest. In the second half the peer closes without
// sending, which gives a reason of its own.
TEST(SceneChannelEndpoint, TheOtherEndSendingNoMessageEndsTheChannelWithWhy) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string ended;
    int messages = 0;
    Endpoint reader(
        pair[0], [&](Message) { ++messages; }, [&](std::string why) { ended = why; });
    const auto bytes = withLength(0x7FFFFFFFu, {0});
    ASSERT_EQ(write(pair[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(iterateUntil([&] { return !ended.empty(); }));
    EXPECT_NE(ended.find("over its size"), std::string::npos) << ended;
    EXPECT_FALSE(reader.isOpen());
    close(pair[1]);

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string closed;
    Endpoint left(
        pair[0], [](Message) {}, [&](std::string why) { closed = why; });
    close(pair[1]);
    ASSERT_TRUE(iterateUntil([&] { return !closed.empty(); }));
    EXPECT_EQ(closed, "the scene channel was closed");
    EXPECT_EQ(messages, 0);
}

TEST(SceneChannelEndpoint, AFileCrossesWithItsMessageAndFilesNoMessageCarriesEndTheChannel) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::vector<Message> received;
    Endpoint a(
        pair[0], [](Message) {}, [](std::string) {});
    Endpoint b(
        pair[1], [&](Message message) { received.push_back(std::move(message)); }, [](std::string) {});
    const SharedFile file = someFile();
    // Written through the sender's descriptor at offset 100 and read back through the received
    // one, which only works if both name the same file.
    ASSERT_EQ(pwrite(file->descriptor(), "frame", 5, 100), 5);
    // Queued behind a message larger than the socket's buffer, so it waits for the other end.
    a.send(CaptureReply{.id = 1, .picture = {picture(1024, 768)}});
    a.send(FrameBuffers{.generation = 2, .width = 16, .height = 16, .stride = 64, .count = 1, .file = file});
    a.send(FrameDrawn{.generation = 2, .index = 0});
    ASSERT_TRUE(iterateUntil([&] { return received.size() == 3; }));
    const auto& buffers = std::get<FrameBuffers>(received[1]);
    ASSERT_TRUE(buffers.file);
    char read[5] = {};
    EXPECT_EQ(pread(buffers.file->descriptor(), read, 5, 100), 5);
    EXPECT_EQ(std::string(read, 5), "frame");
    EXPECT_EQ(received[2], Message(FrameDrawn{.generation = 2, .index = 0}));

    // A peer that sends descriptors beside bytes of no message that carries them.
    int raw[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, raw), 0);
    std::string ended;
    Endpoint reader(
        raw[0], [](Message) {}, [&](std::string why) { ended = why; });
    const auto bytes = encode(Heartbeat{});
    std::vector<int> files;
    for (std::uint32_t i = 0; i <= maxHeldFiles; ++i) files.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    iovec part{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    // CMSG_SPACE counts the padding after the data and sizes the buffer; CMSG_LEN below leaves it
    // out, as cmsg_len must.
    std::vector<std::uint8_t> control(CMSG_SPACE(sizeof(int) * files.size()));
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int) * files.size());
    std::memcpy(CMSG_DATA(rights), files.data(), sizeof(int) * files.size());
    ASSERT_EQ(sendmsg(raw[1], &header, 0), static_cast<ssize_t>(bytes.size()));
    // Descriptors in flight hold references of their own, so the sender's can be closed once
    // sendmsg returns.
    for (int sent : files) close(sent);
    ASSERT_TRUE(iterateUntil([&] { return !ended.empty(); }));
    EXPECT_NE(ended.find("files"), std::string::npos) << ended;
    close(raw[1]);
}

}  // namespace
}  // namespace vorlith::scenechannel
