#include "core/lockers/KScreenLockerSettings.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

// Setting the picture changes only its line (or adds it), and taking it away again gives the
// file back byte for byte (but for a missing last newline).
TEST(KScreenLockerSettings, SetsThePictureAndTakesItAwayLeavingEveryOtherByte) {
    const std::string group(KScreenLockerSettings::pictureGroup);
    const struct {
        const char* name;
        std::string before;
        std::string after;
        // What taking the picture away again gives.
        std::string restored;
    } cases[] = {
        {"no file yet", "", group + "\nImage=file:///s.jpg\n", ""},
        {"other groups", "[Daemon]\nTimeout=5\n", "[Daemon]\nTimeout=5\n\n" + group + "\nImage=file:///s.jpg\n",
         "[Daemon]\nTimeout=5\n"},
        // Its last line gets the newline KDE's own writes give every line.
        {"no newline at the end", "[Daemon]\nTimeout=5", "[Daemon]\nTimeout=5\n\n" + group + "\nImage=file:///s.jpg\n",
         "[Daemon]\nTimeout=5\n"},
        {"the group with other keys, another group after it",
         "[Greeter]\nWallpaperPlugin=org.kde.image\n\n" + group + "\nFillMode=2\n\n[Later]\nx=1\n",
         "[Greeter]\nWallpaperPlugin=org.kde.image\n\n" + group + "\nImage=file:///s.jpg\nFillMode=2\n\n[Later]\nx=1\n",
         "[Greeter]\nWallpaperPlugin=org.kde.image\n\n" + group + "\nFillMode=2\n\n[Later]\nx=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KScreenLockerSettings::image(c.before), std::nullopt);
        const std::string set = KScreenLockerSettings::withImage(c.before, "file:///s.jpg");
        EXPECT_EQ(set, c.after);
        EXPECT_EQ(KScreenLockerSettings::image(set), "file:///s.jpg");
        EXPECT_EQ(KScreenLockerSettings::withImage(set, "file:///t.jpg"),
                  KScreenLockerSettings::withImage(c.before, "file:///t.jpg"));
        EXPECT_EQ(KScreenLockerSettings::withImage(set, std::nullopt), c.restored);
    }
}

TEST(KScreenLockerSettings, ThePersonsOwnPictureIsReadAndPutBackAsTheFileHadIt) {
    const std::string group(KScreenLockerSettings::pictureGroup);
    const std::string persons =
        "# mine\n" + group + "\nFillMode=1\nImage = file:///home/a/Sea%20Side.png\r\n\n[X]\nImage=no\n";
    EXPECT_EQ(KScreenLockerSettings::image(persons), "file:///home/a/Sea%20Side.png");
    const std::string ours = KScreenLockerSettings::withImage(persons, "file:///s.jpg");
    EXPECT_EQ(ours, "# mine\n" + group + "\nFillMode=1\nImage=file:///s.jpg\n\n[X]\nImage=no\n");
    // The same key in another group is no picture of the greeter's.
    EXPECT_EQ(KScreenLockerSettings::image("[X]\nImage=no\n"), std::nullopt);
    // Given back as it was read (its spacing is KDE's to keep or not).
    EXPECT_EQ(KScreenLockerSettings::image(KScreenLockerSettings::withImage(ours, "file:///home/a/Sea%20Side.png")),
              "file:///home/a/Sea%20Side.png");
}

}  // namespace
}  // namespace vorlith
