/*
 * Runs PictureLockerSelection through KdeLockPicture against a real kscreenlockerrc in a temporary
 * folder and compares the file before and after. The fixture's still plays the primary display's
 * published still; a test changes it and then calls stillsPublished by hand. A new selection over
 * the same folder plays the program's next run, which has only the settings file and the kept file
 * to go by. KdeLockPicture does not override watch, so a changed picture is noticed only when the
 * selection next reads the setting.
 */
#include "app/lockers/PictureLockerSelection.h"

#include "app/lockers/KdeLockPicture.h"
#include "core/lockers/KScreenLockerSettings.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vorlith {
namespace {

using Status = LockScreenSelectionService::Status;
namespace fs = std::filesystem;

// The person's kscreenlockerrc, with a picture of their own and other settings around it.
const std::string kPersonsKscreenlockerrc =
    "[Daemon]\nTimeout=10\n\n" + std::string(KScreenLockerSettings::pictureGroup) +
    "\nFillMode=2\nImage=file:///home/a/Sea.png\n\n[Greeter]\nWallpaperPlugin=org.kde.image\n";

class PictureLockerSelectionTest : public ::testing::Test {
protected:
    PictureLockerSelectionTest() {
        // The file gets mode 0600 because a newly created one usually has wider permissions, so a
        // replacement that drops the person's would show up.
        folder.write("config/kscreenlockerrc", kPersonsKscreenlockerrc);
        ::chmod((folder / "config/kscreenlockerrc").c_str(), 0600);
        // The contents are no real images; the selection handles these files by path only.
        folder.write("data/WallpaperExtension/first.jpg", "jpeg");
        folder.write("data/WallpaperExtension/second.jpg", "jpeg");
        still = folder / "data/WallpaperExtension/first.jpg";
    }

    // Each call builds a separate selection over the same files. Destroying one does not turn the
    // mode off: the still stays set and the kept file stays in place, as after a run that ended
    // early.
    std::unique_ptr<PictureLockerSelection> make() {
        auto made = std::make_unique<PictureLockerSelection>(PictureLockerSelection::Setup{
            .lockerName = "KDE Plasma",
            .picture = std::make_shared<KdeLockPicture>(folder / "config/kscreenlockerrc"),
            .stillsDirectory = folder / "data/WallpaperExtension",
            .directory = folder / "data/LockScreen/KDE",
            .primaryStill = [this] { return still; },
            .openSettings = {},
        });
        made->onYield = [this] { ++yields; };
        return made;
    }

    std::string file() const { return folder.read("config/kscreenlockerrc"); }
    std::optional<std::string> picture() const { return KScreenLockerSettings::image(file()); }
    // Joined by hand, so it equals the selection's URI only while the folder's path has no
    // character a URI must escape.
    std::string uri(const char* name) const { return "file://" + (folder / "data/WallpaperExtension" / name).string(); }
    unsigned mode() const {
        struct stat status {};
        ::stat((folder / "config/kscreenlockerrc").c_str(), &status);
        // Drops the file type: a regular file's 0100600 becomes 0600.
        return status.st_mode & 07777;
    }

    testing::TemporaryFolder folder;
    std::optional<fs::path> still;
    int yields = 0;
};

TEST_F(PictureLockerSelectionTest, OnShowsThePrimaryStillFollowsItAndOffGivesThePersonsFileBackByteForByte) {
    auto selection = make();
    selection->turnOn();
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Active{}));
    EXPECT_EQ(picture(), uri("first.jpg"));
    EXPECT_TRUE(fs::exists(selection->keptFile()));
    EXPECT_EQ(mode(), 0600u) << "the person's permissions stay";

    // The setting holds first.jpg, which lies in the stills folder, so show replaces it without
    // yielding.
    still = folder / "data/WallpaperExtension/second.jpg";
    selection->stillsPublished();
    EXPECT_EQ(picture(), uri("second.jpg"));
    // Every other byte is the person's.
    EXPECT_EQ(KScreenLockerSettings::withImage(file(), "file:///home/a/Sea.png"), kPersonsKscreenlockerrc);

    selection->turnOff();
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Off{}));
    EXPECT_EQ(file(), kPersonsKscreenlockerrc);
    EXPECT_EQ(mode(), 0600u);
    EXPECT_FALSE(fs::exists(selection->keptFile()));
    EXPECT_EQ(yields, 0);
}

TEST_F(PictureLockerSelectionTest, WithoutAStillYetThePersonsPictureStaysUntilOneIsPublished) {
    still.reset();
    auto selection = make();
    selection->turnOn();
    // Active without a still: turnOn has kept Sea.png, and show returned before writing.
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Active{}));
    EXPECT_EQ(file(), kPersonsKscreenlockerrc);
    still = folder / "data/WallpaperExtension/first.jpg";
    selection->stillsPublished();
    EXPECT_EQ(picture(), uri("first.jpg"));
}

