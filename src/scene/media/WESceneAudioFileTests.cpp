/*
 * Tests decoding of sounds held in memory: mono spread to two channels, resampling, encoded
 * formats, seeking and the refusal of bytes without sound. The generated waves take their values
 * from the frame number or the channel, so the expected output can be worked out by hand.
 * decodeAll drains a file through repeated reads; its samples are interleaved, so frame n sits at
 * 2n and 2n + 1.
 */
#include "scene/media/WESceneAudioFile.h"

#include "testing/GreyVideos.h"
#include "testing/SoundFiles.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace vorlith {
namespace {

using Bytes = WESceneAudioFile::Bytes;

Bytes shared(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

Bytes fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return shared({std::istreambuf_iterator<char>(in), {}});
}

// Every frame of a file, decoded a quarter second at a time as the player reads it.
std::vector<float> decodeAll(WESceneAudioFile& file, std::size_t chunk = 12000) {
    std::vector<float> all;
    std::vector<float> buffer(chunk * 2);
    while (true) {
        const auto got = file.read(buffer);
        EXPECT_TRUE(got.has_value());
        // Failure and end both stop the loop, but a failure has already been recorded by the
        // expectation above, so a short result is not mistaken for a clean end.
        if (!got || *got == 0) break;
        // The count is in frames, so a partly filled buffer adds just its first *got * 2 floats.
        all.insert(all.end(), buffer.begin(), buffer.begin() + *got * 2);
    }
    return all;
}

TEST(WESceneAudioFileTest, MonoSoundsOnBothChannelsAtFullLevel) {
    const auto mono = shared(testing::wavBytes(
        48000, 1, 4800, [](std::uint32_t frame, std::uint16_t) { return frame < 2400 ? 0.5 : -0.25; }));
    auto file = WESceneAudioFile::open(mono, 48000);
    ASSERT_TRUE(file);
    const auto samples = decodeAll(*file, 1000);
    ASSERT_EQ(samples.size(), 4800u * 2);
    // Frames 2399 and 2400 sit on either side of the step from 0.5 to -0.25, so a shift by one
    // frame would show.
    for (std::size_t frame : {0u, 100u, 2399u, 2400u, 4799u}) {
        const float expected = frame < 2400 ? 0.5f : -0.25f;
        EXPECT_NEAR(samples[2 * frame], expected, 1e-4) << frame;
        EXPECT_NEAR(samples[2 * frame + 1], expected, 1e-4) << frame;
    }
}

TEST(WESceneAudioFileTest, StereoKeepsItsSidesAndIsResampledToTheOutputRate) {
    const auto stereo = shared(testing::wavBytes(
        8000, 2, 8000, [](std::uint32_t, std::uint16_t channel) { return channel == 0 ? 0.25 : -0.5; }));
    auto file = WESceneAudioFile::open(stereo, 48000);
    ASSERT_TRUE(file);
    const auto samples = decodeAll(*file);
    // 8000 frames at 8000 Hz last one second, hence 48000 frames at the output rate, with some
    // slack for the resampler's ends.
    EXPECT_NEAR(static_cast<double>(samples.size() / 2), 48000.0, 64.0);
    // Away from the edges, where the resampler's filter rings.
    for (std::size_t frame = 1000; frame < 40000; frame += 997) {
        EXPECT_NEAR(samples[2 * frame], 0.25f, 2e-3);
        EXPECT_NEAR(samples[2 * frame + 1], -0.5f, 2e-3);
    }
    EXPECT_NEAR(*WESceneAudioFile::estimatedDuration(stereo), 1.0, 1e-9);
}

TEST(WESceneAudioFileTest, DecodesEncodedFixtures) {
    testing::TemporaryFolder folder;
    struct Case {
        const char* name;
        int channels;
    };
    for (const Case& c : {Case{"tone.mp3", 1}, Case{"tone.ogg", 2}, Case{"tone.flac", 1}}) {
        const auto path = folder / c.name;
        ASSERT_TRUE(testing::makeTone(path, 0.5, 44100, c.channels)) << c.name;
        const Bytes bytes = fileBytes(path);
        const auto duration = WESceneAudioFile::estimatedDuration(bytes);
        ASSERT_TRUE(duration) << c.name;
        EXPECT_NEAR(*duration, 0.5, 0.06) << c.name;
        auto file = WESceneAudioFile::open(bytes, 48000);
        ASSERT_TRUE(file) << c.name;
        const auto samples = decodeAll(*file);
        // Half a second at 48000 Hz is 24000 frames; the tenth allowed either way leaves room for
        // padding in the encoded files.
        EXPECT_NEAR(static_cast<double>(samples.size() / 2), 24000.0, 2400.0) << c.name;
        float loudest = 0;
        for (std::size_t i = 0; i < samples.size(); i += 2) {
            loudest = std::max(loudest, std::abs(samples[i]));
            EXPECT_NEAR(samples[i], samples[i + 1], 2e-3) << c.name << " frame " << i / 2;
        }
        // ffmpeg's sine source plays at 1/8 of full scale.
        EXPECT_NEAR(loudest, 0.125f, 0.04f) << c.name;
    }
}

TEST(WESceneAudioFileTest, SeeksToAFrameFromTheStart) {
    const auto ramp =
        shared(testing::wavBytes(48000, 1, 48000, [](std::uint32_t frame, std::uint16_t) { return frame / 48000.0; }));
    auto file = WESceneAudioFile::open(ramp, 48000);
    ASSERT_TRUE(file);
    // 200 floats hold 100 stereo frames, the count the reads after each seek return.
    std::vector<float> buffer(200);
    ASSERT_TRUE(file->read(buffer));
    ASSERT_TRUE(file->seek(24000));
    ASSERT_EQ(file->read(buffer), 100);
    // The ramp's value is frame / 48000, so reading 0.5 shows that the seek landed on frame 24000.
    EXPECT_NEAR(buffer[0], 0.5f, 1e-4);
    ASSERT_TRUE(file->seek(0));
    ASSERT_EQ(file->read(buffer), 100);
    EXPECT_NEAR(buffer[0], 0.0f, 1e-4);
}

TEST(WESceneAudioFileTest, RefusesWhatIsNoSound) {
    testing::TemporaryFolder folder;
    ASSERT_TRUE(testing::makeGreyVideo(folder / "video.mp4", {}));
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", shared({})},
        {"text", shared(std::vector<std::uint8_t>(1000, 'x'))},
        {"header only", shared({'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'})},
        {"video without sound", fileBytes(folder / "video.mp4")},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_FALSE(WESceneAudioFile::open(bytes, 48000)) << name;
        EXPECT_FALSE(WESceneAudioFile::estimatedDuration(bytes)) << name;
    }
    // The sound itself is valid here; the rate of 0 is what makes open refuse.
    EXPECT_FALSE(WESceneAudioFile::open(shared(testing::flatWav(48000, 1, 100)), 0));
}

}  // namespace
}  // namespace vorlith
