/*
 * Pins down how library entries and their two enums turn into text and back. Kinds and web sources
 * go through their strings, while entries are written with `toJson` and read through `decode`,
 * which parses JSON text and hands its root to `fromJson`. The strict decoding test starts from
 * one good object and spoils a single key at a time, so each refusal has one cause. The label test
 * alone changes the current language, and it resets it before it ends.
 */
#include "core/models/WallpaperItem.h"

#include "platform/i18n/Localization.h"
#include "platform/json/Json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlith {
namespace {

using namespace std::chrono;

// In capitals, the form `toJson` is expected to write; one test decodes the same id in small
// letters.
const char* const kId = "0F0E0D0C-0B0A-4908-8706-050403020100";

// The document stays in a local variable until `fromJson` has returned, so the root is read while
// its document exists. Exceptions from either step reach the caller.
WallpaperItem decode(const std::string& text) {
    auto document = platform::JsonDocument::parse(text);
    return WallpaperItem::fromJson(document.root());
}

// An empty optional never equals a value, so a string that fails to parse back fails the loops
// too. "Video" shows that case matters.
TEST(WallpaperItemTest, RawStringsRoundTripAndUnknownOnesAreRefused) {
    for (auto kind : allWallpaperKinds) EXPECT_EQ(wallpaperKindFromString(toString(kind)), kind);
    for (auto source : allWebSources) EXPECT_EQ(webSourceFromString(toString(source)), source);
    EXPECT_EQ(toString(WallpaperKind::gif), "gif");
    EXPECT_EQ(toString(WebSource::zip), "zip");
    EXPECT_FALSE(wallpaperKindFromString("movie"));
    EXPECT_FALSE(wallpaperKindFromString("Video"));
    EXPECT_FALSE(webSourceFromString("archive"));
}

TEST(WallpaperItemTest, OnlyVideoAndWebCarrySound) {
    WallpaperItem item;
    for (auto kind : allWallpaperKinds) {
        item.kind = kind;
        EXPECT_EQ(item.hasAudio(), kind == WallpaperKind::video || kind == WallpaperKind::web) << toString(kind);
    }
}

// The checks are `EXPECT_`, not `ASSERT_`, so a wrong label doesn't skip the reset on the last
// line and leave English set for later tests.
TEST(WallpaperItemTest, LabelsFollowTheLanguage) {
    Localization::setLanguage(Language::chinese);
    EXPECT_EQ(displayName(WallpaperKind::gif), "动图");
    Localization::setLanguage(Language::english);
    EXPECT_EQ(displayName(WallpaperKind::web), "Web page");
    Localization::setLanguage(std::nullopt);
}

TEST(WallpaperItemTest, EncodesEveryFieldAndLeavesEmptyOptionalsOut) {
    // Values are matched to fields by position, so a new or moved field in `WallpaperItem` means
    // changing this list as well.
    WallpaperItem item{*Uuid::fromString(kId),
                       "Sea",
                       WallpaperKind::video,
                       "clips/sea.mp4",
                       std::nullopt,
                       std::nullopt,
                       sys_days(year(2025) / 3 / 1) + hours(10),
                       true,
                       std::nullopt};
    // Compares whole objects: an absent optional written as null would be an extra key and fail.
    // Key order doesn't matter.
    EXPECT_EQ(item.toJson(), nlohmann::json::parse(R"({"id": "0F0E0D0C-0B0A-4908-8706-050403020100", "name": "Sea",
        "kind": "video", "entryPath": "clips/sea.mp4", "addedAt": "2025-03-01T10:00:00Z", "hasThumbnail": true})"));

    item.entryPath.reset();
    item.kind = WallpaperKind::web;
    item.remoteURL = "https://example.com/a";
    item.webSource = WebSource::url;
    // A stored false is not an empty optional, so the key must still be written.
    item.staticScene = false;
    const auto json = item.toJson();
    EXPECT_FALSE(json.contains("entryPath"));
    EXPECT_EQ(json["remoteURL"], "https://example.com/a");
    EXPECT_EQ(json["webSource"], "url");
    EXPECT_EQ(json["staticScene"], false);

    // Goes through text rather than the JSON object; the defaulted `==` then compares every field.
    auto document = platform::JsonDocument::parse(json.dump());
    EXPECT_EQ(WallpaperItem::fromJson(document.root()), item);
}

TEST(WallpaperItemTest, OptionalKeysMayBeNullAndUnknownKeysAreIgnored) {
    auto item = decode(R"({"id": "0f0e0d0c-0b0a-4908-8706-050403020100", "name": "N", "kind": "image",
        "entryPath": null, "remoteURL": null, "webSource": null, "staticScene": null, "extra": [1, 2],
        "addedAt": "2025-03-01T11:20:30+01:00", "hasThumbnail": false})");
    EXPECT_EQ(item.id, *Uuid::fromString(kId));
    // Tests presence, not content: a `staticScene` holding false would fail here too.
    EXPECT_FALSE(item.entryPath || item.remoteURL || item.webSource || item.staticScene);
    // The offset is taken off: 11:20:30 at +01:00 is 10:20:30 UTC.
    EXPECT_EQ(item.addedAt, sys_days(year(2025) / 3 / 1) + hours(10) + minutes(20) + seconds(30));
}