TEST_F(PictureLockerSelectionTest, APictureThePersonSetsMeanwhileWinsAndTheModeYields) {
    auto selection = make();
    selection->turnOn();
    ASSERT_EQ(picture(), uri("first.jpg"));
    const std::string picked = KScreenLockerSettings::withImage(file(), "file:///home/a/Forest.png");
    folder.write("config/kscreenlockerrc", picked);

    still = folder / "data/WallpaperExtension/second.jpg";
    // show finds Forest.png, which is neither a still nor the kept Sea.png, and yields instead of
    // writing second.jpg.
    selection->stillsPublished();
    EXPECT_EQ(yields, 1);
    EXPECT_EQ(selection->status(), Status(LockScreenSelectionService::Off{}));
    EXPECT_EQ(file(), picked);
    EXPECT_FALSE(fs::exists(selection->keptFile()));
    selection->turnOff();
    EXPECT_EQ(file(), picked) << "off leaves the person's pick";
}

TEST_F(PictureLockerSelectionTest, ARunThatEndedWithTheModeOnGivesThePictureBackWhenTheNextStartsWithItOff) {
    // The temporary selection is destroyed at the end of this statement with the mode still on.
    make()->turnOn();
    ASSERT_EQ(picture(), uri("first.jpg"));
    // The next run, the mode turned off meanwhile (the settings say so).
    auto next = make();
    next->start(false);
    EXPECT_EQ(file(), kPersonsKscreenlockerrc);
    EXPECT_FALSE(fs::exists(next->keptFile()));

    // With the mode still on, the next run keeps showing the stills and still knows the person's.
    make()->turnOn();
    auto again = make();
    // The kept file is already there, so turnOn doesn't save first.jpg over Sea.png; the turnOff
    // below relies on that.
    again->start(true);
    EXPECT_EQ(again->status(), Status(LockScreenSelectionService::Active{}));
    again->turnOff();
    EXPECT_EQ(file(), kPersonsKscreenlockerrc);
}

TEST_F(PictureLockerSelectionTest, ASettingsFileThatCannotBeReadLeavesTheModeWithItsReason) {
    fs::remove(folder / "config/kscreenlockerrc");
    // A folder in the file's place fails to read for root too, which taking away the read
    // permission would not.
    fs::create_directories(folder / "config/kscreenlockerrc");
    auto selection = make();
    selection->turnOn();
    // status() returns a copy, so it needs a name here: the pointer from get_if must not outlive
    // it.
    const Status status = selection->status();
    const auto* pick = std::get_if<LockScreenSelectionService::NeedsPick>(&status);
    ASSERT_NE(pick, nullptr);
    ASSERT_TRUE(pick->reason);
    EXPECT_NE(pick->reason->find("kscreenlockerrc"), std::string::npos) << *pick->reason;
    // Reading the picture throws before saveKept runs, so there is nothing to give back later.
    EXPECT_FALSE(fs::exists(selection->keptFile()));
}

// The kept picture, byte for byte as this version writes it: a later version must read it
// (a run that ended with the mode on), and write it the same way.
TEST_F(PictureLockerSelectionTest, TheKeptPictureIsWrittenAndReadByteForByte) {
    struct Case {
        const char* name;
        std::optional<std::string> persons;
        std::string kept;
    };
    const Case cases[] = {
        {"their own picture", "file:///home/a/Sea.png", "{\n  \"picture\": \"file:///home/a/Sea.png\"\n}\n"},
        {"the locker's own", std::nullopt, "{\n  \"picture\": null\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With none, the person's file has no picture of its own, and giving back must reproduce
        // exactly that file.
        const std::string persons = KScreenLockerSettings::withImage(kPersonsKscreenlockerrc, c.persons);
        folder.write("config/kscreenlockerrc", persons);
        auto selection = make();
        selection->turnOn();
        ASSERT_EQ(picture(), uri("first.jpg"));
        EXPECT_EQ(folder.read("data/LockScreen/KDE/picture.json"), c.kept);

        // Another run finds the file as written by hand, with the mode turned off meanwhile.
        selection.reset();
        // Removed and rewritten from the literal, so reading is tested against the expected bytes
        // and not against what saveKept produced.
        fs::remove(folder / "data/LockScreen/KDE/picture.json");
        folder.write("data/LockScreen/KDE/picture.json", c.kept);
        make()->start(false);
        EXPECT_EQ(file(), persons);
        EXPECT_FALSE(fs::exists(folder / "data/LockScreen/KDE/picture.json"));
    }
}

}  // namespace
}  // namespace vorlith
