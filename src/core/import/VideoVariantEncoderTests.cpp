/*
 * Runs the encoder on small videos generated with ffmpeg, and checks the frame grid and the rate
 * arithmetic on plain numbers without files. The fixture gives its tests a temporary folder and a
 * stop flag that stays unset. Tests that make a copy probe the source, encode, read the result
 * back with `readMovie` and probe it again, so a mistake in the probe can't hide one in the
 * encode. The failure test checks both the message and that nothing is left at the destination.
 */
#include "core/import/VideoVariantEncoder.h"

#include "testing/GreyVideos.h"
#include "testing/TemporaryFolder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

namespace vorlith {
namespace {

namespace fs = std::filesystem;

// What a written copy holds, read back with libav rather than through the probe under test.
struct WrittenMovie {
    AVCodecID videoCodec = AV_CODEC_ID_NONE;
    // The size as stored, before any rotation is applied, unlike the display size that the probe
    // reports.
    int codedWidth = 0;
    int codedHeight = 0;
    int videoPackets = 0;
    double rotation = 0;
    int audioStreams = 0;
    std::string format;
};

// Returns nothing when the file can't be opened. avformat_open_input frees the context itself on
// failure, so that path has nothing to close.
std::optional<WrittenMovie> readMovie(const fs::path& file) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    WrittenMovie movie;
    // Copied into a string of its own, so it remains valid after the context is closed.
    movie.format = context->iformat->name;
    avformat_find_stream_info(context, nullptr);
    // No stream has index -1, so a file without video counts no video packets.
    int video = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++movie.audioStreams;
        // The first video stream wins and later ones are skipped. Audio is counted before this
        // line, as the `continue` would pass over it.
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || video >= 0) continue;
        video = static_cast<int>(i);
        movie.videoCodec = stream->codecpar->codec_id;
        movie.codedWidth = stream->codecpar->width;
        movie.codedHeight = stream->codecpar->height;
        // The side data is handed out as bytes but holds the matrix as 32-bit integers, which is
        // what the rotation function takes. Without a matrix the rotation stays 0.
        if (const auto* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))
            movie.rotation = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    }
    AVPacket* packet = av_packet_alloc();
    // Ends at the end of the file or on a read error. Each packet read holds a reference that must
    // be released before the next one, or its data leaks.
    while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == video) ++movie.videoPackets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return movie;
}

// `extra` lands between the first input and the output file, so it may start with further inputs
// and must then go on with output options: ffmpeg applies options to the file named after them.
// The result has to be checked, since a failed run leaves no usable fixture.
bool makeFixture(const fs::path& file, const std::string& source, const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(file.string());
    return testing::runFFmpeg(arguments);
}

class VideoVariantEncoderFixture : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    // encode takes the flag by reference, so it lives in the fixture for the length of the test.
    std::atomic<bool> notCancelled{false};
};