TEST(WallpaperItemTest, StrictDecodingRefusesEveryMalformedField) {
    const nlohmann::json good = nlohmann::json::parse(R"({"id": "0F0E0D0C-0B0A-4908-8706-050403020100",
        "name": "N", "kind": "web", "remoteURL": "https://example.com", "webSource": "url",
        "addedAt": "2025-03-01T10:20:30Z", "hasThumbnail": true, "staticScene": true})");
    // If the good object were refused, every case below could throw for the wrong reason, so the
    // test stops here.
    ASSERT_NO_THROW(decode(good.dump()));

    struct Case {
        const char* fault;
        const char* key;
        nlohmann::json value;  // null here removes the key
        // Must occur in the error message. A bad value is reported with its path from the root,
        // `$.`, while for a missing key the bare name is enough.
        const char* pathFragment;
    };
    const Case cases[] = {
        {"unknown kind", "kind", "movie", "$.kind"},
        {"missing addedAt", "addedAt", nullptr, "addedAt"},
        {"fractional seconds", "addedAt", "2025-03-01T10:20:30.5Z", "$.addedAt"},
        {"no time-zone designator", "addedAt", "2025-03-01T10:20:30", "$.addedAt"},
        {"malformed UUID", "id", "0F0E0D0C-0B0A-4908-8706", "$.id"},
        {"missing id", "id", nullptr, "id"},
        {"number as name", "name", 3, "$.name"},
        {"string as Boolean", "hasThumbnail", "yes", "$.hasThumbnail"},
        {"number as Boolean", "staticScene", 1, "$.staticScene"},
        {"unknown web source", "webSource", "ftp", "$.webSource"},
        {"relative URL", "remoteURL", "example.com/page", "$.remoteURL"},
        {"URL with a space", "remoteURL", "https://example.com/a b", "$.remoteURL"},
        {"number as entry path", "entryPath", 5, "$.entryPath"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.fault);
        // A fresh copy, so faults don't pile up from case to case.
        nlohmann::json bad = good;
        if (testCase.value.is_null()) {
            bad.erase(testCase.key);
        } else {
            bad[testCase.key] = testCase.value;
        }
        // Caught by hand because the message is checked too; an exception of another type passes
        // this handler and fails the test.
        try {
            decode(bad.dump());
            ADD_FAILURE() << "decoded";
        } catch (const platform::JsonError& error) {
            EXPECT_NE(std::string(error.what()).find(testCase.pathFragment), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(decode("[]"), platform::JsonError);
}

// Refused in turn: no text, no scheme, nothing after the colon, a scheme starting with a digit, no
// scheme again, a space in the scheme, and a tab after it.
TEST(WallpaperItemTest, AbsoluteUrlsNeedASchemeAndNoBlanks) {
    EXPECT_TRUE(isAbsoluteUrl("https://example.com/x?y=1"));
    EXPECT_TRUE(isAbsoluteUrl("file:///tmp/page.html"));
    EXPECT_TRUE(isAbsoluteUrl("x-custom+1.2:thing"));
    for (const char* bad : {"", ":", "https:", "1http://a", "//example.com", "exa mple:x", "a:b\tc"}) {
        EXPECT_FALSE(isAbsoluteUrl(bad)) << bad;
    }
}

}  // namespace
}  // namespace vorlith
