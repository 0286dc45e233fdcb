#include "platform/media/EditedPlayback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace vorlith::platform {
namespace {

// Lists as a muxer writes them: each entry a media start and a duration in seconds, a media
// start below 0 an empty edit (the timeline waits with nothing of the track).
struct Entry {
    double mediaStart = 0;
    double duration = 0;
};

struct EditedFile {
    std::string name;
    std::vector<Entry> entries;

    EditedPlayback playback() const {
        std::vector<VideoEditList::Segment> stretches;
        double at = 0;
        for (const Entry& entry : entries) {
            if (entry.mediaStart >= 0) stretches.push_back({entry.mediaStart, entry.duration, at, entry.duration});
            at += entry.duration;
        }
        return EditedPlayback(stretches, at);
    }
    double length() const {
        double total = 0;
        for (const Entry& entry : entries) total += entry.duration;
        return total;
    }
    // What one pass presents of a 15 frames a second track whose frame n is media time
    // n / 15: each frame's index and its time on the timeline, in order.
    std::vector<std::pair<int, double>> pass() const {
        std::vector<std::pair<int, double>> frames;
        double at = 0;
        for (const Entry& entry : entries) {
            for (int n = 0; entry.mediaStart >= 0 && n < 30; ++n) {
                const double media = n / 15.0;
                if (media >= entry.mediaStart - 1e-6 && media < entry.mediaStart + entry.duration - 1e-6)
                    frames.emplace_back(n, at + media - entry.mediaStart);
            }
            at += entry.duration;
        }
        return frames;
    }
};

const std::vector<EditedFile> files = {
    {"two-edits", {{1.0, 0.5}, {0.0, 0.5}}},
    {"start-offset", {{0.4, 1.6}}},
    {"delay", {{-1, 0.5}, {0.0, 1.0}}},
    {"delay-then-two", {{-1, 0.2}, {1.2, 0.4}, {0.2, 0.6}}},
};

// A demuxer doing what the seeks ask of that track: the frames that show between a seek's
// start and its end, each due at its segment's running time plus how far it lies past the
// segment's start (a frame that began before the start shows from the start).
struct Demuxer {
    explicit Demuxer(EditedPlayback& playback) : playback(playback) {}

    EditedPlayback& playback;
    std::uint32_t seqnum = 100;
    std::vector<std::pair<int, double>> shown;  // index, running seconds

