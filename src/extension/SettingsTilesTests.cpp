/*
 * Tests the settings tile from its description text to the object sent to the agent. The
 * view-model tests pick a language, compare the encoded tree with the expected keys and values,
 * and decode it again, including damaged trees. The archive test checks the wrapping object, and
 * the last test follows the thumbnail files through a temporary folder. walk is the shared helper
 * that reaches a value deep in a tree by its path.
 */
#include "extension/SettingsArchive.h"
#include "extension/SettingsTiles.h"
#include "extension/WallpaperSettingsViewModels.h"

#include "platform/files/AtomicFile.h"
#include "platform/image/JpegEncoder.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using platform::XpcValue;
using Models = WallpaperSettingsViewModels;

// The value at a path of keys and list indexes below `root`; null when any step is missing.
const XpcValue* walk(const XpcValue& root, const std::vector<std::string_view>& path) {
    const XpcValue* value = &root;
    for (auto step : path) {
        if (value->kind == XpcValue::Kind::array) {
            // An index is read from one digit, so paths can reach items 0 to 9 of a list.
            auto index = static_cast<std::size_t>(step[0] - '0');
            if (index >= value->items.size()) return nullptr;
            value = &value->items[index];
        } else {
            value = value->field(step);
            if (!value) return nullptr;
        }
    }
    return value;
}

TEST(WallpaperSettingsViewModels, TheDescriptionFollowsTheBestMatchOfThePreferences) {
    // No preferences at all gives the English text, which serves as the baseline for the cases
    // below.
    const std::string english = Models::tileDescription({});
    EXPECT_TRUE(english.starts_with("The wallpaper Vorlith plays."));
    struct Case {
        std::vector<std::string> languages;
        bool chinese;
    };
    // The three simplified Chinese spellings match, while the Taiwan and Hant forms fall back to
    // English. The order counts: French has no text, so zh_CN after it wins, but en_US before
    // zh_CN keeps English.
    const std::vector<Case> cases{
        {{"zh_CN.UTF-8"}, true},     {{"zh-Hans"}, true}, {{"zh"}, true},
        {{"fr", "zh_CN"}, true},     {{"zh_TW"}, false},  {{"zh-Hant-HK"}, false},
        {{"en_US", "zh_CN"}, false}, {{"de"}, false},     {{"C"}, false},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(Models::tileDescription(entry.languages) != english, entry.chinese) << entry.languages.front();
}

TEST(WallpaperSettingsViewModels, TheTileTreeHasTheSystemsKeysAndReadsBack) {
    const auto models = Models::vorlith("org.vorlith.Vorlith.WallpaperExtension", "file:///d/thumbnail.jpg", "Text");
    const auto tree = models.encode();
    ASSERT_TRUE(tree.field("desktop"));
    // Both halves are equal, so the cases below look at the desktop half alone.
    EXPECT_EQ(*tree.field("desktop"), *tree.field("screenSaver"));
    const auto& desktop = *tree.field("desktop");
    const XpcValue empty = XpcValue::ofDictionary({});
    // A case without values is encoded as a dictionary with the case name as its one key and an
    // empty dictionary under it.
    auto caseOf = [&](const char* name) { return XpcValue::ofDictionary({{name, empty}}); };
    // The bytes of "vorlith.follow", the same text as the item's ID.
    const std::vector<std::uint8_t> configuration{'v', 'o', 'r', 'l', 'i', 't', 'h', '.', 'f', 'o', 'l', 'l', 'o', 'w'};
    struct Case {
        std::vector<std::string_view> path;
        XpcValue expected;
    };
    const std::vector<Case> cases{
        {{"groups", "0", "id", "id"}, XpcValue::ofString("vorlith")},
        {{"groups", "0", "items", "0", "id", "id"}, XpcValue::ofString("vorlith.follow")},
        {{"groups", "0", "items", "0", "id", "descriptor", "provider"},
         XpcValue::ofString("org.vorlith.Vorlith.WallpaperExtension")},
        {{"groups", "0", "items", "0", "id", "descriptor", "files"}, XpcValue::ofArray({})},
        {{"groups", "0", "items", "0", "id", "descriptor", "configuration"}, XpcValue::ofBytes(configuration)},
        {{"groups", "0", "items", "0", "thumbnail", "image", "url"}, XpcValue::ofUrl("file:///d/thumbnail.jpg")},
        {{"groups", "0", "items", "0", "choice", "name"}, XpcValue::ofString("Vorlith")},
        {{"groups", "0", "items", "0", "choice", "localizedDescription"}, XpcValue::ofString("Text")},
        {{"groups", "0", "items", "0", "choice", "isDownloaded"}, XpcValue::ofBool(true)},
        {{"groups", "0", "items", "0", "choice", "options"}, XpcValue::ofArray({})},
        {{"groups", "0", "items", "0", "contentBadge"}, caseOf("video")},
        {{"groups", "0", "items", "0", "sortOrder"}, XpcValue::ofInt64(0)},
        {{"groups", "0", "disposability"}, caseOf("none")},
        {{"groups", "0", "sortOrder"}, XpcValue::ofInt64(-100)},
        {{"groups", "0", "sortID", "id"}, XpcValue::ofString("com.apple.wallpaper.aerials")},
        {{"groups", "0", "shouldHideItemLabels"}, XpcValue::ofBool(false)},
        {{"refreshPolicy"}, caseOf("default")},
        {{"isModificationDisabled"}, XpcValue::ofBool(false)},
    };
    for (const auto& entry : cases) {
        const XpcValue* value = walk(desktop, entry.path);
        // Stops at a missing value, which the next line would otherwise dereference; the message
        // names the last step of the path.
        ASSERT_TRUE(value) << *(entry.path.end() - 1);
        EXPECT_EQ(*value, entry.expected) << *(entry.path.end() - 1);
    }
    // The choice repeats the whole ID of its item, descriptor included.
    EXPECT_EQ(*walk(desktop, {"groups", "0", "items", "0", "choice", "id"}),
              *walk(desktop, {"groups", "0", "items", "0", "id"}));
    // Decoding must restore an equal model, so a field lost on either side shows up here.
    EXPECT_EQ(Models::decode(tree), models);

    // An absent name is left out; an empty case name is an empty key and reads back.
    auto unnamed = models;
    unnamed.desktop->groups[0].items[0].choice.name.reset();
    unnamed.desktop->refreshPolicy.name = "";
    auto unnamedTree = unnamed.encode();
    EXPECT_FALSE(walk(unnamedTree, {"desktop", "groups", "0", "items", "0", "choice", "name"}));
    EXPECT_EQ(Models::decode(unnamedTree), unnamed);
    // The fields are reached by position, so this relies on the order in which encode writes them.
    // A policy with no key at all reads back like one with an empty name.
    unnamedTree.fields[0].value.fields[1].value = empty;  // refreshPolicy with no key
    EXPECT_EQ(Models::decode(unnamedTree).desktop->refreshPolicy.name, "");

    // A required key missing or of the wrong kind fails the whole read.
    auto broken = tree;
    broken.fields[0].value.fields.pop_back();  // isModificationDisabled
    EXPECT_THROW(Models::decode(broken), SettingsDecodingError);
    broken = tree;
    // Damages the second top-level entry, with a string where the list of groups belongs. The
    // desktop half is intact here, yet the read as a whole must still fail.
    broken.fields[1].value.fields[0].value = XpcValue::ofString("groups");
    EXPECT_THROW(Models::decode(broken), SettingsDecodingError);
}

TEST(SettingsArchive, TheTilesTravelAsTheSystemsObjectWhenItHasOne) {
    const auto models = Models::vorlith("p", "file:///t.jpg", "d");
    // Uses the default lookup, linkKnows, so this also shows that the link protocol carries the
    // settings class.
    auto object = SettingsArchive::xpcObject(models);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->kind, XpcValue::Kind::object);
    EXPECT_EQ(object->text, "WallpaperSettingsViewModelsXPC");
    ASSERT_TRUE(object->field("WallpaperSettingsViewModels"));
    EXPECT_EQ(Models::decode(*object->field("WallpaperSettingsViewModels")), models);
    // A lookup that knows no class yields no object.
    EXPECT_FALSE(SettingsArchive::xpcObject(models, [](std::string_view) { return false; }));
}

