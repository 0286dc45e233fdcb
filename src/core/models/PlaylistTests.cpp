/*
 * Fixes the JSON form of playlists and time slots: which keys may be missing, which wrong values
 * fall back to a default, which are rejected, and how numbers out of range are bounded. Most cases
 * build a small JSON object, pass it through the decode helpers and check the resulting fields or
 * the exception. Encoding is checked against a literal document and by decoding it again. The last
 * test covers the labels shown to users and the conversion of modes and orders to and from text.
 */
#include "core/models/Playlist.h"

#include "platform/i18n/Localization.h"
#include "platform/json/Json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlith {
namespace {

// Must stay a valid identifier, because the tests dereference the parsed result without checking
// it.
const char* const kPlaylistId = "0F0E0D0C-0B0A-4908-8706-050403020100";
const char* const kItemId = "11111111-2222-4333-8444-555555555555";

// Goes through text, so the platform's own parser reads the value just as it would read a file's
// content.
Playlist decode(const nlohmann::json& json) {
    auto document = platform::JsonDocument::parse(json.dump());
    return Playlist::fromJson(document.root());
}

TimeSlot decodeSlot(const nlohmann::json& json) {
    auto document = platform::JsonDocument::parse(json.dump());
    return TimeSlot::fromJson(document.root());
}

// Starts are minutes from midnight: 360 is 6:00, 540 is 9:00, 1020 is 17:00 and 1200 is 20:00. The
// size is asserted first because a failed assertion leaves this helper before the loop could index
// past the end.
void expectDefaultSlots(const std::vector<TimeSlot>& slots) {
    ASSERT_EQ(slots.size(), 4u);
    const std::pair<const char*, std::int64_t> expected[] = {
        {"早上", 360}, {"白天", 540}, {"傍晚", 1020}, {"夜里", 1200}};
    for (std::size_t index = 0; index < 4; ++index) {
        EXPECT_EQ(slots[index].name, expected[index].first);
        EXPECT_EQ(slots[index].startMinute, expected[index].second);
        EXPECT_FALSE(slots[index].itemID);
    }
}

TEST(PlaylistTest, AnObjectWithOnlyAnIdTakesEveryDefault) {
    const nlohmann::json json = {{"id", kPlaylistId}};
    const auto playlist = decode(json);
    EXPECT_EQ(playlist.id, *Uuid::fromString(kPlaylistId));
    EXPECT_EQ(playlist.name, "");
    EXPECT_TRUE(playlist.itemIDs.empty());
    EXPECT_EQ(playlist.mode, PlaylistMode::interval);
    EXPECT_EQ(playlist.interval, 900);
    EXPECT_EQ(playlist.order, PlaylistOrder::sequential);
    EXPECT_FALSE(playlist.waitForVideoEnd);
    EXPECT_FALSE(playlist.advanceOnUnlock);
    EXPECT_TRUE(playlist.syncDisplays);
    expectDefaultSlots(playlist.timeSlots);

    // Every load makes new slots until the playlist is saved.
    EXPECT_NE(decode(json).timeSlots[0].id, playlist.timeSlots[0].id);
    // Default slots also differ from each other within one playlist, so an id picks out a single
    // slot.
    EXPECT_NE(playlist.timeSlots[0].id, playlist.timeSlots[1].id);
}

TEST(PlaylistTest, ModeAndOrderFallBackButOtherMistypedKeysFail) {
    // Mode and order are the two keys that accept anything: an unknown word, a number, null or a
    // container gives the default instead of an error.
    struct Tolerated {
        nlohmann::json mode;
        nlohmann::json order;
        PlaylistMode expectedMode;
        PlaylistOrder expectedOrder;
    };
    const Tolerated tolerated[] = {
        {"timeOfDay", "shuffle", PlaylistMode::timeOfDay, PlaylistOrder::shuffle},
        {"weekly", "random", PlaylistMode::interval, PlaylistOrder::sequential},
        {3, true, PlaylistMode::interval, PlaylistOrder::sequential},
        {nullptr, nullptr, PlaylistMode::interval, PlaylistOrder::sequential},
        {nlohmann::json::object(), nlohmann::json::array(), PlaylistMode::interval, PlaylistOrder::sequential},
    };
    for (const auto& testCase : tolerated) {
        SCOPED_TRACE(testCase.mode.dump() + " " + testCase.order.dump());
        const auto playlist = decode({{"id", kPlaylistId}, {"mode", testCase.mode}, {"order", testCase.order}});
        EXPECT_EQ(playlist.mode, testCase.expectedMode);
        EXPECT_EQ(playlist.order, testCase.expectedOrder);
    }

    // Types are not converted: "900" is no number, 1 is no flag, and true is no interval. A bad
    // element inside a list fails the whole playlist, and a null id fails although null is
    // accepted for optional keys.
    const std::pair<const char*, nlohmann::json> failing[] = {
        {"interval", "900"},      {"interval", true},       {"name", 4},
        {"itemIDs", "x"},         {"itemIDs", {"nope"}},    {"waitForVideoEnd", "yes"},
        {"advanceOnUnlock", 1},   {"syncDisplays", "true"}, {"timeSlots", {{{"name", "no start"}}}},
        {"timeSlots", "morning"}, {"id", nullptr},          {"id", "lower-case-but-not-a-uuid"},
    };
    for (const auto& [key, value] : failing) {
        SCOPED_TRACE(std::string(key) + " = " + value.dump());
        nlohmann::json json = {{"id", kPlaylistId}};
        json[key] = value;
        EXPECT_THROW(decode(json), platform::JsonError);
    }
    EXPECT_THROW(decode(nlohmann::json::object()), platform::JsonError);
    EXPECT_THROW(decode(nlohmann::json::array()), platform::JsonError);
}

TEST(PlaylistTest, NullFlagsTakeTheirDefaults) {
    const auto playlist =
        decode({{"id", kPlaylistId}, {"syncDisplays", nullptr}, {"waitForVideoEnd", nullptr}, {"timeSlots", nullptr}});
    // This default is true, so the check would catch null being read as false.
    EXPECT_TRUE(playlist.syncDisplays);
    EXPECT_FALSE(playlist.waitForVideoEnd);
    expectDefaultSlots(playlist.timeSlots);
}

TEST(PlaylistTest, HandEditedHugeValuesAreBoundedOnReading) {
    struct Case {
        const char* text;
        double expected;
    };
    // Intervals are held between 0 and kMaxInterval, which is 365 days of 86400 seconds. So 1e300
    // becomes 31536000 and -5 becomes 0, while values inside the range pass unchanged.
    const Case intervals[] = {
        {"0", 0},
        {"30", 30},
        {"86400", 86400},
        {"31536000", Playlist::kMaxInterval},
        {"1e300", Playlist::kMaxInterval},
        {"-5", 0},
        {"-1e300", 0},
    };
    for (const auto& testCase : intervals) {
        SCOPED_TRACE(testCase.text);
        // The number is inserted as text, so the parser meets exactly the spelling listed in the
        // table.
        const auto document = platform::JsonDocument::parse(std::string(R"({"id": ")") + kPlaylistId +
                                                            R"(", "interval": )" + testCase.text + "}");
        EXPECT_EQ(Playlist::fromJson(document.root()).interval, testCase.expected);
    }
    EXPECT_EQ(Playlist::kMaxInterval, 31536000.0);