    std::uint32_t send(const EditedPlayback::Seek& seek) {
        playback.sent(++seqnum, seek);
        return seqnum;
    }
    void play(std::uint32_t seek, const EditedPlayback::Seek& what) {
        const auto start = static_cast<std::uint64_t>(std::llround(what.from * 1e9));
        const EditedPlayback::Placement placed = playback.place(seek, start);
        for (int n = 0; n < 30; ++n) {
            const double media = n / 15.0;
            if (media + 1 / 15.0 <= what.from + 1e-9 || media >= what.to - 1e-9) continue;
            shown.emplace_back(n, static_cast<double>(placed.base) / 1e9 + std::max(0.0, media - what.from));
        }
    }
};

TEST(EditedPlayback, EveryFrameOfFivePassesIsDueWhereTheListPutsIt) {
    for (const EditedFile& file : files) {
        SCOPED_TRACE(file.name);
        EditedPlayback playback = file.playback();
        EXPECT_NEAR(playback.timelineLength(), file.length(), 1e-9);
        Demuxer demuxer(playback);
        EditedPlayback::Seek seek = playback.seekTo(0);
        std::uint32_t seqnum = demuxer.send(seek);
        const auto pass = file.pass();
        while (demuxer.shown.size() < 5 * pass.size()) {
            demuxer.play(seqnum, seek);
            const auto next = playback.next(seqnum);
            ASSERT_TRUE(next) << "the end of the stretch playing leads on";
            seek = *next;
            seqnum = demuxer.send(seek);
        }
        for (std::size_t i = 0; i < 5 * pass.size(); ++i) {
            const auto& [index, time] = pass[i % pass.size()];
            EXPECT_EQ(demuxer.shown[i].first, index) << "frame " << i;
            EXPECT_NEAR(demuxer.shown[i].second, static_cast<double>(i / pass.size()) * file.length() + time, 1e-6)
                << "frame " << i << " (index " << index << ")";
        }
    }
}

// A seek lands in the stretch that shows the time asked for: its first frame is the one the
// timeline shows there, due at once (or when a gap it fell in ends), and the stretches after
// it follow into the next pass.
TEST(EditedPlayback, ASeekLandsInTheStretchThatShowsItsTime) {
    struct Case {
        std::size_t file;
        double seconds;
        std::size_t edit;
        int firstFrame;
        double firstDue;
    };
    const double third = 2.5 / 15.0;  // into the third frame of a stretch
    const std::vector<Case> cases = {
        {0, 0.5 + third, 1, 2, 0}, {0, 0.2, 0, 18, 0},        {0, 0.0, 0, 15, 0},         {1, 1.0, 0, 21, 0},
        {2, 0.3, 0, 0, 0.2},       {2, 0.5 + third, 0, 2, 0}, {3, 0.2 + third, 0, 20, 0}, {3, 0.1, 0, 18, 0.1},
        {3, 0.6 + third, 1, 5, 0}, {3, 0.6, 1, 3, 0},
    };
    for (const Case& c : cases) {
        const EditedFile& file = files[c.file];
        SCOPED_TRACE(file.name + " at " + std::to_string(c.seconds));
        EditedPlayback playback = file.playback();
        Demuxer demuxer(playback);
        EditedPlayback::Seek seek = playback.seekTo(c.seconds);
        EXPECT_EQ(seek.edit, c.edit);
        std::uint32_t seqnum = demuxer.send(seek);
        const auto pass = file.pass();
        // What the timeline shows from the frame showing at `seconds` on, pass after pass.
        std::size_t from = 0;
        while (from + 1 < pass.size() && pass[from + 1].second <= c.seconds + 1e-9) ++from;
        if (pass[from].second + 1 / 15.0 <= c.seconds + 1e-9) ++from;  // in a gap: the next frame
        const std::size_t expected = 2 * pass.size() - from;
        while (demuxer.shown.size() < expected) {
            demuxer.play(seqnum, seek);
            seek = *playback.next(seqnum);
            seqnum = demuxer.send(seek);
        }
        ASSERT_FALSE(demuxer.shown.empty());
        EXPECT_EQ(demuxer.shown.front().first, c.firstFrame);
        EXPECT_NEAR(demuxer.shown.front().second, c.firstDue, 1e-6);
        for (std::size_t i = 0; i < expected; ++i) {
            const std::size_t at = from + i;
            const auto& [index, time] = pass[at % pass.size()];
            const double due = std::max(0.0, static_cast<double>(at / pass.size()) * file.length() + time - c.seconds);
            EXPECT_EQ(demuxer.shown[i].first, index) << "frame " << i;
            EXPECT_NEAR(demuxer.shown[i].second, due, 1e-6) << "frame " << i;
        }
    }
}

// The demuxer may finish a stretch just as a seek of the person's goes out: the end of the
// stretch that seek overtook must lead nowhere, or the demuxer would be sent on to the stretch
// after it and the seek would show that instead of what it asked for.
TEST(EditedPlayback, TheEndOfAStretchASeekOvertookLeadsNowhere) {
    const EditedFile& file = files[3];
    EditedPlayback playback = file.playback();
    Demuxer demuxer(playback);
    const std::uint32_t opening = demuxer.send(playback.seekTo(0));
    const EditedPlayback::Seek later = *playback.next(opening);
    const std::uint32_t playing = demuxer.send(later);
    const std::uint32_t sought = demuxer.send(playback.seekTo(0.2 + 2.5 / 15.0));
    EXPECT_FALSE(playback.next(opening));
    EXPECT_FALSE(playback.next(playing)) << "the stretch the seek overtook";
    const auto after = playback.next(sought);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->edit, 1u);
    EXPECT_NEAR(after->from, 0.2, 1e-9);
    // Segments still carry the number of the seek that brought them.
    EXPECT_EQ(playback.place(playing, 200'000'000).base, 600'000'000u) << "the first pass's last stretch";
    EXPECT_EQ(playback.place(sought, 1'366'666'667).base, 0u);
}

}  // namespace
}  // namespace vorlith::platform