TEST_F(VideoVariantEncoderFixture, MakesTheTargetSizeAndRateOfA4KVideoWithItsAudio) {
    const auto source = folder / "4k.mp4";
    ASSERT_TRUE(makeFixture(source, "testsrc2=s=3840x2160:r=60:d=0.2",
                            {"-f", "lavfi", "-i", "sine=d=0.2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                             "yuv420p", "-c:a", "aac", "-shortest"}));
    const auto probed = VideoVariantEncoder::probe(source);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->width, 3840);
    EXPECT_EQ(probed->height, 2160);
    EXPECT_EQ(probed->framesPerSecond, 60);
    EXPECT_TRUE(probed->canCopy);
    EXPECT_GT(probed->bitRate, 0);
    EXPECT_GT(probed->audioBitRate, 0);
    // AAC stores sound in blocks of 1024 samples, so the length need not be exactly 0.2 seconds.
    EXPECT_NEAR(probed->duration, 0.2, 0.05);

    // A 4K display at medium quality and 30 frames per second.
    const auto target = VideoVariant::target(probed->width, probed->height, probed->framesPerSecond, 3840, 2160,
                                             ScaleMode::fill, 0.5, 30);
    // The display matches the source, so the ratio is 1 and the scale is the quality, 0.5: 3840 ×
    // 2160 becomes 1920 × 1080. 30 is below 0.99 × 60 = 59.4, so the rate is lowered too. The copy
    // keeps 0.5 × 0.25 = 0.125 of the pixel rate, well under 0.75.
    ASSERT_EQ(target, (VideoVariant{1920, 1080, 30}));
    const VideoVariant wanted = *target;
    const auto copy = folder / wanted.fileName();
    VideoVariantEncoder::encode(source, copy, wanted.width, wanted.height, wanted.framesPerSecond,
                                VideoVariantEncoder::bitRate(wanted, probed), notCancelled);
    const auto movie = readMovie(copy);
    ASSERT_TRUE(movie);
    // No codec list was passed, so the default applies and its first entry, libx265, is expected
    // to open.
    EXPECT_EQ(movie->videoCodec, AV_CODEC_ID_HEVC);
    // libav gives one name to the whole family of QuickTime and MP4 containers, a comma-separated
    // list, so the test searches it for "mov" instead of comparing it whole.
    EXPECT_NE(movie->format.find("mov"), std::string::npos);
    EXPECT_EQ(movie->codedWidth, 1920);
    EXPECT_EQ(movie->codedHeight, 1080);
    // 12 frames at 60 keep every second one.
    EXPECT_EQ(movie->videoPackets, 6);
    EXPECT_EQ(movie->audioStreams, 1);
    const auto reprobed = VideoVariantEncoder::probe(copy);
    ASSERT_TRUE(reprobed);
    EXPECT_EQ(reprobed->framesPerSecond, 30);
}

TEST_F(VideoVariantEncoderFixture, KeepsTheQuarterTurnAndFallsBackToH264) {
    // The turn is added in a second run that copies the stream without encoding. The picture
    // therefore stays stored as 320 × 180 and only the metadata says it is shown upright, which is
    // why the probe must answer 180 × 320.
    const auto stored = folder / "stored.mp4";
    const auto source = folder / "portrait.mp4";
    ASSERT_TRUE(makeFixture(stored, "testsrc2=s=320x180:r=24:d=0.5",
                            {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
    ASSERT_TRUE(testing::runFFmpeg({"ffmpeg", "-v", "error", "-y", "-i", stored.string(), "-c", "copy",
                                    "-metadata:s:v:0", "rotate=90", source.string()}));
    const auto probed = VideoVariantEncoder::probe(source);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->width, 180);
    EXPECT_EQ(probed->height, 320);

    // Display orientation in, stored orientation written, the turn carried over; a 24 fps
    // source asked for 30 keeps all its frames.
    const auto copy = folder / "90x160@30.mov";
    // The first name matches no encoder, so the list must move on to libx264 instead of failing.
    VideoVariantEncoder::encode(source, copy, 90, 160, 30, 500000, notCancelled, {"no-such-encoder", "libx264"});
    const auto movie = readMovie(copy);
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->videoCodec, AV_CODEC_ID_H264);
    EXPECT_EQ(movie->codedWidth, 160);
    EXPECT_EQ(movie->codedHeight, 90);
    // Only the size of the turn is compared; its sign, the direction, is left open.
    EXPECT_EQ(std::abs(movie->rotation), 90);
    // 24 frames per second for 0.5 seconds. At 30 intervals per second no two of these frames
    // share one, so none is dropped.
    EXPECT_EQ(movie->videoPackets, 12);
    const auto reprobed = VideoVariantEncoder::probe(copy);
    ASSERT_TRUE(reprobed);
    EXPECT_EQ(reprobed->width, 90);
    EXPECT_EQ(reprobed->height, 160);
}

TEST_F(VideoVariantEncoderFixture, FailuresLeaveNoFile) {
    const auto video = folder / "small.mp4";
    const auto soundOnly = folder / "sound.m4a";
    const auto notAVideo = folder.write("text.mp4", "not a video");
    ASSERT_TRUE(makeFixture(video, "testsrc2=s=64x48:r=10:d=0.3",
                            {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
    ASSERT_TRUE(makeFixture(soundOnly, "sine=d=0.2", {"-c:a", "aac"}));
    // An unusable file gives an empty result, not an exception, whether it has sound alone, isn't
    // a video or doesn't exist.
    EXPECT_EQ(VideoVariantEncoder::probe(soundOnly), std::nullopt);
    EXPECT_EQ(VideoVariantEncoder::probe(notAVideo), std::nullopt);
    EXPECT_EQ(VideoVariantEncoder::probe(folder / "missing.mp4"), std::nullopt);

    // Set before the encode begins. Its case uses a good video and the default encoders, so
    // cancelling is the one reason left for it to fail.
    std::atomic<bool> cancelled{true};
    struct Case {
        fs::path source;
        std::vector<std::string> codecs;
        // A pointer, because an atomic can't be copied into the case.
        const std::atomic<bool>* flag;
        std::string message;
    };
    const Case cases[] = {
        {soundOnly, VideoVariantEncoder::defaultCodecs(), &notCancelled, "no video track"},
        {notAVideo, VideoVariantEncoder::defaultCodecs(), &notCancelled, "can't read"},
        {video, {"no-such-encoder"}, &notCancelled, "no encoder for this video"},
        {video, VideoVariantEncoder::defaultCodecs(), &cancelled, "cancelled"},
    };
    for (const auto& c : cases) {
        // The cases share one destination, so the check after each encode has to find it empty
        // before the next one starts.
        const auto copy = folder / "32x24@10.mov";
        try {
            VideoVariantEncoder::encode(c.source, copy, 32, 24, 10, 100000, *c.flag, c.codecs);
            // Reached only if encode returned normally, which is wrong for these cases. The
            // failure is recorded and the loop goes on to the existence check.
            ADD_FAILURE() << "made a copy of " << c.source;
        } catch (const std::exception& error) {
            // `Error` and `Cancelled` both derive from std::runtime_error, so one handler serves
            // them all, and the exact message tells which failure it was.
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_FALSE(fs::exists(copy)) << c.message;
    }
}

TEST_F(VideoVariantEncoderFixture, CopiesOnlyEightBitStandardRangeVideo) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool canCopy;
    };
    // Each refused case differs from the plain one in a single respect: ten bits a sample, or a PQ
    // or HLG transfer tag on ordinary eight-bit video. The last two show that the tag alone is
    // enough to refuse a copy.
    const Case cases[] = {
        {"plain.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, true},
        {"ten.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p10le"}, false},
        {"pq.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_trc", "smpte2084"}, false},
        {"hlg.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_trc", "arib-std-b67"}, false},
    };
    for (const auto& c : cases) {
        const auto file = folder / c.name;
        ASSERT_TRUE(makeFixture(file, "testsrc2=s=64x48:r=10:d=0.2", c.arguments)) << c.name;
        const auto probed = VideoVariantEncoder::probe(file);
        // A video that may not be copied is still measured; the refusal shows in `canCopy`, not in
        // an empty result.
        ASSERT_TRUE(probed) << c.name;
        EXPECT_EQ(probed->canCopy, c.canCopy) << c.name;
    }
}

// Found by the probe's fuzzer: a display matrix whose d is 1/256 flattened a 64x48 video to a
// height of 0 that could still be copied. A matrix that is no quarter turn or mirroring is
// ignored, as players ignore it: the video keeps its stored size.
TEST_F(VideoVariantEncoderFixture, ADisplayMatrixThatFlattensThePictureIsIgnored) {
    const auto file = folder / "flattened.mp4";
    ASSERT_TRUE(makeFixture(file, "testsrc2=s=64x48:r=10:d=0.2", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    std::string bytes;
    {
        // The inner scope closes the file before it is written again below.
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The position is that of the four-letter box type, so the box's contents start 4 bytes later.
    const auto track = bytes.find("tkhd");
    ASSERT_NE(track, std::string::npos);
    // The track header: version and flags, then (version 0) creation and modification times,
    // track ID, a reserved word, duration, 8 reserved bytes, layer, group, volume, 2 reserved
    // bytes, and the matrix a, b, u, c, d, v, x, y, w as 32-bit big-endian words.
    ASSERT_EQ(bytes[track + 4], 0) << "a version 0 track header";
    // The terms in order: the type, version and flags, five words from the creation time to the
    // duration, 8 reserved bytes, four 2-byte fields, then a, b, u and c. That puts d 60 bytes
    // after the start of "tkhd".
    const std::size_t d = track + 4 + 4 + 5 * 4 + 8 + 4 * 2 + 4 * 4;
    const char flattening[] = {0, 0, 1, 0};  // 1/256 in 16.16 fixed point
    // The length 4 must be given: without it the array would be read as a C string and end at its
    // first zero byte. Replacing 4 bytes by 4 also leaves the box sizes and offsets in the file
    // correct.
    bytes.replace(d, 4, flattening, 4);
    {
        // Closed at the end of the scope, so the bytes are on their way to the file before the
        // probe opens it.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    const auto probed = VideoVariantEncoder::probe(file);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->width, 64);
    EXPECT_EQ(probed->height, 48);
}

// Each stream's bytes over the file's length in bits per second, counted with libav.
std::vector<double> countedRates(const fs::path& file) {
    // Gives one rate per stream, in stream order, or an empty list when the file can't be opened.
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) return {};
    avformat_find_stream_info(context, nullptr);
    std::vector<double> bytes(context->nb_streams, 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        bytes[static_cast<unsigned>(packet->stream_index)] += packet->size;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // The context's duration counts in units of 1/AV_TIME_BASE second. It is the length of the
    // whole file, so both streams are divided by the same time. It must be read before the context
    // is closed.
    const double seconds = static_cast<double>(context->duration) / AV_TIME_BASE;
    for (double& count : bytes) count = count * 8 / seconds;
    avformat_close_input(&context);
    return bytes;
}

// WebM declares no rates: the probe counts them from the streams' bytes and the length.
TEST_F(VideoVariantEncoderFixture, RatesFromTheBytesWhenTheContainerDeclaresNone) {
    const auto webm = folder / "clip.webm";
    ASSERT_TRUE(testing::runFFmpeg(
        {"ffmpeg",     "-v",       "error",     "-y",       "-f",   "lavfi",      "-i",   "testsrc2=s=64x48:r=15:d=2",
         "-f",         "lavfi",    "-i",        "sine=d=2", "-c:v", "libvpx-vp9", "-b:v", "200k",
         "-deadline",  "realtime", "-cpu-used", "8",        "-c:a", "libopus",    "-b:a", "48k",
         webm.string()}));
    const auto counted = countedRates(webm);
    // Guards the two indexes used below: the video is stream 0 and the sound stream 1.
    ASSERT_EQ(counted.size(), 2u);
    const auto probed = VideoVariantEncoder::probe(webm);
    ASSERT_TRUE(probed);
    EXPECT_GT(probed->bitRate, 0);
    EXPECT_NEAR(probed->bitRate, counted[0], counted[0] * 0.05);
    EXPECT_NEAR(probed->audioBitRate, counted[1], counted[1] * 0.05);
    // A check independent of `countedRates`: if both sides made the same mistake, such as bytes
    // for bits, the comparison above would still pass. The sound was asked for at 48000 bits per
    // second, which these bounds surround.
    EXPECT_GT(probed->audioBitRate, 30000);
    EXPECT_LT(probed->audioBitRate, 70000);
    EXPECT_NEAR(probed->duration, 2, 0.05);
}

TEST(VideoVariantFrameGrid, KeepsTheFirstFrameOfEachInterval) {
    // Feeds evenly spaced frames through one grid and returns the indices of those kept. The grid
    // must be the same for the whole run, as it remembers the last interval used.
    const auto kept = [](std::int64_t target, std::int64_t sourceRate, int frames) {
        VideoVariantEncoder::FrameGrid grid{target, std::nullopt};
        std::vector<int> indices;
        // Time base 1/(sourceRate·100), as containers store it.
        for (int i = 0; i < frames; ++i)
            if (grid.keeps(std::int64_t{i} * 100, 1, sourceRate * 100)) indices.push_back(i);
        return indices;
    };
    // Frame i is shown at i/60 seconds, so frames 0 and 1 fall in the first 1/30-second interval,
    // 2 and 3 in the next, and the first of each pair stays.
    EXPECT_EQ(kept(30, 60, 8), (std::vector<int>{0, 2, 4, 6}));
    // Measured in intervals of 1/30 second, the frames stand at 0, 1.25, 2.5, 3.75 and 5. Each has
    // an interval to itself, interval 4 stays empty, and nothing is repeated to fill it.
    EXPECT_EQ(kept(30, 24, 5), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(kept(15, 60, 9), (std::vector<int>{0, 4, 8}));

    VideoVariantEncoder::FrameGrid grid{30, std::nullopt};
    // Time 0 opens interval 0, and 1/60 second still lies within it, so the second frame is
    // dropped.
    EXPECT_TRUE(grid.keeps(0, 1, 60));
    EXPECT_FALSE(grid.keeps(1, 1, 60));
    // Times that cannot be placed are written and leave the grid alone.
    EXPECT_TRUE(grid.keeps(std::nullopt, 1, 60));
    EXPECT_TRUE(grid.keeps(1, 1, 0));
    // The largest 64-bit time multiplied by 30 no longer fits in 64 bits.
    EXPECT_TRUE(grid.keeps(std::numeric_limits<std::int64_t>::max(), 1, 60));
    EXPECT_EQ(grid.last, 0);
    // 2/60 second begins interval 1. Had the huge time above been remembered, this frame would not
    // count as later and would be dropped.
    EXPECT_TRUE(grid.keeps(2, 1, 60));
    // Before time zero the slot rounds down, not toward zero.
    VideoVariantEncoder::FrameGrid early{30, std::nullopt};
    EXPECT_TRUE(early.keeps(-1, 1, 60));
    // -1/60 second is -0.5 intervals, which rounds down to -1. Rounded toward zero it would be 0,
    // and the frame at time 0 would be dropped as a second one in the same interval.
    EXPECT_EQ(early.last, -1);
    EXPECT_TRUE(early.keeps(0, 1, 60));
}

TEST(VideoVariantEncoderRates, NeverAsksMoreThanTheSource) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const VideoVariant hd{1920, 1080, 30};
    // The rate expected for this size and frame rate when the source sets no lower limit.
    const std::int64_t rule = 7464960;
    // In field order: width, height, frame rate, video bit rate, `canCopy`, duration in seconds
    // and audio bit rate.
    VideoVariantEncoder::Source source{3840, 2160, 60, 5000000, true, 60, 128000};
    EXPECT_EQ(VideoVariantEncoder::bitRate(hd, std::nullopt), rule);
    EXPECT_EQ(VideoVariantEncoder::bitRate(hd, source), 5000000);
    // (5000000 + 128000) bits per second × 60 seconds × 0.125 = 38460000 bytes.
    EXPECT_EQ(VideoVariantEncoder::estimatedSize(hd, source), 38460000);
    // None of these is a usable rate, so they must be treated like a source whose rate is unknown
    // and not pull the result down to zero or below.
    for (const double rate : {0.0, -1.0, nan}) {
        source.bitRate = rate;
        EXPECT_EQ(VideoVariantEncoder::bitRate(hd, source), rule) << rate;
    }
    // Finite but far beyond 64 bits: it is capped before the conversion, and the rule is then the
    // smaller of the two.
    source.bitRate = 1e30;
    EXPECT_EQ(VideoVariantEncoder::bitRate(hd, source), rule);
    source.duration = 0;
    EXPECT_EQ(VideoVariantEncoder::estimatedSize(hd, source), 0);
    // The product is still a finite double but too large for a 64-bit count, so the largest value
    // stands in for it.
    source.duration = 1e300;
    EXPECT_EQ(VideoVariantEncoder::estimatedSize(hd, source), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace vorlith
