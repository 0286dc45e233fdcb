/*
 * Checks the settings parser and editor on plain strings, with no file or running XScreenSaver
 * involved. One sample text, laid out with tabs and continued lines, goes through parsing,
 * choosing and restoring, and each result is parsed again or compared byte for byte. Tables of
 * small cases then cover odd file shapes, the ways a choice can stop being ours, and program paths
 * that are refused.
 */
#include "core/lockers/XScreenSaverSettings.h"

#include "platform/base/Error.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

// Made of letters and slashes alone, so selecting() accepts it as a path that needs no quoting.
constexpr const char* kProgram = "/opt/vorlith/VorlithWallpaperExtension";

// A file as XScreenSaver's own settings write it, shortened: a comment, blanks, tabs, the
// list over continued lines ending in a blank line, one disabled and one GL program.
constexpr std::string_view kWritten =
    "# XScreenSaver Preferences File\n"
    "timeout:\t0:10:00\n"
    "mode:\t\trandom\n"
    "selected:\t-1\n"
    "\n"
    "programs:\t\t\t\t\t\t\t      \\\n"
    "\t\t\t\tmaze -root\t\t\t\t    \\n\\\n"
    "- \"Bouncing Cow\"  GL:\tbouncingcow -root\t\t    \\n\\\n"
    "  GL:\t\t\t\tsuperquadrics -root\t\t\t    \\n\\\n"
    "\n"
    "\n"
    "pointerHysteresis:\t10\n";

TEST(XScreenSaverSettingsTests, readsEntriesAcrossContinuedLinesAndTheProgramsInThem) {
    const auto entries = XScreenSaverSettings::entries(kWritten);
    // The five are timeout, mode, selected, programs and pointerHysteresis; the comment and the
    // blank lines yield none.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].name, "timeout");
    EXPECT_EQ(entries[0].value, "0:10:00");
    EXPECT_EQ(entries[3].name, "programs");
    // The entry's bytes run from its first line through the blank line that ends it.
    const auto programsBegin = kWritten.find("programs:");
    EXPECT_EQ(entries[3].begin, programsBegin);
    // The first double line break is the end of the last continued line plus the blank line after
    // it. Adding 2 steps over both, and the second blank line stays outside the entry.
    EXPECT_EQ(entries[3].end, kWritten.find("\n\n", programsBegin) + 2);
    EXPECT_EQ(entries[4].name, "pointerHysteresis");

    const auto programs = XScreenSaverSettings::programs(entries[3].value);
    // The value ends in a mark, yet there is no empty fourth program.
    ASSERT_EQ(programs.size(), 3u);
    EXPECT_EQ(programs[0].command, "maze -root");
    EXPECT_TRUE(programs[0].enabled);
    EXPECT_FALSE(programs[1].enabled);
    EXPECT_EQ(programs[1].label, "Bouncing Cow");
    // The label comes before the visual here, so "GL:" stays in the command; in the next program
    // the visual comes first and is taken off.
    EXPECT_EQ(programs[1].command, "GL:\tbouncingcow -root");
    EXPECT_EQ(programs[2].command, "superquadrics -root");
}

TEST(XScreenSaverSettingsTests, selectingAddsTheProgramLastAndChoosesItAndNothingElseChanges) {
    const std::string selected = XScreenSaverSettings::selecting(kWritten, kProgram);
    EXPECT_TRUE(XScreenSaverSettings::selects(selected, kProgram));
    EXPECT_FALSE(XScreenSaverSettings::selects(kWritten, kProgram));
    // The other programs keep their places, so "selected" numbers of other files still hold.
    const auto programs = XScreenSaverSettings::programs(XScreenSaverSettings::entry(selected, "programs")->value);
    // Three programs were listed, so ours becomes the fourth, and "selected" must hold its
    // zero-based place, 3.
    ASSERT_EQ(programs.size(), 4u);
    EXPECT_EQ(programs[0].command, "maze -root");
    EXPECT_FALSE(programs[1].enabled);
    EXPECT_EQ(programs[3].label, "Vorlith");
    EXPECT_EQ(programs[3].command, kProgram);
    EXPECT_EQ(XScreenSaverSettings::entry(selected, "selected")->value, "3");
    EXPECT_EQ(XScreenSaverSettings::entry(selected, "mode")->value, "one");
    // Every other entry stays byte for byte, in its place.
    EXPECT_TRUE(selected.starts_with("# XScreenSaver Preferences File\ntimeout:\t0:10:00\nmode:\t\tone\n"));
    // All three entries existed already, so each was replaced where it stood and nothing was
    // appended after the last line.
    EXPECT_TRUE(selected.ends_with("\npointerHysteresis:\t10\n"));
    // Choosing again changes nothing.
    EXPECT_EQ(XScreenSaverSettings::selecting(selected, kProgram), selected);
}