    // Starts are held within one day of 1440 minutes either way: 1500 becomes 1440 and -3000
    // becomes -1440, but -1 is in range and stays -1. The two extremes check that bounding does
    // not overflow.
    const std::pair<std::int64_t, std::int64_t> starts[] = {
        {360, 360}, {0, 0}, {1439, 1439}, {1500, 1440}, {-1, -1}, {-3000, -1440}, {INT64_MAX, 1440}, {INT64_MIN, -1440},
    };
    for (const auto& [stored, expected] : starts) {
        EXPECT_EQ(decodeSlot({{"startMinute", stored}}).startMinute, expected) << stored;
    }
}

TEST(PlaylistTest, TimeSlotsNeedOnlyAStart) {
    const auto slot = decodeSlot({{"startMinute", 480}});
    EXPECT_EQ(slot.name, "");
    EXPECT_FALSE(slot.itemID);
    // A slot without an id gets a new one on every decode, so two reads of the same text do not
    // compare equal.
    EXPECT_NE(slot.id, decodeSlot({{"startMinute", 480}}).id);
    // A number written with a fraction part is accepted when it is whole, so 480.0 reads as 480.
    EXPECT_EQ(decodeSlot({{"startMinute", 480.0}, {"id", nullptr}, {"name", nullptr}, {"itemID", nullptr}}).startMinute,
              480);

    // The start has no default, so missing and null both fail. A fraction is not rounded, and
    // 1e300 is rejected instead of bounded because it fits no 64-bit integer. Id and item may be
    // absent, but a value that is present must be valid.
    for (const nlohmann::json& bad :
         {nlohmann::json{{"name", "x"}}, nlohmann::json{{"startMinute", nullptr}},
          nlohmann::json{{"startMinute", "480"}}, nlohmann::json{{"startMinute", 1.5}},
          nlohmann::json{{"startMinute", 1e300}}, nlohmann::json{{"startMinute", 1}, {"id", "x"}},
          nlohmann::json{{"startMinute", 1}, {"itemID", 5}}}) {
        EXPECT_THROW(decodeSlot(bad), platform::JsonError) << bad.dump();
    }
}

