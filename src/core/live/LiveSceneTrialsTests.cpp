/*
 * Tests the trial record as a value: counting renderers, clearing suspicion, the step from one
 * launch to the next, and the file form. Records are filled by hand or through the counting
 * methods, then compared as sets or as whole records. Decoding is checked by round trips and by
 * fragments of the error text, and loading runs against real files in a temporary folder.
 */
#include "core/live/LiveSceneTrials.h"

#include "testing/ErrorMessage.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlith {
namespace {

using ::testing::HasSubstr;

// Dereferenced without a check, so the literals must be valid UUIDs. They are in upper case to
// match the encoded text that the tests compare with.
const Uuid A = *Uuid::fromString("AAAAAAAA-0000-4000-8000-000000000001");
const Uuid B = *Uuid::fromString("BBBBBBBB-0000-4000-8000-000000000002");
const Uuid C = *Uuid::fromString("CCCCCCCC-0000-4000-8000-000000000003");

// Only a view: the string must outlive the use of the span. A temporary passed within the same
// call expression lasts long enough.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Comparing with this checks every field at once, so a leftover ended run or renderer count would
// fail the test too.
LiveSceneTrials emptyRecord(std::string build) {
    LiveSceneTrials trials;
    trials.build = std::move(build);
    return trials;
}

std::string textOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The count goes 1, 2, 1 and then disappears, while the trial set changes only at the first start
// and the last end. The return values mark those two changes, which are the moments the record has
// to be written.
TEST(LiveSceneTrials, AScenePlayingOnTwoDisplaysLeavesTrialWithItsLastRenderer) {
    LiveSceneTrials trials;
    EXPECT_TRUE(trials.start(A));
    EXPECT_FALSE(trials.start(A));
    EXPECT_EQ(trials.renderers, (std::map<Uuid, int>{{A, 2}}));
    EXPECT_EQ(trials.trying, std::set<Uuid>{A});

    EXPECT_FALSE(trials.end(A));
    EXPECT_EQ(trials.renderers, (std::map<Uuid, int>{{A, 1}}));
    EXPECT_EQ(trials.trying, std::set<Uuid>{A});

    EXPECT_TRUE(trials.end(A));
    EXPECT_TRUE(trials.renderers.empty());
    EXPECT_TRUE(trials.trying.empty());
}

// The whole record is compared after each unmatched end, so a stray change to any field shows up,
// not just one in the trial set.
TEST(LiveSceneTrials, EndsThatDoNotMatchAStartChangeNothing) {
    LiveSceneTrials trials;
    trials.build = "7";
    trials.suspected = {C};
    const auto before = trials;
    EXPECT_FALSE(trials.end(A));
    EXPECT_EQ(trials, before);

    // A record read from disk has scenes on trial but no counts: ends for them are ignored,
    // so a renderer of this run cannot take a scene of the last run off trial.
    trials.trying = {B};
    const auto read = trials;
    EXPECT_FALSE(trials.end(B));
    EXPECT_EQ(trials, read);

    // Scenes are counted separately.
    EXPECT_TRUE(trials.start(A));
    // C is suspected but has no renderer, so its end must neither touch A's count nor lift the
    // suspicion.
    EXPECT_FALSE(trials.end(C));
    EXPECT_TRUE(trials.end(A));
    // The second end for A finds no count any more, because the first removed the entry instead of
    // leaving it at 0.
    EXPECT_FALSE(trials.end(A));
    EXPECT_EQ(trials, read);
}

// Each case also puts C on trial, to show that clearing suspicion leaves the trial set alone.
TEST(LiveSceneTrials, ClearSuspicionReportsWhetherTheSuspectsChanged) {
    struct Case {
        const char* name;
        std::set<Uuid> suspected;
        std::optional<Uuid> id;
        bool changed;
        std::set<Uuid> after;
    };
    const std::vector<Case> cases = {
        {"everything, with nothing suspected", {}, std::nullopt, false, {}},
        {"everything", {A}, std::nullopt, true, {}},
        {"one of several", {A, B}, B, true, {A}},
        {"one not suspected", {A}, B, false, {A}},
    };
    for (const auto& test : cases) {
        LiveSceneTrials trials;
        trials.suspected = test.suspected;
        trials.trying = {C};
        EXPECT_EQ(trials.clearSuspicion(test.id), test.changed) << test.name;
        EXPECT_EQ(trials.suspected, test.after) << test.name;
        EXPECT_EQ(trials.trying, std::set<Uuid>{C}) << test.name;
    }
}

// B is both on trial and already suspected. It therefore appears once in the merged set {A, B, C}
// but not among the new suspects, which leaves A alone there. The renderer count of A belongs to
// the previous run and must not be carried over.
TEST(LiveSceneTrials, LaunchSuspectsWhatWasOnTrialInTheSameBuildOnly) {
    LiveSceneTrials previous;
    previous.build = "7";
    previous.trying = {A, B};
    previous.suspected = {B, C};
    previous.renderers = {{A, 1}};

    const auto same = LiveSceneTrials::launch(previous, "7");
    EXPECT_EQ(same.trials.build, "7");
    EXPECT_TRUE(same.trials.trying.empty());
    EXPECT_EQ(same.trials.suspected, (std::set<Uuid>{A, B, C}));
    EXPECT_TRUE(same.trials.renderers.empty());
    EXPECT_EQ(same.newSuspects, std::set<Uuid>{A});

    // A new build may have fixed the crash: all suspicion is forgotten.
    const auto other = LiveSceneTrials::launch(previous, "8");
    EXPECT_EQ(other.trials, emptyRecord("8"));
    EXPECT_TRUE(other.newSuspects.empty());

    const auto none = LiveSceneTrials::launch(std::nullopt, "7");
    EXPECT_EQ(none.trials, emptyRecord("7"));
    EXPECT_TRUE(none.newSuspects.empty());

    // An orderly quit left nothing on trial: suspicion stays, nothing is new.
    previous.trying.clear();
    const auto quiet = LiveSceneTrials::launch(previous, "7");
    EXPECT_EQ(quiet.trials.suspected, (std::set<Uuid>{B, C}));
    EXPECT_TRUE(quiet.newSuspects.empty());

    // A record without a build (a bundle without a version) matches the same empty build.
    LiveSceneTrials unnamed;
    unnamed.trying = {A};
    EXPECT_EQ(LiveSceneTrials::launch(unnamed, "").newSuspects, std::set<Uuid>{A});
}

// Follows ended runs through a write, a read and a launch. The first expectation fixes the text of
// a record without ended runs, which has no "ended" key at all.
TEST(LiveSceneTrials, EndedRunsAreWrittenWhenThereAreAnyAndSuspectedAtTheNextLaunchOfTheBuild) {
    LiveSceneTrials trials;
    trials.build = "7";
    EXPECT_EQ(textOf(trials.encode()), R"({"build":"7","suspected":[],"trying":[]})");
    ASSERT_TRUE(trials.runEnded(A));
    ASSERT_FALSE(trials.runEnded(A));
    // Ending the run of B does not take it off trial, so B is written in both lists. That overlap
    // is what the launch below has to sort out.
    ASSERT_TRUE(trials.start(B));
    ASSERT_TRUE(trials.runEnded(B));
    // Encoding and decoding stand in for the restart, so the launch sees only what the file can
    // hold.
    const auto read = LiveSceneTrials::decode(trials.encode());
    EXPECT_EQ(read.ended, (std::set<Uuid>{A, B}));

    const auto launched = LiveSceneTrials::launch(read, "7");
    EXPECT_EQ(launched.trials.suspected, (std::set<Uuid>{A, B}));
    EXPECT_TRUE(launched.trials.ended.empty());
    // B was also on trial: the application ended with it, which is what the user is told.
    EXPECT_EQ(launched.newSuspects, std::set<Uuid>{B});
    EXPECT_EQ(launched.endedSuspects, std::set<Uuid>{A});
    EXPECT_TRUE(LiveSceneTrials::launch(read, "8").trials.suspected.empty());
}

// Two starts give A a count of 2 but a single entry in "trying". The keys come out in alphabetical
// order, not in the order they are set, so the text can be compared exactly.
TEST(LiveSceneTrials, EncodesCompactlyWithUpperCaseIDsAndWithoutCounts) {
    LiveSceneTrials trials;
    trials.build = "7";
    trials.suspected = {B};
    ASSERT_TRUE(trials.start(A));
    ASSERT_FALSE(trials.start(A));

    const auto text = textOf(trials.encode());
    EXPECT_EQ(text, R"({"build":"7","suspected":["BBBBBBBB-0000-4000-8000-000000000002"],)"
                    R"("trying":["AAAAAAAA-0000-4000-8000-000000000001"]})");

    const auto read = LiveSceneTrials::decode(bytesOf(text));
    EXPECT_EQ(read.build, "7");
    EXPECT_EQ(read.trying, std::set<Uuid>{A});
    EXPECT_EQ(read.suspected, std::set<Uuid>{B});
    EXPECT_TRUE(read.renderers.empty());
}

// The two spellings of A differ only in case and must give one id.
TEST(LiveSceneTrials, DecodesTheFileFormTolerantlyWhereItMayBe) {
    // Any key order, other keys, lower-case UUIDs, repeated ids, whitespace.
    const auto read = LiveSceneTrials::decode(bytesOf(R"json(
        { "suspected": [], "extra": {"nested": [1, 2]},
          "trying": ["aaaaaaaa-0000-4000-8000-000000000001", "AAAAAAAA-0000-4000-8000-000000000001"],
          "build": "12.3 (45)" })json"));
    EXPECT_EQ(read.build, "12.3 (45)");
    EXPECT_EQ(read.trying, std::set<Uuid>{A});
    EXPECT_TRUE(read.suspected.empty());
    // Holds for a whole-record comparison because a decoded record has no renderer counts to lose
    // on the way.
    EXPECT_EQ(LiveSceneTrials::decode(read.encode()), read);
}

// Each case breaks one thing, and the fragment names the place where the message must put it. In
// the "not a UUID" case the first entry is valid, so the path has to say index 1, not just the
// list.
TEST(LiveSceneTrials, BadFilesGiveAnErrorThatSaysWhatIsWrong) {
    const std::string id = "\"AAAAAAAA-0000-4000-8000-000000000001\"";
    struct Case {
        const char* name;
        std::string text;
        const char* fragment;
    };
    const std::vector<Case> cases = {
        {"empty file", "", "line 1"},
        {"not JSON", "live scenes", "line 1"},
        {"cut short", R"({"build":"7","trying":[)", "line 1"},
        {"an array", "[]", "expected an object, found an array"},
        {"no build", R"({"trying":[],"suspected":[]})", "missing \"build\""},
        {"no trying", R"({"build":"7","suspected":[]})", "missing \"trying\""},
        {"no suspected", R"({"build":"7","trying":[]})", "missing \"suspected\""},
        {"null build", R"({"build":null,"trying":[],"suspected":[]})", "$.build: expected a string, found null"},
        {"numeric build", R"({"build":7,"trying":[],"suspected":[]})", "$.build: expected a string"},
        {"null list", R"({"build":"7","trying":null,"suspected":[]})", "$.trying: expected an array, found null"},
        {"list as string", R"({"build":"7","trying":[],"suspected":)" + id + "}", "$.suspected: expected an array"},
        {"number in list", R"({"build":"7","trying":[1],"suspected":[]})", "$.trying[0]: expected a string"},
        {"not a UUID", R"({"build":"7","trying":[)" + id + R"(,"scene-2"],"suspected":[]})",
         "$.trying[1]: expected a UUID, found \"scene-2\""},
        {"UUID without hyphens", R"({"build":"7","trying":[],"suspected":["AAAAAAAA000040008000000000000001"]})",
         "$.suspected[0]: expected a UUID"},
        {"too deep", std::string(300, '[') + std::string(300, ']'), "nesting"},
    };
    // The message is asked for by error type, so the JSON error raised inside `decode` must arrive
    // converted. The too-deep case holds arrays, not an object; its fragment shows that the
    // nesting is refused before the check of the root.
    for (const auto& test : cases) {
        const auto message =
            testing::messageOf<LiveSceneTrialsError>([&] { (void)LiveSceneTrials::decode(bytesOf(test.text)); });
        EXPECT_THAT(message, HasSubstr(test.fragment)) << test.name;
    }
}

// Of the 10000 characters only 40 are quoted, so the limit of 200 leaves room for the path and the
// wording but not for an uncut value.
TEST(LiveSceneTrials, LongBadValuesAreShortenedInTheMessage) {
    const std::string text = R"({"build":"7","trying":[")" + std::string(10000, 'x') + R"("],"suspected":[]})";
    const auto message =
        testing::messageOf<LiveSceneTrialsError>([&] { (void)LiveSceneTrials::decode(bytesOf(text)); });
    EXPECT_THAT(message, HasSubstr("expected a UUID, found \"xxxx"));
    EXPECT_LT(message.size(), 200U);
}

TEST(LiveSceneTrials, RecordsLargerThanTheCapAreRefusedBeforeParsing) {
    // Valid JSON all through, so only the size can refuse it.
    std::string text = R"({"build":"7","trying":[],"suspected":[]})";
    // Pads with spaces, which JSON allows after the value, to one byte over the cap of 4 * 1024 *
    // 1024 = 4194304.
    text.append(LiveSceneTrials::maximumFileSize + 1 - text.size(), ' ');
    const auto message =
        testing::messageOf<LiveSceneTrialsError>([&] { (void)LiveSceneTrials::decode(bytesOf(text)); });
    EXPECT_THAT(message, HasSubstr("larger than the 4194304 bytes"));

    // One byte less is exactly the cap, which is still accepted.
    text.pop_back();
    EXPECT_EQ(LiveSceneTrials::decode(bytesOf(text)).build, "7");
}

TEST(LiveSceneTrials, LoadTellsAbsenceFromDamage) {
    testing::TemporaryFolder folder;
    const auto file = folder / "live-scenes.json";

    // Nothing readable at the path: no record, and nothing to report.
    EXPECT_EQ(LiveSceneTrials::load(file), std::nullopt);
    // A folder at the path fails to read with an error other than the size one, so it counts as
    // absence. It has to go before a file can be written under the same name.
    std::filesystem::create_directory(file);
    EXPECT_EQ(LiveSceneTrials::load(file), std::nullopt);
    std::filesystem::remove(file);

    folder.write("live-scenes.json",
                 R"({"build":"7","trying":[],"suspected":["BBBBBBBB-0000-4000-8000-000000000002"]})");
    const auto read = LiveSceneTrials::load(file);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->suspected, std::set<Uuid>{B});

    // From here on the file can be read but is no record, so loading must throw instead of
    // returning nothing.
    folder.write("live-scenes.json", R"({"build":"7","trying":[]})");
    EXPECT_THAT(testing::messageOf<LiveSceneTrialsError>([&] { (void)LiveSceneTrials::load(file); }),
                HasSubstr("missing \"suspected\""));

    // Refused by its size before it is read whole.
    folder.write("live-scenes.json", std::string(LiveSceneTrials::maximumFileSize + 1, ' '));
    // Spaces alone are no JSON either, so the wording matters: it shows that the size was the
    // reason, not the parser.
    EXPECT_THAT(testing::messageOf<LiveSceneTrialsError>([&] { (void)LiveSceneTrials::load(file); }),
                HasSubstr("larger than the 4194304 bytes"));
}

}  // namespace
}  // namespace vorlith
