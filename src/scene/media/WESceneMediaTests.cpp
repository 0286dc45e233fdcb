/*
 * Pins down what scripts are sent when the now-playing record changes. Most checks go the way a
 * real change does, with two records diffed into events and the events written as JSON, or build
 * one event by hand to look at its payload alone. Expected texts are compared exactly, so key
 * order, spacing and number format are part of what is fixed here.
 */
#include "scene/media/WESceneMedia.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorlith {
namespace {

// The base record that the cases below copy and alter one field at a time. Its cover is a single
// pixel with id 7.
WESceneMedia playingTrack() {
    WESceneMedia media;
    media.playback = WESceneMedia::Playback::playing;
    media.title = "Rain";
    media.artist = "Clouds";
    media.position = 12;
    media.duration = 200.5;
    media.cover = WESceneMedia::Cover{7, 1, 1, {1, 2, 3, 255}, CoverColors::none};
    return media;
}

// Diffs and serialises in one step, so a case can state its result as the literal text scripts
// get.
std::string mediaText(const std::optional<WESceneMedia>& old, const std::optional<WESceneMedia>& now) {
    return WESceneMedia::json(WESceneMedia::events(old, now));
}

TEST(WESceneMediaEvents, DiffsTwoRecordsIntoTheEventsAScriptMustHear) {
    const WESceneMedia track = playingTrack();
    WESceneMedia moved = track;
    moved.position = 13.25;
    WESceneMedia noDuration = track;
    noDuration.duration.reset();
    WESceneMedia repainted = track;
    // The id stays 7, so the covers compare equal and no thumbnail event is due.
    repainted.cover->pixels = {9, 9, 9, 255};
    WESceneMedia newCover = track;
    newCover.cover->id = 8;
    WESceneMedia paused = track;
    paused.playback = WESceneMedia::Playback::paused;

    struct Case {
        const char* name;
        std::optional<WESceneMedia> old, now;
        std::string expected;
    };
    // When media turns on, the status event comes first and then only what differs from an empty
    // record, so an idle player yields status alone. Turning off sends status alone too. A playing
    // track gives hook codes 0, 2, 3, 1, 4: the order is that of the event kinds, not of the
    // codes. Losing the duration sends nothing, although the record did change.
    const std::vector<Case> cases = {
        {"off stays off", std::nullopt, std::nullopt, "[]"},
        {"turned off", track, std::nullopt, R"([[0,{"enabled":false}]])"},
        {"on with nothing playing", std::nullopt, WESceneMedia(), R"([[0,{"enabled":true}]])"},
        {"on while music plays", std::nullopt, track,
         R"([[0,{"enabled":true}],)"
         R"([2,{"title":"Rain","artist":"Clouds","subTitle":"","albumTitle":"","albumArtist":"","genres":"","contentType":""}],)"
         R"([3,{"hasThumbnail":true,"primaryColor":[0.0,0.0,0.0],"secondaryColor":[0.0,0.0,0.0],)"
         R"("tertiaryColor":[0.0,0.0,0.0],"textColor":[1.0,1.0,1.0],"highContrastColor":[1.0,1.0,1.0]}],)"
         R"([1,{"state":1}],[4,{"position":12.0,"duration":200.5}]])"},
        {"position moved", track, moved, R"([[4,{"position":13.25,"duration":200.5}]])"},
        {"duration gone", track, noDuration, "[]"},
        {"same cover id, other pixels", track, repainted, "[]"},
        {"new cover", track, newCover,
         R"([[3,{"hasThumbnail":true,"primaryColor":[0.0,0.0,0.0],"secondaryColor":[0.0,0.0,0.0],)"
         R"("tertiaryColor":[0.0,0.0,0.0],"textColor":[1.0,1.0,1.0],"highContrastColor":[1.0,1.0,1.0]}]])"},
        {"paused", track, paused, R"([[1,{"state":2}]])"},
        {"unchanged", track, track, "[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(mediaText(c.old, c.now), c.expected) << c.name;
}

TEST(WESceneMediaEvents, ThumbnailWithoutACoverSendsTheColoursOfNone) {
    WESceneMedia without = playingTrack();
    without.cover.reset();
    // Only the cover differs, so exactly one event comes out, and it carries the same colours as a
    // cover whose colours are none.
    const auto events = WESceneMedia::events(playingTrack(), without);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].hookCode(), 3);
    EXPECT_EQ(events[0].payload(),
              R"({"hasThumbnail":false,"primaryColor":[0.0,0.0,0.0],"secondaryColor":[0.0,0.0,0.0],)"
              R"("tertiaryColor":[0.0,0.0,0.0],"textColor":[1.0,1.0,1.0],"highContrastColor":[1.0,1.0,1.0]})");
}

TEST(WESceneMediaEvents, NumbersAreShortestRealsAndNonFiniteOnesAreZero) {
    struct Case {
        double position, duration;
        std::string expected;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // Whole numbers keep a ".0", as in 12.0, while infinity and NaN become a bare 0, because JSON
    // has no way to write them.
    const std::vector<Case> cases = {
        {12, 0.1, R"({"position":12.0,"duration":0.1})"},
        {-0.5, infinity, R"({"position":-0.5,"duration":0})"},
        {std::numeric_limits<double>::quiet_NaN(), 1e300, R"({"position":0,"duration":1e+300})"},
    };
    for (const Case& c : cases) {
        // Built directly rather than through events(), so the payload is tested apart from the
        // diff.
        const WESceneMedia::Event event{WESceneMedia::TimelineEvent{c.position, c.duration}};
        EXPECT_EQ(event.payload(), c.expected);
    }
}

TEST(WESceneMediaEvents, TextsAreCutAtWholeCharactersAndQuotedForScripts) {
    WESceneMedia media;
    media.title = std::string(2000, 'a');
    // "e" with a combining acute accent is one character of three bytes.
    std::string accents;
    // 1030 characters make 2060 code points and 3090 bytes. A cut that counted either of those
    // would stop too early, so only counting whole characters leaves 1024 of them.
    for (int i = 0; i < 1030; ++i) accents += "e\xCC\x81";
    media.artist = accents;
    // Holds a quote, a newline, a backslash, a control byte and U+2028, the line separator. The
    // last is legal inside JSON but ended a string literal in older JavaScript, and it is expected
    // in escaped form.
    media.albumTitle = "say \"hi\"\nnow\\\x01\xE2\x80\xA8";
    const std::string payload = WESceneMedia::Event{WESceneMedia::PropertiesEvent{media}}.payload();
    // The closing quote is part of the search, so a longer run of letters would not match.
    EXPECT_NE(payload.find(R"("title":")" + std::string(1024, 'a') + "\""), std::string::npos);
    std::string cutAccents;
    for (int i = 0; i < 1024; ++i) cutAccents += "e\xCC\x81";
    EXPECT_NE(payload.find(R"("artist":")" + cutAccents + "\""), std::string::npos);
    EXPECT_NE(payload.find(R"("albumTitle":"say \"hi\"\nnow\\\u0001\u2028")"), std::string::npos);

    // A thumbs-up followed by a skin tone modifier: two code points and eight bytes, but one
    // character to the reader. A count of 1 must keep both and drop "xy".
    EXPECT_EQ(WESceneMedia::firstCharacters("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDxy", 1),
              "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    EXPECT_EQ(WESceneMedia::firstCharacters("abc", 0), "");
}

TEST(WESceneMediaRecord, EqualityFollowsCoverIdsAndNeverMatchesNaN) {
    WESceneMedia first = playingTrack();
    WESceneMedia second = playingTrack();
    // With the pixels gone the cover still has id 7, so the records stay equal.
    second.cover->pixels.clear();
    EXPECT_EQ(first, second);
    second.position = std::numeric_limits<double>::quiet_NaN();
    // Both sides now hold the same NaN, and the records differ all the same, since NaN does not
    // equal itself.
    first.position = second.position;
    EXPECT_NE(first, second);
    EXPECT_EQ(WESceneMedia::playbackFrom(2), WESceneMedia::Playback::paused);
    // 3 is the first value past the known states 0 to 2.
    EXPECT_EQ(WESceneMedia::playbackFrom(3), std::nullopt);
}

}  // namespace
}  // namespace vorlith
