/*
 * Checks reading, comparing and editing of wallpaper stores on small stores built with the fixture
 * helpers. Most tests turn a fixture into a dictionary through its binary or XML form, apply an
 * edit and compare nodes by path. The edit tests chain the functions: a selection is written,
 * nodes are overwritten by hand, and the result is merged or compared with the starting store. One
 * extension selection and one fixed time are shared, so equal inputs build equal nodes.
 */
#include "core/wallpaperstore/WallpaperIndex.h"

#include "core/wallpaperstore/StoreTestSupport.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith::WallpaperIndex {
namespace {

namespace fx = vorlith::testing::store;
using ::testing::ElementsAre;

const Selection kExtension{"com.vorlith.Vorlith.WallpaperExtension", {1, 2, 3}, {}};
const platform::PlistDate kNow{5'000'000};

std::vector<std::string> descriptions(const std::vector<NodePath>& paths) {
    std::vector<std::string> texts;
    for (const auto& path : paths) texts.push_back(path.description());
    return texts;
}

TEST(WallpaperIndexTests, targetPathsFollowTheFixedOrder) {
    const PlistDictionary store = PlistValue::dictionary(fx::typicalStore().binary());
    // SystemDefault comes first, then the displays, then the Spaces, where a Space's Default
    // precedes its own displays. An empty key is printed as "" so that it stays visible in a path.
    EXPECT_THAT(descriptions(targetPaths(store)),
                ElementsAre("SystemDefault", "Displays/A", "Displays/B", "Spaces/\"\"/Default",
                            "Spaces/\"\"/Displays/A", "Spaces/S2/Displays/B"));

    // A Space that is no dictionary gives nothing; a display entry that is none still does.
    const PlistDictionary odd = PlistValue::dictionary(
        fx::dict({{"Displays", fx::dict({{"X", fx::integer(1)}})}, {"Spaces", fx::dict({{"bad", fx::integer(2)}})}})
            .xml());
    EXPECT_THAT(descriptions(targetPaths(odd)), ElementsAre("Displays/X"));
    // A listed path can still have no readable node, so users of targetPaths must expect null
    // here.
    EXPECT_EQ(node({"Displays", "X"}, odd), nullptr);
}

TEST(WallpaperIndexTests, desktopChoiceReadsTheSlotTheTypeNames) {
    const PlistDictionary linked = PlistValue::dictionary(
        fx::dict({{"Type", fx::text("linked")},
                  {"Desktop", fx::slot(fx::providerChoice("other"))},
                  {"Linked", fx::slot(fx::imageChoice("file:///p/x.jpg", /*xmlConfiguration=*/true))}})
            .binary());
    // Desktop holds another provider on purpose: the result can come only from the Linked slot
    // that the type names.
    EXPECT_EQ(desktopChoice(linked), (Choice{imageProvider, "file:///p/x.jpg"}));

    const PlistDictionary untyped =
        PlistValue::dictionary(fx::dict({{"Desktop", fx::slot(fx::imageChoice("/bare/path.jpg"))}}).binary());
    // Without a type the Desktop slot is read. The provider is still reported, but a bare path is
    // no file URL and gives no file.
    EXPECT_EQ(desktopChoice(untyped), (Choice{imageProvider, std::nullopt}));

    const PlistDictionary web =
        PlistValue::dictionary(fx::dict({{"Desktop", fx::slot(fx::imageChoice("https://x/y.jpg"))}}).binary());
    // A URL with another scheme is treated the same way: provider known, file absent.
    EXPECT_EQ(desktopChoice(web), (Choice{imageProvider, std::nullopt}));
}

TEST(WallpaperIndexTests, referencedFilesMatchesTheFolderThroughDataVolumeAndLinks) {
    const vorlith::testing::TemporaryFolder folder;
    const auto pictures = folder / "Pictures";
    std::filesystem::create_directories(pictures);
    // The folder is later passed as this link while the store names its target, so a match needs
    // links resolved.
    std::filesystem::create_directory_symlink(pictures, folder / "Link");
    const std::string base = "file://" + pictures.string();
    // The first picture names the folder directly, the second goes through the data volume prefix
    // and has an escaped space, and the third lies elsewhere and must not be reported.
    const fx::Node store = fx::dict({
        {"SystemDefault", fx::picture(base + "/one.jpg")},
        {"Displays", fx::dict({{"A", fx::picture("file:///System/Volumes/Data" + pictures.string() + "/two%20x.jpg")},
                               {"B", fx::picture("file:///elsewhere/three.jpg")}})},
    });
    EXPECT_EQ(referencedFiles(store.binary(), folder / "Link"), (std::set<std::string>{"one.jpg", "two x.jpg"}));
    // showsFile returns a test for nodes, which is called at once on the SystemDefault node.
    EXPECT_TRUE(showsFile(
        pictures, std::set<std::string>{"one.jpg"})(node({"SystemDefault"}, PlistValue::dictionary(store.binary()))));

    // An image whose location can't be read is an error, not a skipped entry, and the message
    // names the node's path with its empty key as "".
    const fx::Node bare = fx::dict({{"Displays", fx::dict({{"", fx::picture("/bare/path.jpg")}})}});
    EXPECT_THAT([&] { (void)referencedFiles(bare.binary(), pictures); },
                ::testing::ThrowsMessage<WallpaperStoreError>(::testing::StrEq(
                    "malformed wallpaper store: an image at Displays/\"\" without a URL we can read")));
    // A store without a single wallpaper node throws too, so an empty set can't be mistaken for
    // "no pictures in use".
    EXPECT_THAT(
        [&] {
            (void)referencedFiles(fx::dict({{"Other", fx::integer(1)}}).binary(), pictures);
        },
        ::testing::ThrowsMessage<WallpaperStoreError>(::testing::HasSubstr("no wallpaper nodes")));
}

TEST(WallpaperIndexTests, showsComparesTheChoiceAfterNormalization) {
    const PlistDictionary built = nodeShowing(kExtension, nullptr, kNow);
    EXPECT_TRUE(shows(kExtension, &built));

    // Other stamps and a second choice.
    PlistDictionary restamped = nodeShowing(kExtension, nullptr, {9});
    // The stamp is 9 instead of kNow, yet the node still counts as showing the selection.
    EXPECT_TRUE(shows(kExtension, &restamped));
    PlistDictionary twoChoices = built;
    // The reference reaches into twoChoices itself, so the push below changes that copy and leaves
    // built alone.
    auto& list = *(*(*twoChoices.at("Desktop").dictionary()).at("Content").dictionary()).at("Choices").array();
    list.push_back(list.front());
    // Even a repeat of the right choice makes the node differ, since the selection stands for
    // exactly one.
    EXPECT_FALSE(shows(kExtension, &twoChoices));
    PlistDictionary linked = built;
    // The node has no Linked slot, as nodeShowing never leaves one, so naming that slot as the
    // source must fail the comparison.
    linked.insert_or_assign("Type", Plist::ofString("linked"));
    EXPECT_FALSE(shows(kExtension, &linked));
}

TEST(WallpaperIndexTests, selectingWritesEveryCandidateButIdleNodes) {
    fx::Node source = fx::typicalStore();
    PlistDictionary store = PlistValue::dictionary(source.binary());
    PlistDictionary idle = PlistValue::dictionary(fx::dict({{"Type", fx::text("idle")}}).binary());
    // Displays/B becomes an idle node and is therefore missing from the changed paths below, while
    // the node of the same display in Space S2 is still rewritten.
    setNode(&idle, {"Displays", "B"}, store);

    const auto selected = selecting(kExtension, store, kNow);
    ASSERT_TRUE(selected);
    EXPECT_THAT(descriptions(changedPaths(store, *selected)),
                ElementsAre("SystemDefault", "Displays/A", "Spaces/\"\"/Default", "Spaces/\"\"/Displays/A",
                            "Spaces/S2/Displays/B"));
    EXPECT_EQ(*node({"Displays", "B"}, *selected), idle);
    // The old screen-saver slot stays.
    EXPECT_EQ(node({"Displays", "A"}, *selected)->at("Idle"), node({"Displays", "A"}, store)->at("Idle"));
    // A second selection finds the nodes already showing the extension and returns nothing.
    EXPECT_FALSE(selecting(kExtension, *selected, kNow));

    // There are no target nodes here at all, which leaves the added SystemDefault as the one place
    // to write.
    const PlistDictionary noDefault = PlistValue::dictionary(fx::dict({{"Displays", fx::dict({})}}).binary());
    const auto added = selecting(kExtension, noDefault, kNow);
    ASSERT_TRUE(added);
    EXPECT_TRUE(shows(kExtension, node({"SystemDefault"}, *added)));
}

TEST(WallpaperIndexTests, setNodeRemovesWithoutCreatingContainers) {
    PlistDictionary store;
    // Removing below containers that don't exist must not create them on the way; the write
    // further down does create Spaces, X and Displays.
    setNode(nullptr, {"Spaces", "X", "Displays", "A"}, store);
    EXPECT_TRUE(store.empty());
    const PlistDictionary built = defaultNode(kNow);
    setNode(&built, {"Spaces", "X", "Displays", "A"}, store);
    EXPECT_EQ(*node({"Spaces", "X", "Displays", "A"}, store), built);
}

TEST(WallpaperIndexTests, mergingOriginalPutsBackOnlyOurNodes) {
    // Display C already shows the extension in the original, which gives the merge a node that it
    // must not treat as the user's own.
    const PlistDictionary original = PlistValue::dictionary(
        fx::dict(
            {{"SystemDefault", fx::picture("file:///u/default.jpg")},
             {"Displays",
              fx::dict({{"A", fx::picture("file:///u/a.jpg")},
                        {"C", fx::individual(fx::providerChoice(kExtension.bundleID, kExtension.configuration))}})}})
            .binary());
    PlistDictionary current = *selecting(kExtension, original, kNow);
    const PlistDictionary ours = nodeShowing(kExtension, nullptr, kNow);
    // Neither this node nor Displays/B exists in the original, but their paths differ in depth:
    // one component against two.
    setNode(&ours, {"AllSpacesAndDisplays"}, current);
    setNode(&ours, {"Displays", "B"}, current);
    const PlistDictionary userPick = PlistValue::dictionary(fx::picture("file:///u/new.jpg").binary());
    // This imitates the user choosing another picture after the selection, so SystemDefault is no
    // longer ours.
    setNode(&userPick, {"SystemDefault"}, current);

    const PlistDictionary merged = mergingOriginal(original, current, showsAsWallpaper(kExtension.bundleID));
    // The top-level node without an original is removed, and the user's later pick survives
    // because the test doesn't match it.
    EXPECT_EQ(node({"AllSpacesAndDisplays"}, merged), nullptr);
    EXPECT_EQ(*node({"SystemDefault"}, merged), userPick);
    EXPECT_EQ(*node({"Displays", "A"}, merged), *node({"Displays", "A"}, original));
    // Display B gets the SystemDefault of the original store, not the user's new one that the
    // merged store holds.
    EXPECT_EQ(*node({"Displays", "B"}, merged), *node({"SystemDefault"}, original));
    EXPECT_EQ(*node({"Displays", "C"}, merged), *node({"Displays", "C"}, current));
}

TEST(WallpaperIndexTests, changedPathsIgnoresTimeStamps) {
    const PlistDictionary early = PlistValue::dictionary(fx::typicalStore().binary());
    fx::Node later =
        fx::dict({{"SystemDefault", fx::individual(fx::imageChoice("file:///Users/a/Pictures/default.jpg"), 99)}});
    PlistDictionary changed = early;
    // dictionary() gives a pointer, so [0] is the dictionary it points to and not a first entry.
    const PlistDictionary restamped = PlistValue::dictionary(later.binary()).at("SystemDefault").dictionary()[0];
    setNode(&restamped, {"SystemDefault"}, changed);
    // The same picture with stamp 99 is no change, whereas the removal of a node below is one.
    EXPECT_TRUE(changedPaths(early, changed).empty());
    setNode(nullptr, {"Displays", "A"}, changed);
    EXPECT_THAT(descriptions(changedPaths(early, changed)), ElementsAre("Displays/A"));
}

TEST(WallpaperIndexTests, showsEverywhereFallsBackToTheDefaultNode) {
    // Starting from an empty store, the selection writes SystemDefault alone, so displays A and B
    // have no nodes and fall back to it.
    PlistDictionary store = *selecting(kExtension, PlistDictionary{}, kNow);
    EXPECT_TRUE(showsEverywhere(kExtension, {"A", "B"}, store));
    const PlistDictionary other = defaultNode(kNow);
    setNode(&other, {"Displays", "B"}, store);
    // Display B now has a node of its own that overrides the fallback, which is enough to break
    // "everywhere" but not "anywhere".
    EXPECT_FALSE(showsEverywhere(kExtension, {"A", "B"}, store));
    EXPECT_TRUE(showsAnywhere(kExtension, {"A", "B"}, store));
}

}  // namespace
}  // namespace vorlith::WallpaperIndex