TEST(PlaylistTest, EncodesEveryFieldButASlotsMissingItem) {
    Playlist playlist{*Uuid::fromString(kPlaylistId),
                      "Mix",
                      {},
                      PlaylistMode::timeOfDay,
                      60,
                      PlaylistOrder::shuffle,
                      false,
                      true,
                      false,
                      {}};
    // One slot has an item and the other has none; for the latter the key must be left out, not
    // written as null.
    playlist.timeSlots = {TimeSlot{*Uuid::fromString(kItemId), "早上", 360, std::nullopt},
                          TimeSlot{*Uuid::fromString(kItemId), "夜里", 1200, Uuid::fromString(kPlaylistId)}};
    const auto json = playlist.toJson();
    EXPECT_EQ(json, nlohmann::json::parse(std::string(R"({"id": ")") + kPlaylistId + R"(", "name": "Mix",
        "itemIDs": [], "mode": "timeOfDay", "interval": 60, "order": "shuffle", "waitForVideoEnd": false,
        "advanceOnUnlock": true, "syncDisplays": false, "timeSlots": [
          {"id": ")" + kItemId + R"(", "name": "早上", "startMinute": 360},
          {"id": ")" + kItemId + R"(", "name": "夜里", "startMinute": 1200, "itemID": ")" +
                                          kPlaylistId + R"("}]})"));
    // Equality after decoding holds because the slot ids are written out; otherwise new ones would
    // be made.
    EXPECT_EQ(decode(json), playlist);
}

TEST(PlaylistTest, LabelsFollowTheLanguage) {
    // The language is shared by the whole process, so the test has to reset it below, or later
    // tests would see English labels.
    Localization::setLanguage(Language::chinese);
    EXPECT_EQ(displayName(PlaylistOrder::sequential), "顺序");
    EXPECT_EQ(displayName(PlaylistOrder::shuffle), "随机");
    EXPECT_EQ(displayName(PlaylistMode::interval), "定时轮换");
    EXPECT_EQ(TimeSlot::defaults()[2].displayName(), "傍晚");
    Localization::setLanguage(Language::english);
    EXPECT_EQ(displayName(PlaylistOrder::sequential), "In order");
    EXPECT_EQ(displayName(PlaylistMode::timeOfDay), "By time of day");
    // Default slots store the Chinese name and translate it for display, here 夜里 to Night. A name
    // the user chose, such as Lunch, is shown as it is.
    EXPECT_EQ(TimeSlot::defaults()[3].displayName(), "Night");
    EXPECT_EQ((TimeSlot{Uuid(), "Lunch", 720, std::nullopt}.displayName()), "Lunch");
    Localization::setLanguage(std::nullopt);

    for (auto mode : allPlaylistModes) EXPECT_EQ(playlistModeFromString(toString(mode)), mode);
    for (auto order : allPlaylistOrders) EXPECT_EQ(playlistOrderFromString(toString(order)), order);
    // Matching is case-sensitive: "Interval" is not the stored word.
    EXPECT_FALSE(playlistModeFromString("Interval"));
}

}  // namespace
}  // namespace vorlith
