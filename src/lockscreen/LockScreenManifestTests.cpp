/*
 * Checks the manifest's JSON form, its file reads and writes, the lookup of a display's entry, the
 * generation counter and the confinement of paths to the data folder. Small helpers turn text into
 * bytes and back so that cases can be written as plain JSON, and one two-display sample feeds the
 * encoding, round-trip and truncation tests. Tests that touch the disk each work in their own
 * temporary folder. The path tests share a fixture with real folders and symbolic links, because
 * their outcome depends on where a link leads and not only on how the path is spelled.
 */
#include "lockscreen/LockScreenManifest.h"

#include "platform/files/AtomicFile.h"
#include "platform/json/Json.h"
#include "testing/CaptureLogSink.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace vorlith {
namespace {

using ::testing::HasSubstr;
using testing::TemporaryFolder;
using ScaleMode = LockScreenManifest::ScaleMode;

// The two keys differ in their first character, and '6' sorts before 'd', which fixes the order of
// the entries in the expected JSON.
constexpr const char* kDisplayA = "6A1F2C3D-0000-4000-8000-00000000000A";
constexpr const char* kDisplayB = "display-2";

// The span borrows the text's storage, so the text must outlive its use. Bytes pass through
// unchecked, which lets a case hand invalid UTF-8 to the decoder.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

LockScreenManifest decodeText(std::string_view text) { return LockScreenManifest::decode(bytesOf(text)); }

std::string textOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The default folder is a fixed path so that the encoding test can compare against literal text;
// the round-trip test passes its temporary folder instead. Both entries go in through store, which
// gives them generation 1.
LockScreenManifest sampleManifest(const std::filesystem::path& folder = "/data/Vorlith") {
    LockScreenManifest manifest;
    manifest.pauseOnBattery = true;
    manifest.primaryDisplay = kDisplayA;
    manifest.store(kDisplayA, {.itemID = Uuid::fromString("0F6E3A52-8C1B-4D2E-9F00-1234567890AB"),
                               .kind = "video",
                               .media = (folder / "Wallpapers" / "clip.mp4").string(),
                               .still = (folder / "WallpaperExtension" / "a.jpg").string(),
                               .scaleMode = ScaleMode::center});
    // This entry sets neither item nor media, so the encoder has to leave both keys out, while the
    // scale mode it also doesn't set is written as the default, "fill".
    manifest.store(kDisplayB, {.kind = "image", .still = (folder / "WallpaperExtension" / "b.jpg").string()});
    return manifest;
}

TEST(LockScreenManifest, NamesAndDefaults) {
    EXPECT_EQ(LockScreenManifest::changedNotification,
              std::string(buildinfo::bundleIdentifier) + ".wallpaperExtension.changed");
    EXPECT_EQ(LockScreenManifest::fileName, "manifest.json");
    EXPECT_EQ(LockScreenManifest::directoryName, "WallpaperExtension");

    // These are the defaults of a constructed manifest. Decoding "{}" gives different ones,
    // version 0 and not enabled, as the lenient decoding test shows.
    const LockScreenManifest manifest;
    EXPECT_EQ(manifest.version, 1);
    EXPECT_TRUE(manifest.enabled);
    EXPECT_FALSE(manifest.userPaused || manifest.pauseOnBattery || manifest.pauseOnLowPower || manifest.pauseOnThermal);
    EXPECT_FALSE(manifest.primaryDisplay);
    EXPECT_TRUE(manifest.displays.empty());
    EXPECT_EQ(LockScreenManifest::Display{}.generation, 0);

    // The text of a mode is what the file stores, so it has to parse back to the same mode or a
    // written manifest would not read back equal.
    for (const auto mode : LockScreenManifest::allScaleModes)
        EXPECT_EQ(lockScreenScaleModeFromString(toString(mode)), mode);
}

TEST(LockScreenManifest, EncodesSortedWithAbsentFieldsLeftOut) {
    // The comparison is byte for byte: keys sorted at both levels, two spaces of indentation, a
    // space on both sides of the colon and slashes escaped as "\/". Flags that are false are still
    // written; only optional fields without a value disappear.
    const std::string expected =
        "{\n"
        "  \"displays\" : {\n"
        "    \"6A1F2C3D-0000-4000-8000-00000000000A\" : {\n"
        "      \"generation\" : 1,\n"
        "      \"itemID\" : \"0F6E3A52-8C1B-4D2E-9F00-1234567890AB\",\n"
        "      \"kind\" : \"video\",\n"
        "      \"media\" : \"\\/data\\/Vorlith\\/Wallpapers\\/clip.mp4\",\n"
        "      \"scaleMode\" : \"center\",\n"
        "      \"still\" : \"\\/data\\/Vorlith\\/WallpaperExtension\\/a.jpg\"\n"
        "    },\n"
        "    \"display-2\" : {\n"
        "      \"generation\" : 1,\n"
        "      \"kind\" : \"image\",\n"
        "      \"scaleMode\" : \"fill\",\n"
        "      \"still\" : \"\\/data\\/Vorlith\\/WallpaperExtension\\/b.jpg\"\n"
        "    }\n"
        "  },\n"
        "  \"enabled\" : true,\n"
        "  \"pauseOnBattery\" : true,\n"
        "  \"pauseOnLowPower\" : false,\n"
        "  \"pauseOnThermal\" : false,\n"
        "  \"primaryDisplay\" : \"6A1F2C3D-0000-4000-8000-00000000000A\",\n"
        "  \"userPaused\" : false,\n"
        "  \"version\" : 1\n"
        "}";
    EXPECT_EQ(textOf(sampleManifest().encode()), expected);

    // An absent primary display leaves no key at all, not a null, whereas an empty set of displays
    // is still written, as "{}".
    const std::string empty = textOf(LockScreenManifest().encode());
    EXPECT_THAT(empty, Not(HasSubstr("primaryDisplay")));
    EXPECT_THAT(empty, HasSubstr("\"displays\" : {}"));
}

TEST(LockScreenManifest, WritesCreatingFoldersAndReadsBackIdentically) {
    TemporaryFolder folder;
    // Nothing here creates the two folders above the file, so the first write has to make both.
    const auto file = folder / "Vorlith" / "WallpaperExtension" / "manifest.json";
    const LockScreenManifest manifest = sampleManifest(folder / "Vorlith");

    manifest.write(file);
    const std::string first = folder.read("Vorlith/WallpaperExtension/manifest.json");
    // The second write meets an existing file and must replace it. Equal bytes also show that the
    // encoding holds nothing that varies from one write to the next.
    manifest.write(file);
    EXPECT_EQ(folder.read("Vorlith/WallpaperExtension/manifest.json"), first) << "same manifest, same bytes";

    // On a good file read and load give the same manifest. They part on failure, where read throws
    // and load returns nothing.
    EXPECT_EQ(LockScreenManifest::read(file), manifest);
    EXPECT_EQ(LockScreenManifest::load(file), manifest);
    // Nothing but the file is left in the folder (the temporary file was renamed over it).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST(LockScreenManifest, DecodesLenientlyKeyByKey) {
    struct Case {
        const char* name;
        const char* json;
        LockScreenManifest expected;
    };
    // Starts from what an empty object decodes to, version 0 and not enabled, and not from the
    // constructor's defaults, so that a case states only what its JSON adds.
    const auto manifestWith = [](auto change) {
        LockScreenManifest manifest;
        manifest.version = 0;
        manifest.enabled = false;
        change(manifest);
        return manifest;
    };
    // Assigns the entry directly because store would set the generation itself: a case that
    // expects 4, or the default 0, would get 1.
    const auto withEntry = [&](LockScreenManifest::Display display) {
        return manifestWith([display](LockScreenManifest& manifest) { manifest.displays["K"] = display; });
    };
    // Missing, null and unknown keys leave the defaults in place. An unusable itemID or scaleMode
    // is dropped alone: with "not-a-uuid" the entry still keeps generation 4 and its still. Scale
    // mode names match by exact case, so "Fit" becomes the default fill and not fit, while a UUID
    // in lower case equals its upper case form.
    const Case cases[] = {
        {"empty object", "{}", manifestWith([](auto&) {})},
        {"nulls count as missing",
         R"({"version":null,"enabled":null,"userPaused":null,"primaryDisplay":null,"displays":null})",
         manifestWith([](auto&) {})},
        {"no version plays as 0", R"({"enabled":true})", manifestWith([](auto& m) { m.enabled = true; })},
        {"unknown keys ignored", R"({"version":1,"future":{"x":[1,2]},"displays":{"K":{"shiny":true}}})",
         manifestWith([](auto& m) {
             m.version = 1;
             // An entry whose only key is unknown is still an entry, with every field at its
             // default.
             m.displays["K"] = {};
         })},
        {"integral real version", R"({"version":1.0})", manifestWith([](auto& m) { m.version = 1; })},
        {"itemID not a UUID", R"({"displays":{"K":{"itemID":"not-a-uuid","generation":4,"still":"/s.jpg"}}})",
         withEntry({.generation = 4, .still = "/s.jpg"})},
        {"itemID of another type", R"({"displays":{"K":{"itemID":17,"kind":"gif"}}})", withEntry({.kind = "gif"})},
        {"itemID in lower case", R"({"displays":{"K":{"itemID":"0f6e3a52-8c1b-4d2e-9f00-1234567890ab"}}})",
         withEntry({.itemID = Uuid::fromString("0F6E3A52-8C1B-4D2E-9F00-1234567890AB")})},
        {"unknown scale mode", R"({"displays":{"K":{"scaleMode":"zoom"}}})", withEntry({})},
        {"numeric scale mode", R"({"displays":{"K":{"scaleMode":2}}})", withEntry({})},
        {"scale mode in capitals", R"({"displays":{"K":{"scaleMode":"Fit"}}})", withEntry({})},
        {"known scale mode", R"({"displays":{"K":{"scaleMode":"stretch"}}})",
         withEntry({.scaleMode = ScaleMode::stretch})},
        {"entry nulls", R"({"displays":{"K":{"generation":null,"kind":null,"media":null,"still":null}}})",
         withEntry({})},
        {"empty media is still media", R"({"displays":{"K":{"media":""}}})", withEntry({.media = ""})},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(decodeText(entry.json), entry.expected);
    }
}

TEST(LockScreenManifest, RefusesMalformedAndHostileInput) {
    struct Case {
        const char* name;
        std::string json;
        const char* fragment;  // of the error's description
    };
    // A known key of the wrong type fails the whole decode, even when other entries are good;
    // itemID and scaleMode are the exceptions, tested above. Null is accepted for "displays" but
    // not for an entry inside it. 18446744073709551616 is 2 to the 64th, one more than an unsigned
    // 64-bit integer can hold. In the UTF-8 case, C3 opens a two-byte sequence that 28 cannot
    // continue. An empty fragment is found in any text, so those cases check only the type of the
    // exception.
    const Case cases[] = {
        {"version as text", R"({"version":"1"})", "$.version"},
        {"version with a fraction", R"({"version":1.5})", "$.version"},
        {"version beyond 64 bits", R"({"version":18446744073709551616})", "$.version"},
        {"flag as number", R"({"enabled":1})", "$.enabled"},
        {"flag as text", R"({"pauseOnThermal":"true"})", "$.pauseOnThermal"},
        {"primary display as number", R"({"primaryDisplay":5})", "$.primaryDisplay"},
        {"displays as array", R"({"displays":[]})", "$.displays"},
        {"entry as number", R"({"displays":{"K":5}})", "K"},
        {"entry as null", R"({"displays":{"K":null}})", "K"},
        {"generation as text", R"({"displays":{"K":{"generation":"3"}}})", "generation"},
        {"kind as number", R"({"displays":{"K":{"kind":5}}})", "kind"},
        {"media as Boolean", R"({"displays":{"K":{"media":true}}})", "media"},
        {"still as object", R"({"displays":{"K":{"still":{}}}})", "still"},
        {"one bad entry among good ones", R"({"displays":{"A":{},"B":{"generation":[]},"C":{}}})", "generation"},
        {"top level array", "[]", "expected an object"},
        {"top level text", "\"manifest\"", "expected an object"},
        {"empty file", "", ""},
        {"truncated", R"({"displays":{"K":{"still":"/a)", ""},
        {"invalid UTF-8", "{\"kind\":\"\xC3\x28\"}", ""},
        {"nested too deeply", std::string(100000, '[') + std::string(100000, ']'), ""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // A plain EXPECT_THROW would not show the message, which has to name the offending key. An
        // exception of another type is not caught here and fails the test.
        try {
            (void)decodeText(entry.json);
            ADD_FAILURE() << "decoded";
        } catch (const platform::JsonError& error) {
            EXPECT_THAT(error.what(), HasSubstr(entry.fragment));
        }
    }
}

TEST(LockScreenManifest, EveryTruncationOfAGoodFileIsRefusedCleanly) {
    // Cutting a real encoding puts the ends inside strings, escapes and numbers as well as between
    // tokens. The top-level object closes with the last byte, so a shorter prefix is not a
    // complete document.
    const std::string text = textOf(sampleManifest().encode());
    for (std::size_t length = 0; length + 1 < text.size(); ++length) {
        EXPECT_THROW((void)decodeText(std::string_view(text).substr(0, length)), platform::JsonError) << length;
    }
}

TEST(LockScreenManifest, ReportsFileErrorsUnchanged) {
    TemporaryFolder folder;
    try {
        (void)LockScreenManifest::read(folder / "missing.json");
        ADD_FAILURE() << "read a missing file";
    } catch (const platform::FileError& error) {
        // The system's error code comes through, so a caller of read can tell a missing file from
        // other failures.
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_FALSE(LockScreenManifest::load(folder / "missing.json"));

    // A folder exists at this path, so the failure is not a missing file, yet it arrives as the
    // same exception type.
    std::filesystem::create_directories(folder / "folder.json");
    EXPECT_THROW((void)LockScreenManifest::read(folder / "folder.json"), platform::FileError);
    // The file can be read but not parsed, so read reports a JsonError here and not a FileError;
    // load answers both kinds of failure with nothing.
    folder.write("broken.json", "{\"version\":");
    EXPECT_THROW((void)LockScreenManifest::read(folder / "broken.json"), platform::JsonError);
    EXPECT_FALSE(LockScreenManifest::load(folder / "broken.json"));

    // A file far larger than any manifest is refused before it is read.
    folder.write("huge.json", "{\"kind\":\"" + std::string(5 * 1024 * 1024, 'x') + "\"}");
    // The content is valid JSON with one unknown key, which decoding would ignore. The FileError
    // can therefore only come from the size, a little over 5 MiB.
    EXPECT_THROW((void)LockScreenManifest::read(folder / "huge.json"), platform::FileError);

    // Writing where a file stands in for the folder, or a folder for the file.
    folder.write("plain", "x");
    // "plain" is a regular file, so no folder can be made at that path to hold the manifest.
    EXPECT_THROW(LockScreenManifest().write(folder / "plain" / "manifest.json"), platform::FileError);
    // The target is the folder created earlier in this test, which a file cannot be renamed over.
    EXPECT_THROW(LockScreenManifest().write(folder / "folder.json"), platform::FileError);
}

TEST(LockScreenManifest, EntryFallsBackToThePrimaryDisplay) {
    LockScreenManifest manifest;
    manifest.displays[kDisplayA] = {.generation = 1, .still = "/a.jpg"};
    manifest.displays[kDisplayB] = {.generation = 1, .still = "/b.jpg"};
    // Gives nothing both for a missing entry and for an entry without a still. Both entries here
    // have stills, so nothing means that the lookup found no entry.
    const auto stillFor = [&](std::optional<std::string> key) -> std::optional<std::string> {
        const auto entry = manifest.entry(key);
        return entry ? entry->still : std::nullopt;
    };

    EXPECT_EQ(stillFor(kDisplayB), "/b.jpg");
    EXPECT_EQ(stillFor(std::nullopt), std::nullopt) << "no primary display";
    manifest.primaryDisplay = kDisplayA;
    EXPECT_EQ(stillFor(kDisplayB), "/b.jpg");
    // "display-9" has no entry, so the lookup goes on to the primary display, A, and finds
    // "/a.jpg". A call without a key takes the same path.
    EXPECT_EQ(stillFor("display-9"), "/a.jpg");
    EXPECT_EQ(stillFor(std::nullopt), "/a.jpg");
    // The fallback goes one step only: with the primary display naming no entry, an unknown key
    // finds nothing, although A and B are still there. A key with its own entry never needs the
    // primary display.
    manifest.primaryDisplay = "display-7";
    EXPECT_EQ(stillFor("display-9"), std::nullopt) << "primary display without an entry";
    EXPECT_EQ(stillFor(kDisplayA), "/a.jpg");
}

TEST(LockScreenManifest, GenerationsCountContentChanges) {
    const LockScreenManifest::Display first{.kind = "image", .still = "/s/a.jpg"};
    LockScreenManifest::Display raised = first;
    raised.generation = 5;
    // sameContent leaves the generation out of the comparison, while equality includes it. store
    // relies on this difference to tell a real change from a repeat.
    EXPECT_TRUE(first.sameContent(raised));
    EXPECT_NE(first, raised);

    LockScreenManifest manifest;
    // The first store under a key counts as a change and raises the generation from 0 to 1.
    manifest.store("K", first);
    EXPECT_EQ(manifest.displays["K"].generation, 1);
    manifest.store("K", raised);  // same content: the stored entry and its generation stay
    EXPECT_EQ(manifest.displays["K"].generation, 1);

    LockScreenManifest::Display refitted = first;
    refitted.scaleMode = ScaleMode::fit;  // same still, other content
    manifest.store("K", refitted);
    // The count continues from the stored entry, 1 to 2. The argument's own generation, 0 here as
    // in first, plays no part.
    EXPECT_EQ(manifest.displays["K"].generation, 2);
    EXPECT_EQ(manifest.displays["K"].scaleMode, ScaleMode::fit);

    // A copy taken before the next change, so that the whole manifest can be compared across it.
    const LockScreenManifest before = manifest;
    refitted.media = "/v.mp4";
    manifest.store("K", refitted);
    EXPECT_NE(manifest, before) << "equality includes the generation and the content";
    EXPECT_EQ(manifest.displays["K"].generation, 3);
}

// Lays out a data folder, a folder beside it that must stay out of reach, and links that lead from
// the first to the second.
class LockScreenManifestPaths : public ::testing::Test {
protected:
    // Must be declared before data and outside: members are initialised in order of declaration,
    // and both paths are built from this one.
    TemporaryFolder folder;
    std::filesystem::path data = folder / "Vorlith";
    std::filesystem::path outside = folder / "elsewhere";

    void SetUp() override {
        std::filesystem::create_directories(data / "WallpaperExtension");
        std::filesystem::create_directories(data / "Wallpapers" / "item");
        std::filesystem::create_directories(outside);
        folder.write("Vorlith/Wallpapers/item/clip.mp4", "video");
        folder.write("elsewhere/secret.txt", "secret");
        // This link lies inside the data folder by name but leads to a file outside it; the next
        // one does the same for a whole folder, so that a path can pass through it.
        std::filesystem::create_symlink(outside / "secret.txt", data / "Wallpapers" / "item" / "link.mp4");
        std::filesystem::create_symlink(outside, data / "Wallpapers" / "escape");
        // As text, "Vorlith2" begins with "Vorlith", so a check that compared string prefixes
        // would wrongly take it for a path inside.
        std::filesystem::create_directories(folder / "Vorlith2");
    }

    // The still is inside the data folder, so the media path alone decides the outcome. The
    // still's file is never created, as a path need not exist to be accepted.
    LockScreenManifest withMedia(const std::string& media) const {
        LockScreenManifest manifest;
        manifest.store(kDisplayA, {.media = media, .still = (data / "WallpaperExtension" / "a.jpg").string()});
        return manifest;
    }
};

TEST_F(LockScreenManifestPaths, AcceptsOnlyPathsInsideTheDataFolder) {
    struct Case {
        std::string media;
        bool accepted;
    };
    // Paths are judged after ".." and links are resolved: "item/../item" stays inside, while two
    // ".." from Wallpapers climb out. The data folder itself is refused, and so are relative and
    // empty paths, although decoding accepts an empty media. The last case passes the length 21 so
    // that the string keeps its leading null byte; without it the literal would end there and
    // leave the accepted clip.mp4 path.
    const Case cases[] = {
        {(data / "Wallpapers" / "item" / "clip.mp4").string(), true},
        {(data / "Wallpapers" / "item" / "not-yet-there.mp4").string(), true},
        {(data / "Wallpapers" / "item" / ".." / "item" / "clip.mp4").string(), true},
        {(data / "Wallpapers" / ".." / ".." / "elsewhere" / "secret.txt").string(), false},
        {(data / "Wallpapers" / "item" / "link.mp4").string(), false},
        {(data / "Wallpapers" / "escape" / "secret.txt").string(), false},
        {(folder / "Vorlith2" / "clip.mp4").string(), false},
        {data.string(), false},
        {"/etc/passwd", false},
        {"Wallpapers/item/clip.mp4", false},
        {"", false},
        {(data / "Wallpapers" / "item" / "clip.mp4").string() + std::string("\0/../../../etc/passwd", 21), false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.media);
        const auto manifest = withMedia(entry.media);
        if (entry.accepted) {
            EXPECT_NO_THROW(manifest.checkPathsInside(data));
            EXPECT_NO_THROW(manifest.checkPathsInside(data.string() + "/")) << "a trailing separator";
        } else {
            EXPECT_THROW(manifest.checkPathsInside(data), LockScreenPathError);
        }
    }
}

TEST_F(LockScreenManifestPaths, ReadConfinedRefusesTheWholeManifestAndLogsWhy) {
    // Has to exist before the manifest is read, so that the messages logged during the read are
    // captured.
    testing::CaptureLogSink log;
    const auto file = data / "WallpaperExtension" / "manifest.json";
    LockScreenManifest manifest = withMedia((data / "Wallpapers" / "item" / "clip.mp4").string());
    // Only this second entry is bad; the first one is valid in full. Neither store nor write
    // objects to the path, so the refusal comes from reading.
    manifest.store(kDisplayB, {.still = "/etc/shadow"});
    manifest.write(file);

    try {
        (void)LockScreenManifest::readConfined(file, data);
        ADD_FAILURE() << "accepted a still outside the data folder";
    } catch (const LockScreenPathError& error) {
        // The error says which display, which field and which path, enough to find the entry in
        // the file.
        EXPECT_EQ(error.displayKey(), kDisplayB);
        EXPECT_EQ(error.field(), "still");
        EXPECT_EQ(error.path(), "/etc/shadow");
    }
    EXPECT_TRUE(log.contains("is not usable"));
    EXPECT_TRUE(log.contains("\"/etc/shadow\" lies outside the data folder"));

    // With the bad entry gone, the same file path is accepted and the first display comes back
    // unchanged, so that entry alone caused the refusal.
    manifest.displays.erase(kDisplayB);
    manifest.write(file);
    EXPECT_EQ(LockScreenManifest::readConfined(file, data), manifest);
}

}  // namespace
}  // namespace vorlith