TEST(SettingsTiles, TheThumbnailIsNamedAfterTheStillAndTheOldOnesGo) {
    testing::TemporaryFolder folder;
    auto picture = *platform::RgbaImage::create(64, 36);
    platform::writeFileAtomically(folder / "display-1-ab12cd34.jpg", platform::JpegEncoder::encode(picture, 90));
    const auto documents = folder / "container" / "Documents";
    SettingsTiles tiles({.folder = documents, .provider = "p", .languages = {}});
    platform::createDirectories(documents);
    // A leftover with the thumbnail prefix, which must go, and below it a file without the prefix,
    // which must stay.
    platform::writeFileAtomically(documents / "thumbnail-display-1-00000000.jpg", std::string_view("old"));
    platform::writeFileAtomically(documents / "notes.txt", std::string_view("kept"));

    const auto still = (folder / "display-1-ab12cd34.jpg").string();
    const auto first = tiles.thumbnail(still);
    EXPECT_EQ(first, documents / "thumbnail-display-1-ab12cd34.jpg");
    EXPECT_FALSE(std::filesystem::exists(documents / "thumbnail-display-1-00000000.jpg"));
    EXPECT_TRUE(std::filesystem::exists(documents / "notes.txt"));
    // Asked again, the file is found, not written again.
    const auto written = std::filesystem::last_write_time(first);
    // Set back an hour, so that a second write would show even on a file system with coarse
    // timestamps.
    std::filesystem::last_write_time(first, written - std::chrono::hours(1));
    tiles.thumbnail(still);
    EXPECT_EQ(std::filesystem::last_write_time(first), written - std::chrono::hours(1));

    // No still, or one that cannot be read: the placeholder alone.
    for (auto other : {std::optional<std::string>(), std::optional<std::string>((folder / "gone.jpg").string())}) {
        EXPECT_EQ(tiles.thumbnail(other), documents / "thumbnail.jpg");
        std::vector<std::string> thumbnails;
        for (const auto& entry : std::filesystem::directory_iterator(documents))
            if (entry.path().filename().string().starts_with("thumbnail"))
                thumbnails.push_back(entry.path().filename().string());
        EXPECT_EQ(thumbnails, std::vector<std::string>{"thumbnail.jpg"});
    }

    // The loop above removed this still's thumbnail, so viewModels has to write it again before it
    // can name it in the URL.
    auto object = tiles.viewModels(still);
    ASSERT_TRUE(object);
    EXPECT_EQ(*walk(*object, {"WallpaperSettingsViewModels", "desktop", "groups", "0", "items", "0", "thumbnail",
                              "image", "url"}),
              XpcValue::ofUrl("file://" + (documents / "thumbnail-display-1-ab12cd34.jpg").string()));
}

}  // namespace
}  // namespace vorlith