TEST(XScreenSaverSettingsTests, restoringPutsBackTheThreeEntriesExactlyAndKeepsThePersonsOtherChanges) {
    std::string selected = XScreenSaverSettings::selecting(kWritten, kProgram);
    // The person changed the time-out meanwhile.
    selected.replace(selected.find("0:10:00"), 7, "0:25:00");
    const std::string restored = XScreenSaverSettings::restoring(selected, kWritten);
    std::string expected(kWritten);
    expected.replace(expected.find("0:10:00"), 7, "0:25:00");
    // selecting() rewrote the list in its own spacing, so equality here shows that restoring()
    // copies the original bytes of the entries instead of formatting them anew.
    EXPECT_EQ(restored, expected);
}

TEST(XScreenSaverSettingsTests, choosesInFilesOfEveryShape) {
    struct Case {
        const char* name;
        std::string file;
        // What "selected" must name afterwards.
        const char* selected;
    };
    // The expected number is the place of our entry, counted from 0. The one-line list holds maze
    // and xmatrix, so ours is added at 2. An enabled entry of ours after maze is reused at 1. A
    // disabled one at 0 is passed over and a new one goes to 1.
    const Case cases[] = {
        {"empty file", "", "0"},
        {"no list: XScreenSaver's defaults apply", "mode:\t\tblank\n", "0"},
        {"last line without a line break", "timeout: 0:05:00\nprograms: maze -root", "1"},
        {"one-line list", "programs: maze -root \\n xmatrix -root\n", "2"},
        {"our program listed already, enabled",
         std::string("mode: random\nprograms: maze \\n \"Vorlith\" ") + kProgram + " \\n\\\n\n", "1"},
        {"our program listed but disabled: a new entry",
         std::string("programs: -\"Vorlith\" ") + kProgram + " \\n\\\n\n", "1"},
        {"an entry named twice: the last counts", "mode: one\nmode: random\nselected: 0\n", "0"},
        {"Windows line ends", "mode:\trandom\r\nprograms:\tmaze -root\r\n", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string selected = XScreenSaverSettings::selecting(c.file, kProgram);
        EXPECT_TRUE(XScreenSaverSettings::selects(selected, kProgram)) << selected;
        EXPECT_EQ(XScreenSaverSettings::entry(selected, "selected")->value, c.selected) << selected;
        // For the empty file the three added entries must all go again, down to the blank line
        // that ends the list; a file that had content must not come back empty.
        EXPECT_EQ(XScreenSaverSettings::restoring(selected, c.file).empty(), c.file.empty());
    }
}

TEST(XScreenSaverSettingsTests, tellsAPersonsOwnPickFromOurs) {
    const std::string ours = XScreenSaverSettings::selecting(kWritten, kProgram);
    struct Case {
        const char* name;
        std::string from;
        std::string to;
    };
    // Each case breaks one condition of selects(): the mode, the number or the path. The list
    // holds four programs, so 0 names maze and 9 lies past the end.
    const Case cases[] = {
        {"another program picked", "selected:\t3", "selected:\t0"},
        {"random mode", "mode:\t\tone", "mode:\t\trandom"},
        {"blank only", "mode:\t\tone", "mode:\t\tblank"},
        {"a number past the list", "selected:\t3", "selected:\t9"},
        {"not a number", "selected:\t3", "selected:\tthree"},
        {"another path", kProgram, "/opt/other/VorlithWallpaperExtension"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string changed = ours;
        // replace() throws when its position is npos, so a search text that selecting() no longer
        // writes has to stop the test here.
        ASSERT_NE(changed.find(c.from), std::string::npos);
        changed.replace(changed.find(c.from), c.from.size(), c.to);
        EXPECT_FALSE(XScreenSaverSettings::selects(changed, kProgram));
    }
}

// The first path has a space, the second characters special to a shell, and the third no leading
// slash. Each must throw instead of returning an edited text.
TEST(XScreenSaverSettingsTests, refusesAProgramPathTheShellWouldSplit) {
    EXPECT_THROW((void)XScreenSaverSettings::selecting(kWritten, "/home/a b/VorlithWallpaperExtension"), Error);
    EXPECT_THROW((void)XScreenSaverSettings::selecting(kWritten, "/x/$(reboot)"), Error);
    EXPECT_THROW((void)XScreenSaverSettings::selecting(kWritten, "relative/VorlithWallpaperExtension"), Error);
}

}  // namespace
}  // namespace vorlith
