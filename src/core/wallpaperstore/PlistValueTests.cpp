#include "core/wallpaperstore/PlistValue.h"

#include "core/wallpaperstore/StoreTestSupport.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "platform/plist/PropertyList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

namespace fx = testing::store;
using ::testing::HasSubstr;

Plist dictionaryOf(const char* key, Plist value) { return Plist(PlistDictionary{{key, std::move(value)}}); }

TEST(PlistValueTests, equalFollowsTheStoreRules) {
    struct Case {
        const char* name;
        Plist first;
        Plist second;
        bool equal;
    };
    const Case cases[] = {
        {"1 and 1.0", dictionaryOf("k", Plist::ofInteger(1)), dictionaryOf("k", Plist::ofReal(1.0)), true},
        {"true and 1", dictionaryOf("k", Plist::ofBoolean(true)), dictionaryOf("k", Plist::ofInteger(1)), false},
        {"1.0 and true", Plist::ofReal(1.0), Plist::ofBoolean(true), false},
        {"1.5 and 1", Plist::ofReal(1.5), Plist::ofInteger(1), false},
        {"extra key", dictionaryOf("k", Plist::ofInteger(1)),
         Plist(PlistDictionary{{"k", Plist::ofInteger(1)}, {"x", Plist::ofInteger(2)}}), false},
        {"array and dictionary", Plist(PlistArray{}), Plist(PlistDictionary{}), false},
        {"empty arrays", Plist(PlistArray{}), Plist(PlistArray{}), true},
        {"order matters", Plist(PlistArray{Plist::ofInteger(1), Plist::ofInteger(2)}),
         Plist(PlistArray{Plist::ofInteger(2), Plist::ofInteger(1)}), false},
        {"composed and decomposed é", Plist::ofString("caf\xc3\xa9"), Plist::ofString("cafe\xcc\x81"), true},
        {"different text", Plist::ofString("a"), Plist::ofString("b"), false},
        {"same instant", Plist::ofDate({5}), Plist::ofDate({5}), true},
        {"uids by value", Plist::ofUid({3}), Plist::ofUid({3}), true},
        {"uid and integer", Plist::ofUid({3}), Plist::ofInteger(3), false},
        {"data bytes", Plist::ofData({1, 2}), Plist::ofData({1, 2}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlistValue::equal(c.first, c.second), c.equal);
        EXPECT_EQ(PlistValue::equal(c.second, c.first), c.equal);
    }
}

TEST(PlistValueTests, normalizedDropsTimeStampsAndDecodesEmbeddedBinaryOnly) {
    const Plist value(PlistDictionary{
        {"LastSet", Plist::ofDate({1})},
        {"lastset", Plist::ofInteger(1)},
        {"LastUsed", Plist::ofInteger(2)},
        {"Content", Plist(PlistDictionary{{"LastUse", Plist::ofDate({2})}, {"kept", Plist::ofInteger(3)}})},
    });
    const Plist expected(PlistDictionary{
        {"lastset", Plist::ofInteger(1)},
        {"LastUsed", Plist::ofInteger(2)},
        {"Content", Plist(PlistDictionary{{"kept", Plist::ofInteger(3)}})},
    });
    EXPECT_EQ(PlistValue::normalized(value), expected);

    // The same dictionary as two binary layouts (libplist's and ours with another key
    // order and integer width) and as XML.
    const fx::Node embedded = fx::dict({{"b", fx::integer(1)}, {"a", fx::text("x")}});
    const Bytes libplistBinary = embedded.binary();
    const Bytes ourBinary =
        PlistValue::binary(Plist(PlistDictionary{{"a", Plist::ofString("x")}, {"b", Plist::ofReal(1.0)}}));
    ASSERT_NE(libplistBinary, ourBinary);
    const Plist first = Plist::ofData(libplistBinary);
    const Plist second = Plist::ofData(ourBinary);
    const Plist xml = Plist::ofData(embedded.xml());
    EXPECT_FALSE(PlistValue::equal(first, second));
    EXPECT_TRUE(PlistValue::equal(PlistValue::normalized(first), PlistValue::normalized(second)));
    EXPECT_EQ(PlistValue::normalized(xml), xml);
    EXPECT_FALSE(PlistValue::equal(PlistValue::normalized(xml), PlistValue::normalized(first)));

    const Plist broken = Plist::ofData({'b', 'p', 'l', 'i', 's', 't', '0', '0', 1});
    EXPECT_EQ(PlistValue::normalized(broken), broken);
}

TEST(PlistValueTests, dictionaryReadsBothFormatsAndNamesTheFailure) {
    const fx::Node store = fx::typicalStore();
    const PlistDictionary fromBinary = PlistValue::dictionary(store.binary());
    EXPECT_TRUE(PlistValue::equal(Plist(fromBinary), Plist(PlistValue::dictionary(store.xml()))));
    // Re-encoding keeps the store, up to normalization.
    EXPECT_TRUE(
        PlistValue::equal(PlistValue::normalized(Plist(PlistValue::dictionary(PlistValue::binary(Plist(fromBinary))))),
                          PlistValue::normalized(Plist(fromBinary))));

    EXPECT_THROW((void)PlistValue::dictionary({}), platform::PropertyListError);
    EXPECT_THAT([] { (void)PlistValue::dictionary(fx::text("top").binary()); },
                ::testing::ThrowsMessage<WallpaperStoreError>(
                    ::testing::StrEq("malformed wallpaper store: the top level is not a dictionary")));
}

TEST(PlistValueTests, errorTextsAreFixed) {
    EXPECT_STREQ(WallpaperStoreError::verification("Index.plist reads back differently").what(),
                 "wallpaper store check failed: Index.plist reads back differently");
    EXPECT_STREQ(WallpaperStoreError::changed().what(), "the wallpaper store changed meanwhile");
    EXPECT_STREQ(WallpaperStoreError::originalUnreadable().what(),
                 "the wallpaper store from before the selection can't be read");
    EXPECT_EQ(WallpaperStoreError::malformed("x").kind(), WallpaperStoreError::Kind::malformed);
}

}  // namespace
}  // namespace vorlith
