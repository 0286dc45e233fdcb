/*
 * Checks the autostart entry against real files in temporary folders: how Exec arguments are
 * quoted, how enabling and disabling change the file, and how the state is read back from it.
 * Failure to write and the choice of the default folder are covered as well. The last test changes
 * the process environment and puts XDG_CONFIG_HOME back at its end.
 */
#include "platform/system/XdgAutostart.h"

#include "platform/files/AtomicFile.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace vorlith::platform {
namespace {

using vorlith::testing::TemporaryFolder;

std::string fileText(const std::filesystem::path& path) {
    auto bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(XdgAutostart, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
    struct Case {
        std::string argument;
        std::string exec;
    };
    // Quoting runs before value escaping, so a double quote becomes \" and then \\", and a single
    // backslash becomes two and then four. A line break only forces quotes in the first step and
    // turns into \n in the second. A percent sign is doubled but needs no quotes by itself.
    const Case cases[] = {
        {"/usr/bin/vorlith", "/usr/bin/vorlith"},
        {"/opt/My Apps/vorlith", R"("/opt/My Apps/vorlith")"},
        // Inside quotes the backslash is escaped once for quoting and once as a string value.
        {R"(/opt/a"b\c$d`e)", R"("/opt/a\\"b\\\\c\\$d\\`e")"},
        {"/opt/100%/vorlith", "/opt/100%%/vorlith"},
        {"/opt/x;rm -rf ~", R"("/opt/x;rm -rf ~")"},
        {"/opt/line\nbreak", R"("/opt/line\nbreak")"},
        {"", R"("")"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(XdgAutostart::execLine({test.argument}), test.exec) << test.argument;
    }
    // Arguments are quoted one by one and joined by a space, so only the second gets quotes.
    EXPECT_EQ(XdgAutostart::execLine({"/bin/a", "b c"}), R"(/bin/a "b c")");
}

TEST(XdgAutostart, EnablingWritesTheEntryAndDisablingRemovesIt) {
    TemporaryFolder folder;
    // Neither "config" nor "autostart" exists yet, so enabling has to create both.
    XdgAutostart item(folder / "config" / "autostart", "app.vorlith", "/opt/Vorlith App/vorlith", "Vorlith");
    EXPECT_FALSE(item.isEnabled());
    item.setEnabled(false);  // nothing to remove
    EXPECT_FALSE(std::filesystem::exists(item.file()));

    item.setEnabled(true);
    EXPECT_EQ(item.file(), folder / "config" / "autostart" / "app.vorlith.desktop");
    EXPECT_TRUE(item.isEnabled());
    auto text = fileText(item.file());
    // Searching backwards from position 0 can match only at the start, so this requires the group
    // header to come first.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0U);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nName=Vorlith\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/Vorlith App/vorlith\"\n"), std::string::npos);
    // Returns early, because the state already matches.
    item.setEnabled(true);  // already there

    item.setEnabled(false);
    EXPECT_FALSE(std::filesystem::exists(item.file()));
    EXPECT_FALSE(item.isEnabled());
}

TEST(XdgAutostart, StatusIsReadBackFromTheFile) {
    TemporaryFolder folder;
    XdgAutostart item(folder.path(), "app.vorlith", "/usr/bin/vorlith", "Vorlith");
    struct Case {
        const char* name;
        std::string text;
        bool enabled;
    };
    // The last case ends its lines in "\r\n": the "\r" left after splitting must be trimmed for
    // the line to compare equal.
    const Case cases[] = {
        {"plain", "[Desktop Entry]\nExec=x\n", true},
        {"hidden by the desktop", "[Desktop Entry]\nExec=x\nHidden=true\n", false},
        {"turned off in GNOME", "[Desktop Entry]\r\nX-GNOME-Autostart-enabled=false\r\n", false},
    };
    for (const auto& test : cases) {
        writeFileAtomically(item.file(), test.text);
        EXPECT_EQ(item.isEnabled(), test.enabled) << test.name;
    }
    // A hidden entry is replaced by a visible one on enabling.
    item.setEnabled(true);
    EXPECT_TRUE(item.isEnabled());

    std::filesystem::remove(item.file());
    // A folder can't be read as an entry, and an unreadable entry counts as off.
    std::filesystem::create_directories(item.file());  // a folder where the entry belongs
    EXPECT_FALSE(item.isEnabled());
}

TEST(XdgAutostart, AFailedWriteThrowsAndLeavesTheItemOff) {
    TemporaryFolder folder;
    // A regular file takes the folder's place, so the folder can't be created and the write fails.
    // The caller must see LaunchAtLoginError rather than the FileError beneath it.
    std::ofstream(folder / "autostart") << "a file where the folder belongs";
    XdgAutostart item(folder / "autostart", "app.vorlith", "/usr/bin/vorlith", "Vorlith");
    EXPECT_THROW(item.setEnabled(true), LaunchAtLoginError);
    EXPECT_FALSE(item.isEnabled());
}

TEST(XdgAutostart, DefaultFolderFollowsXdgConfigHome) {
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, as setenv may invalidate the pointer from getenv; afterwards the pointer
    // only tells whether the variable was set.
    std::string restore = savedConfig ? savedConfig : "";
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(XdgAutostart::defaultFolder(), std::filesystem::path("/tmp/cfg/autostart"));
    // Without a leading slash the value is ignored, and the path under HOME is used.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
    EXPECT_EQ(XdgAutostart::defaultFolder(), std::filesystem::path(std::getenv("HOME")) / ".config" / "autostart");
    // An unset variable is removed again rather than left behind as an empty one.
    if (savedConfig) {
        setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace vorlith::platform
