/*
 * Runs the backend against a real file in a temporary folder. The fixture opens backends over that
 * one file and steers screens and the current Space through the setup's callbacks. The tests cover
 * the round trip of options across instances and Spaces, sets that must be refused, and files that
 * do not decode. For the last two, the raw file text is compared before and after, which shows
 * that nothing was written.
 */
#include "platform/desktop/FileDesktopImageBackend.h"

#include "platform/desktop/DesktopImagePlacement.h"
#include "platform/files/AtomicFile.h"

#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorlith::platform {
namespace {

class FileDesktopFixture : public ::testing::Test {
protected:
    // Each call gives a new instance over the same file, so anything one reads from another must
    // have gone through the disk. The Space callback reads the fixture's member, so assigning
    // `space` also moves backends already open.
    FileDesktopImageBackend open() {
        return FileDesktopImageBackend({.file = FileDesktopImageBackend::standardFile(folder.path()),
                                        .hasScreen = [](std::uint32_t number) { return number != 9; },
                                        .currentSpace = [this] { return space; }});
    }
    std::string fileText() const {
        auto bytes = readFile(FileDesktopImageBackend::standardFile(folder.path()));
        return {bytes.begin(), bytes.end()};
    }

    ::vorlith::testing::TemporaryFolder folder;
    std::string space = "Space-1";
    const DesktopDisplay display{"A", 1, "HDMI-1"};
    const DesktopDisplay other{"B", 2, "DP-1"};
    // Its number is the one the screen check in `open` turns down.
    const DesktopDisplay screenless{"C", 9, "DP-2"};
};

TEST_F(FileDesktopFixture, PicturesComeBackWithEveryKindOfOptionPerDisplayAndSpace) {
    const auto first = folder.write("pictures/first picture.jpg", "x");
    const auto second = folder.write("pictures/second.png", "y");
    // Zoom brings an unsigned number and a truth value; the colour, text and real added below
    // complete the five kinds an option can hold.
    DesktopImageOptions given = options(DesktopImagePlacement::zoom);
    given[desktopImageFillColorKey] = DesktopColor{0.25, 0.5, 1, 0.75};
    given["gnome.picture-options"] = std::string("spanned");
    given["some.real"] = 2.0;  // a whole real stays a real
    given["some.other"] = std::uint64_t{7};
    auto backend = open();
    backend.setDesktopImageURL(first, display, given);
    backend.setDesktopImageURL(second, other, {});

    // A second instance, as a second process would, reads what the first set.
    auto reader = open();
    EXPECT_EQ(reader.desktopImageURL(display), first);
    // Variants are equal only when they hold the same kind, so a 2.0 that came back as an unsigned
    // 2 would fail here.
    EXPECT_EQ(reader.desktopImageOptions(display), given);
    EXPECT_EQ(reader.desktopImageURL(other), second);
    EXPECT_TRUE(reader.desktopImageOptions(other).empty());

    // Another Space has pictures of its own; coming back finds the first ones.
    space = "Space-2";
    EXPECT_EQ(reader.desktopImageURL(display), std::nullopt);
    // The same display is set on the second Space, so finding the first picture afterwards shows
    // that rewriting the file kept the other Space's entry.
    reader.setDesktopImageURL(second, display, {});
    EXPECT_EQ(reader.desktopImageURL(display), second);
    space = "Space-1";
    EXPECT_EQ(reader.desktopImageURL(display), first);
}

TEST_F(FileDesktopFixture, RefusalsChangeNothing) {
    const auto picture = folder.write("still.jpg", "x");
    auto backend = open();
    backend.setDesktopImageURL(picture, display, {});
    const std::string before = fileText();

    // The picture is valid and was accepted a moment ago, so only the missing screen can cause the
    // refusal.
    EXPECT_THROW(backend.setDesktopImageURL(picture, screenless, {}), DisplayNotFound);
    EXPECT_EQ(backend.desktopImageURL(screenless), std::nullopt);
    EXPECT_TRUE(backend.desktopImageOptions(screenless).empty());

    struct Case {
        const char* name;
        std::filesystem::path url;
        DesktopImageOptions options;
    };
    // The first three stop at the check for an absolute, regular file. The infinite real passes it
    // and fails only when the JSON is written, after the entry was replaced in memory, so it shows
    // that the file is not opened for writing too early.
    const Case cases[] = {
        {"missing file", folder.path() / "gone.jpg", {}},
        {"a folder", folder.path(), {}},
        {"relative path", "still.jpg", {}},
        {"non-finite option", picture, {{"some.real", std::numeric_limits<double>::infinity()}}},
    };
    for (const auto& item : cases) {
        EXPECT_THROW(backend.setDesktopImageURL(item.url, display, item.options), DesktopImageError) << item.name;
        EXPECT_EQ(fileText(), before) << item.name;
    }
    EXPECT_EQ(backend.desktopImageURL(display), picture);
}

TEST_F(FileDesktopFixture, AFileThatDoesNotDecodeReadsAsNoPictureAndIsNeverOverwritten) {
    const auto picture = folder.write("still.jpg", "x");
    const auto file = FileDesktopImageBackend::standardFile(folder.path());
    // The texts fail ever deeper in the decoder: cut-off JSON, a root and then a "spaces" that are
    // arrays, a relative path, a negative unsigned number, a colour of two components, and an
    // option whose only key names no known kind.
    const char* corrupt[] = {
        "{\"spaces\": ",
        "[]",
        "{\"spaces\": []}",
        "{\"spaces\": {\"Space-1\": {\"A\": {\"url\": \"relative.jpg\"}}}}",
        "{\"spaces\": {\"Space-1\": {\"A\": {\"url\": \"/a.jpg\", \"options\": {\"k\": {\"unsigned\": -1}}}}}}",
        "{\"spaces\": {\"Space-1\": {\"A\": {\"url\": \"/a.jpg\", \"options\": {\"k\": {\"color\": [1, 2]}}}}}}",
        "{\"spaces\": {\"Space-1\": {\"A\": {\"url\": \"/a.jpg\", \"options\": {\"k\": {\"colour\": 1}}}}}}",
    };
    auto backend = open();
    for (const char* text : corrupt) {
        // No set succeeds in this test, so the backend never gets to make the folder.
        std::filesystem::create_directories(file.parent_path());
        writeFileAtomically(file, std::string_view(text));
        EXPECT_EQ(backend.desktopImageURL(display), std::nullopt) << text;
        EXPECT_TRUE(backend.desktopImageOptions(display).empty()) << text;
        // Another display's set would rewrite the file: the user's pictures in it stay.
        EXPECT_THROW(backend.setDesktopImageURL(picture, other, {}), DesktopImageError) << text;
        EXPECT_EQ(fileText(), text);
    }
    // A file far larger than any desktop's is refused, not read.
    writeFileAtomically(file, std::string(FileDesktopImageBackend::largestFile + 1, ' '));
    // The file is one byte over the limit. The read error becomes a `DesktopImageError`, which the
    // getter turns into no picture and the set passes on.
    EXPECT_EQ(backend.desktopImageURL(display), std::nullopt);
    EXPECT_THROW(backend.setDesktopImageURL(picture, display, {}), DesktopImageError);
}

}  // namespace
}  // namespace vorlith::platform
