/*
 * Checks that identifiers convert both ways, and that a failure counts as an absent value only
 * when it is `other` with a listed code.
 */
#include "platform/nowplaying/NowPlayingRecords.h"

#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

TEST(NowPlayingRecords, PlayersRoundTripTheirIdentifiers) {
    for (NowPlayingPlayer player : allNowPlayingPlayers)
        EXPECT_EQ(nowPlayingPlayerFromString(toString(player)), player);
    EXPECT_EQ(nowPlayingPlayerFromString("com.spotify.client"), NowPlayingPlayer::spotify);
    EXPECT_EQ(nowPlayingPlayerFromString("com.apple.Music"), NowPlayingPlayer::music);
    // One letter differs in case, and the lookup compares exactly.
    EXPECT_EQ(nowPlayingPlayerFromString("com.spotify.Client"), std::nullopt);
    EXPECT_EQ(nowPlayingPlayerFromString(""), std::nullopt);
}

TEST(NowPlayingRecords, OnlyTheMissingCodesOfOtherMeanAnAbsentValue) {
    for (std::int64_t code : nowPlayingMissingCodes) EXPECT_TRUE(isMissingValue(NowPlayingFailure::other(code)));
    EXPECT_FALSE(isMissingValue(NowPlayingFailure::other(-1)));
    EXPECT_FALSE(isMissingValue(NowPlayingFailure::other(0)));
    EXPECT_FALSE(isMissingValue(NowPlayingFailure::timedOut()));
    EXPECT_FALSE(isMissingValue(NowPlayingFailure::gone()));
    // The details differ but kind and code agree, so equality must ignore the description.
    EXPECT_EQ(NowPlayingFailure::other(-1728, "one"), NowPlayingFailure::other(-1728, "two"));
    EXPECT_NE(NowPlayingFailure::other(-1728), NowPlayingFailure::other(-1701));
    // Both carry code 0, so the kind alone has to tell them apart.
    EXPECT_NE(NowPlayingFailure::denied(), NowPlayingFailure::gone());
}

}  // namespace
}  // namespace vorlith::platform
