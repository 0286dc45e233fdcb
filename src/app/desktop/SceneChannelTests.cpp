#include "app/desktop/SceneChannel.h"
#include "app/desktop/SceneChannelEndpoint.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace vorlith::scenechannel {
namespace {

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
std::vector<Message> everyKind() {
    Start start;
    start.project = "/home/someone/scene";
    start.assets = "/home/someone/assets";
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
            Loaded{.usesAudio = true, .usesMedia = false, .canvas = Size{1920, 1080}},
            FirstFrame{},
            Heartbeat{.framesDone = 1234, .frameInFlight = true},
            Failed{.tooSlow = true, .reason = "60 frames in a row took over 50 ms on the GPU"},
            PressRegions{.regions = {Rect{1, 2, 3, 4}, Rect{5, 6, 7, 8}}},
            MediaState{.wantsMedia = true, .heardMedia = false, .mayShowMedia = true},
            Trial{.started = true},
            CaptureReply{.id = 77, .picture = {picture(3, 2)}},
            CaptureReply{.id = 78, .picture = {}},
            Still{.picture = {picture(2, 2)}, .canvas = Size{320, 180}}};
}

std::vector<std::uint8_t> withLength(std::uint32_t length, std::vector<std::uint8_t> rest) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

TEST(SceneChannel, EveryKindReadsBackAsItWasSentEvenOneByteAtATime) {
    std::vector<std::uint8_t> stream;
    const auto messages = everyKind();
    for (const auto& message : messages) {
        const auto bytes = encode(message);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    Reader reader;
    std::vector<Message> read;
    for (std::uint8_t byte : stream) {
        reader.feed(std::span<const std::uint8_t>(&byte, 1));
        while (auto message = reader.next()) read.push_back(std::move(*message));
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
}

struct Refused {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

class SceneChannelRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(SceneChannelRefuses, BytesThatAreNoMessageWithinTheBounds) {
    Reader reader;
    EXPECT_THROW(reader.feed(GetParam().bytes), ChannelError);
    // Nothing of the claimed size was kept: a length is refused before its bytes come.
    EXPECT_LE(reader.pending(), 64u * 1024u);
}

std::vector<std::uint8_t> pictureClaiming(std::int64_t width, std::int64_t height) {
    std::vector<std::uint8_t> body{static_cast<std::uint8_t>(Message(Still{}).index()), 1};
    for (std::int64_t side : {width, height})
        for (int i = 0; i < 8; ++i)
            body.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(side) >> (8 * i)));
    return withLength(static_cast<std::uint32_t>(body.size()), body);
}

std::vector<std::uint8_t> heartbeatWith(std::vector<std::uint8_t> tail) {
    std::vector<std::uint8_t> body{static_cast<std::uint8_t>(Message(Heartbeat{}).index()), 0, 0, 0, 0, 0, 0, 0, 0};
    body.insert(body.end(), tail.begin(), tail.end());
    return withLength(static_cast<std::uint32_t>(body.size()), body);
}

std::vector<std::uint8_t> pointerAt(double x) {
    auto bytes = encode(PointerMoved{.x = 0, .y = 0});
    const auto raw = std::bit_cast<std::uint64_t>(x);
    for (int i = 0; i < 8; ++i) bytes[5 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(raw >> (8 * i));
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SceneChannelRefuses,
    ::testing::Values(Refused{"HugeLength", withLength(0xFFFFFFF0u, {0})},
                      Refused{"HugePictureMessage",
                              withLength(maxPictureMessage + 1, {static_cast<std::uint8_t>(Message(Still{}).index())})},
                      Refused{"PlainMessageOverItsBound", withLength(maxMessage + 1, {0})},
                      Refused{"NoKind", withLength(0, {0})}, Refused{"UnknownKind", withLength(1, {200})},
                      Refused{"TruthValueTwo", heartbeatWith({2})},
                      Refused{"BytesAfterTheFields", heartbeatWith({0, 9})},
                      Refused{"EndsInsideAField",
                              withLength(3, {static_cast<std::uint8_t>(Message(Heartbeat{}).index()), 1, 2})},
                      Refused{"PictureOverTheSideLimit", pictureClaiming(9000, 1)},
                      Refused{"PictureOfNegativeSide", pictureClaiming(-1, 5)},
                      Refused{"PictureWithoutItsPixels", pictureClaiming(4, 4)},
                      Refused{"NotANumber", pointerAt(std::numeric_limits<double>::quiet_NaN())},
                      Refused{"Infinity", pointerAt(std::numeric_limits<double>::infinity())}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// Runs GLib's default context until `done` or a few seconds have passed.
template <typename Done>
bool iterateUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return done();
}

TEST(SceneChannelEndpoint, AMessageLargerThanTheSocketsBufferArrivesWholeWithoutBlockingTheSender) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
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

}  // namespace
}  // namespace vorlith::scenechannel
