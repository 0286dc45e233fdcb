/*
 * Checks how a rotation state is read from and written to JSON, and how the text keys for
 * rotations are built and matched to a playlist. JSON input is built as a tree, dumped to text and
 * parsed again by the platform parser, so a test reads real text and not the tree itself. The
 * state tests and the key tests share nothing but the sample UUID.
 */
#include "core/models/RotationState.h"

#include "platform/json/Json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlith {
namespace {

using namespace std::chrono;

RotationState decode(const nlohmann::json& json) {
    auto document = platform::JsonDocument::parse(json.dump());
    return RotationState::fromJson(document.root());
}

TEST(RotationStateTest, OnlySinceIsRequired) {
    const auto state = decode({{"since", "2025-03-01T10:20:30Z"}});
    EXPECT_FALSE(state.currentItemID);
    EXPECT_TRUE(state.upcoming.empty());
    EXPECT_EQ(state.since, sys_days(year(2025) / 3 / 1) + hours(10) + minutes(20) + seconds(30));
    // Explicit nulls have to decode to the same state as keys left out.
    EXPECT_EQ(decode({{"since", "2025-03-01T10:20:30Z"}, {"currentItemID", nullptr}, {"upcoming", nullptr}}), state);

    // In order: no `since`, a null `since`, a fraction of a second, an id that isn't a UUID, and a
    // list element that isn't a UUID string.
    for (const nlohmann::json& bad :
         {nlohmann::json{{"currentItemID", "0F0E0D0C-0B0A-4908-8706-050403020100"}}, nlohmann::json{{"since", nullptr}},
          nlohmann::json{{"since", "2025-03-01T10:20:30.1Z"}},
          nlohmann::json{{"since", "2025-03-01T10:20:30Z"}, {"currentItemID", "x"}},
          nlohmann::json{{"since", "2025-03-01T10:20:30Z"}, {"upcoming", {1}}}}) {
        EXPECT_THROW(decode(bad), platform::JsonError) << bad.dump();
    }
}

TEST(RotationStateTest, EncodesTheCurrentItemOnlyWhenThereIsOne) {
    RotationState state{
        std::nullopt, {*Uuid::fromString("0F0E0D0C-0B0A-4908-8706-050403020100")}, sys_days(year(2025) / 3 / 1)};
    // An empty current item leaves its key out instead of writing null.
    EXPECT_EQ(state.toJson(), nlohmann::json::parse(R"({"upcoming": ["0F0E0D0C-0B0A-4908-8706-050403020100"],
                                                        "since": "2025-03-01T00:00:00Z"})"));
    state.currentItemID = state.upcoming[0];
    EXPECT_EQ(decode(state.toJson()), state);
}

TEST(RotationKeyTest, SyncedPlaylistsShareOneKeyPerPlaylist) {
    const auto id = *Uuid::fromString("0f0e0d0c-0b0a-4908-8706-050403020100");
    const std::string text = "0F0E0D0C-0B0A-4908-8706-050403020100";
    // The id is parsed from lowercase but the key is uppercase; when synced, the display name
    // plays no part.
    EXPECT_EQ(RotationKey::key(id, "display-1", true), text);
    EXPECT_EQ(RotationKey::key(id, "display-1", false), text + "|display-1");
    // An empty display name still gets the bar, so this key stays different from the synced one.
    EXPECT_EQ(RotationKey::key(id, "", false), text + "|");

    EXPECT_TRUE(RotationKey::belongsTo(text, id));
    EXPECT_TRUE(RotationKey::belongsTo(text + "|display-2", id));
    // Starting with the id isn't enough: the text must end there or go on with a bar.
    EXPECT_FALSE(RotationKey::belongsTo(text + "X", id));
    EXPECT_FALSE(RotationKey::belongsTo("X|" + text, id));
    // 35 characters are the id without its last one.
    EXPECT_FALSE(RotationKey::belongsTo(text.substr(0, 35), id));
}

}  // namespace
}  // namespace vorlith
