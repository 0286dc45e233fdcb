/*
 * Runs the transaction against real files in a temporary folder, from choosing the program to
 * giving the person's file back. The first tests follow the outcomes of an undo and what the
 * journal holds after each write. Later ones swap in file layers that fail reads, change the file
 * between two steps or end the process at a chosen step. In each, what counts is the content of
 * the settings file afterwards, compared with the person's text or the edited one.
 */
#include "core/lockers/XScreenSaverTransaction.h"

#include "core/lockers/XScreenSaverSettings.h"
#include "core/wallpaperstore/FailingStoreFileSystem.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>

namespace vorlith {
namespace {

constexpr const char* kExtensionPath = "/opt/vorlith/VorlithWallpaperExtension";

// Two programs are listed, so ours is added at place 2, the number later tests look for.
constexpr std::string_view kPersons =
    "# XScreenSaver Preferences File\n"
    "timeout:\t0:10:00\n"
    "mode:\t\trandom\n"
    "selected:\t-1\n"
    "\n"
    "programs:\t\t\t\t\t\t\t      \\\n"
    "\t\t\t\tmaze -root\t\t\t\t    \\n\\\n"
    "  GL:\t\t\t\tsuperquadrics -root\t\t\t    \\n\\\n"
    "\n"
    "\n"
    "pointerHysteresis:\t10\n";

// A confirmation refuses by throwing, so one that just returns accepts the write.
const XScreenSaverTransaction::Confirm kAccept = [](auto, auto) {};

// One person's files for one test. The folder has to stay the first member, since the two paths
// are built from it.
struct Home {
    testing::TemporaryFolder folder;
    std::filesystem::path settings = folder / ".xscreensaver";
    // Not created here: select() makes the folder when it first needs it.
    std::filesystem::path journalFolder = folder / "data/LockScreen/XScreenSaver";

    std::string read() const { return folder.read(".xscreensaver"); }
};

TEST(XScreenSaverTransactionTests, selectsThenGivesThePersonsFileBackByteForByte) {
    Home home;
    home.folder.write(".xscreensaver", kPersons);
    XScreenSaverTransaction transaction(home.settings, home.journalFolder);
    std::string confirmedWritten;
    EXPECT_TRUE(transaction.select(kExtensionPath, [&](auto written, auto replaced) {
        confirmedWritten.assign(written.begin(), written.end());
        // The confirmation is handed both versions, the new bytes and the ones they replaced.
        EXPECT_EQ(std::string(replaced.begin(), replaced.end()), kPersons);
    }));
    EXPECT_TRUE(XScreenSaverSettings::selects(home.read(), kExtensionPath));
    // The bytes shown to the confirmation are the ones that stay on disk.
    EXPECT_EQ(confirmedWritten, home.read());
    EXPECT_EQ(transaction.selectedProgram(), kExtensionPath);
    const auto journal = transaction.store().journal();
    // One selection makes one write, and its journal entry names the program in the reason.
    ASSERT_EQ(journal.writes.size(), 1u);
    EXPECT_EQ(journal.writes[0].reason, std::string("select ") + kExtensionPath);
    EXPECT_EQ(journal.writes[0].outcome, StoreJournal::Write::Outcome::confirmed);
    EXPECT_FALSE(transaction.select(kExtensionPath, kAccept)) << "chosen already";

    // The file is still what the selection wrote, so the whole original goes back instead of a
    // merge.
    EXPECT_EQ(transaction.undo(kAccept), XScreenSaverTransaction::UndoOutcome::exact);
    EXPECT_EQ(home.read(), kPersons);
    EXPECT_EQ(transaction.selectedProgram(), std::nullopt);
    // Giving the file back ends the selection, and the kept copy goes with it; a second undo then
    // finds nothing to do.
    EXPECT_FALSE(std::filesystem::exists(home.journalFolder / XScreenSaverTransaction::kOriginalName));
    EXPECT_EQ(transaction.undo(kAccept), XScreenSaverTransaction::UndoOutcome::nothing);
}

TEST(XScreenSaverTransactionTests, undoKeepsWhatThePersonChangedElseAndHonoursTheirOwnPick) {
    Home home;
    home.folder.write(".xscreensaver", kPersons);
    XScreenSaverTransaction transaction(home.settings, home.journalFolder);
    ASSERT_TRUE(transaction.select(kExtensionPath, kAccept));
    // The person lengthened the time-out in XScreenSaver's settings while ours showed.
    std::string changed = home.read();
    changed.replace(changed.find("0:10:00"), 7, "0:30:00");
    home.folder.write(".xscreensaver", changed);
    // The time-out is not one of the three entries that choose what shows, so changing it is no
    // pick.
    EXPECT_FALSE(transaction.wasPicked());
    // The digest no longer matches what was written but the program is still chosen, so the three
    // entries are put into the changed file and the new time-out stays.
    EXPECT_EQ(transaction.undo(kAccept), XScreenSaverTransaction::UndoOutcome::merged);
    std::string expected(kPersons);
    expected.replace(expected.find("0:10:00"), 7, "0:30:00");
    EXPECT_EQ(home.read(), expected);

    // Chosen again, then the person picks maze themselves: nothing of theirs is undone.
    ASSERT_TRUE(transaction.select(kExtensionPath, kAccept));
    std::string picked = home.read();
    // The search text is 11 characters long, tab and digit included. Place 2 is ours and place 0
    // is maze.
    picked.replace(picked.find("selected:\t2"), 11, "selected:\t0");
    home.folder.write(".xscreensaver", picked);
    EXPECT_TRUE(transaction.wasPicked());
    // The pick leaves nothing to give back. The file stays as picked, but the selection is
    // forgotten all the same.
    EXPECT_EQ(transaction.undo(kAccept), XScreenSaverTransaction::UndoOutcome::nothing);
    EXPECT_EQ(home.read(), picked);
    EXPECT_EQ(transaction.selectedProgram(), std::nullopt);
}

TEST(XScreenSaverTransactionTests, aConfirmationThatFailsPutsThePersonsFileBack) {
    Home home;
    home.folder.write(".xscreensaver", kPersons);
    XScreenSaverTransaction transaction(home.settings, home.journalFolder);
    // By the time the confirmation runs the new file is in place, so this failure needs a real
    // rollback, not just a skipped write.
    EXPECT_THROW((void)transaction.select(kExtensionPath, [](auto, auto) { throw Error("the daemon did not answer"); }),
                 Error);
    EXPECT_EQ(home.read(), kPersons);
    const auto journal = transaction.store().journal();
    // A write that was taken back stays in the journal, with its outcome saying so.
    ASSERT_EQ(journal.writes.size(), 1u);
    EXPECT_EQ(journal.writes[0].outcome, StoreJournal::Write::Outcome::rolledBack);
    // The selection never took; turning off then leaves the file alone.
    EXPECT_EQ(transaction.undo(kAccept), XScreenSaverTransaction::UndoOutcome::nothing);
    EXPECT_EQ(home.read(), kPersons);
}

TEST(XScreenSaverTransactionTests, aMissingFileIsMadeAndTheSelectionShowsInIt) {
    Home home;
    XScreenSaverTransaction transaction(home.settings, home.journalFolder);
    EXPECT_TRUE(transaction.select(kExtensionPath, kAccept));
    EXPECT_TRUE(XScreenSaverSettings::selects(home.read(), kExtensionPath));
    // The original on record is the empty file that select() made, so an exact undo ends with an
    // empty file and not with none.
    EXPECT_EQ(transaction.undo(kAccept), XScreenSaverTransaction::UndoOutcome::exact);
    EXPECT_EQ(home.read(), "") << "an empty file, which XScreenSaver reads as a missing one";
}

// The journal a selection leaves, byte for byte as this version writes it (its date aside):
// a later version must read it, and write it the same way.
std::string selectionJournalText(const std::string& backup, const std::string& date, std::string_view original,
                                 std::string_view selected) {
    // Goes through the store's own digest function, so the expected text follows the contents
    // passed in.
    const auto digest = [](std::string_view text) {
        return StoreTransaction::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };
    // A raw string, so the backslashes before the slashes are part of the expected bytes: the
    // journal writes its paths that way.
    std::string text = R"({
  "selection" : {
    "original" : "xscreensaver.selection-original",
    "originalSHA256" : "$ORIGINAL",
    "provider" : "\/opt\/vorlith\/VorlithWallpaperExtension",
    "written" : "xscreensaver.selection-written",
    "writtenSHA256" : "$SELECTED"
  },
  "writes" : [
    {
      "backup" : "$BACKUP",
      "backupSHA256" : "$ORIGINAL",
      "date" : $DATE,
      "outcome" : "confirmed",
      "reason" : "select \/opt\/vorlith\/VorlithWallpaperExtension",
      "writtenSHA256" : "$SELECTED"
    }
  ]
})";
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"$ORIGINAL", digest(original)},
                                      {"$SELECTED", digest(selected)},
                                      {"$BACKUP", backup},
                                      {"$DATE", date}}) {
        // Each search starts from the beginning again, because the two digests stand in the text
        // twice. The loop ends only if no value contains its own placeholder.
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
            text.replace(at, name.size(), value);
    }
    return text;
}

// Works in two halves. The first makes a selection and compares the journal and both kept files
// with the expected bytes. The second puts the same bytes into a new folder by hand and undoes
// from there, so writing and reading are checked apart from each other.
TEST(XScreenSaverTransactionTests, theSelectionsJournalIsWrittenAndReadByteForByte) {
    const std::string selected = XScreenSaverSettings::selecting(kPersons, kExtensionPath);
    // Declared outside the block because the second half needs the same backup name after the
    // first folder is gone.
    std::string backup;
    {
        Home home;
        home.folder.write(".xscreensaver", kPersons);
        XScreenSaverTransaction transaction(home.settings, home.journalFolder);
        ASSERT_TRUE(transaction.select(kExtensionPath, kAccept));
        // The later comparisons rely on `selected` being exactly what the transaction wrote.
        ASSERT_EQ(home.read(), selected);
        backup = transaction.store().journal().writes.at(0).backup;
        EXPECT_TRUE(isBackupFileName(backup, "xscreensaver.", ".backup")) << backup;
        // The date is the clock's: only its place and form are pinned.
        const std::string written = home.folder.read("data/LockScreen/XScreenSaver/journal.json");
        const std::regex date("\"date\" : [0-9.e+-]+,");
        EXPECT_TRUE(std::regex_search(written, date)) << written;
        // The clock's date is swapped for 100 on this side, and the expected text is built with
        // 100 too, so everything else can be compared byte for byte.
        EXPECT_EQ(std::regex_replace(written, date, "\"date\" : 100,"),
                  selectionJournalText(backup, "100", kPersons, selected));
        EXPECT_EQ(home.folder.read("data/LockScreen/XScreenSaver/xscreensaver.selection-original"), kPersons);
        EXPECT_EQ(home.folder.read("data/LockScreen/XScreenSaver/xscreensaver.selection-written"), selected);
    }
    // The same files, written by hand, read by another run: turning off gives the person's file back.
    Home home;
    home.folder.write(".xscreensaver", selected);
    // The date has a fraction here, a form the reader must accept as well.
    home.folder.write("data/LockScreen/XScreenSaver/journal.json",
                      selectionJournalText(backup, "787762800.25", kPersons, selected));
    home.folder.write("data/LockScreen/XScreenSaver/" + backup, kPersons);
    home.folder.write("data/LockScreen/XScreenSaver/xscreensaver.selection-original", kPersons);
    home.folder.write("data/LockScreen/XScreenSaver/xscreensaver.selection-written", selected);
    XScreenSaverTransaction transaction(home.settings, home.journalFolder);
    EXPECT_EQ(transaction.selectedProgram(), kExtensionPath);
    EXPECT_FALSE(transaction.wasPicked());
    // Exact rather than merged: the digest in the hand-written journal matches the file on disk.
    EXPECT_EQ(transaction.undo(kAccept), XScreenSaverTransaction::UndoOutcome::exact);
    EXPECT_EQ(home.read(), kPersons);
    EXPECT_EQ(transaction.selectedProgram(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(home.journalFolder / XScreenSaverTransaction::kOriginalName));
    // Both kept files belong to the selection and are removed when it ends.
    EXPECT_FALSE(std::filesystem::exists(home.journalFolder / XScreenSaverTransaction::kWrittenName));
}

// A kept copy of the person's file that is there but cannot be read this moment (a failing
// disk) is not an altered one: ending the selection would delete it, and with it the only
// copy of the file the person had before.
TEST(XScreenSaverTransactionTests, aReadErrorOnTheKeptFileFailsTheUndoAndKeepsTheSelection) {
    Home home;
    home.folder.write(".xscreensaver", kPersons);
    testing::store::FailingStoreFileSystem files;
    XScreenSaverTransaction transaction(home.settings, home.journalFolder, files);
    ASSERT_TRUE(transaction.select(kExtensionPath, kAccept));
    const std::string selected = home.read();
    const auto journal = transaction.store().journal();

    // From here on reading the kept original fails, while the settings file and the journal can
    // still be read.
    files.unreadable = {XScreenSaverTransaction::kOriginalName};
    EXPECT_THROW((void)transaction.undo(kAccept), platform::FileError);
    // Choosing another program needs the kept original too: select() looks at it before deciding
    // whether to keep it or replace it. The error has to come out there, before anything is
    // written.
    EXPECT_THROW((void)transaction.select("/opt/other/saver", kAccept), platform::FileError);
    files.unreadable.clear();
    EXPECT_EQ(home.read(), selected);
    // Neither failed call may leave a trace in the journal, or the undo below would start from a
    // different selection.
    EXPECT_EQ(transaction.store().journal(), journal);

    // Once the file can be read again, the same undo succeeds in full.
    EXPECT_EQ(transaction.undo(kAccept), XScreenSaverTransaction::UndoOutcome::exact);
    EXPECT_EQ(home.read(), kPersons);
}

// The real file layer, calling `beforeStep` with each step's number (from 1) before taking it.
class SteppedFileSystem final : public StoreFileSystem {
public:
    explicit SteppedFileSystem(std::function<void(int)> beforeStep) : beforeStep_(std::move(beforeStep)) {}
    // Counts the steps begun so far; open to the tests, so that a full run can report how many it
    // took.
    int steps = 0;

    // Each operation counts itself first and then passes the call on to the local file system.
    void createDirectories(const std::filesystem::path& folder) override {
        step();
        local().createDirectories(folder);
    }
    void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) override {
        step();
        local().copyFile(from, to);
    }
    std::vector<std::uint8_t> readFile(const std::filesystem::path& file) override {
        step();
        return local().readFile(file);
    }
    void overwrite(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) override {
        step();
        local().overwrite(file, bytes);
    }
    void flush(const std::filesystem::path& file) override {
        step();
        local().flush(file);
    }
    void move(const std::filesystem::path& from, const std::filesystem::path& to) override {
        step();
        local().move(from, to);
    }
    bool remove(const std::filesystem::path& file) override {
        step();
        return local().remove(file);
    }
    void writeAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) override {
        step();
        local().writeAtomically(file, bytes);
    }

private:
    // The callback runs before the operation does, so whatever it does at step n happens after
    // step n-1 has finished and before step n has any effect.
    void step() { beforeStep_(++steps); }
    std::function<void(int)> beforeStep_;
};

TEST(XScreenSaverTransactionTests, aSaveOfThePersonsBetweenOurReadAndOurWriteStands) {
    Home home;
    home.folder.write(".xscreensaver", kPersons);
    // Adds an entry that selecting() would not touch, so writing over it would lose a change of
    // the person's.
    const std::string theirs = std::string(kPersons) + "fade:\tFalse\n";
    // Step 1 reads the file; XScreenSaver's settings save right after it.
    SteppedFileSystem files([&](int step) {
        // Step 2 has not run yet when this saves, so the transaction is left holding the text from
        // before the save.
        if (step == 2) home.folder.write(".xscreensaver", theirs);
    });
    XScreenSaverTransaction transaction(home.settings, home.journalFolder, files);
    try {
        (void)transaction.select(kExtensionPath, kAccept);
        ADD_FAILURE() << "the changed file was written over";
    } catch (const WallpaperStoreError& error) {
        // The kind matters: the write must stop because the file differs from what was read, and
        // not for some other reason.
        EXPECT_EQ(error.kind(), WallpaperStoreError::Kind::changed);
    }
    EXPECT_EQ(home.read(), theirs);
}

enum class Operation { select, undo };

// Runs the operation in a child killed at `killAt`; the steps it took when it was not killed.
int runKilled(const Home& home, Operation operation, int killAt) {
    // The child works on the same folder on disk, so what it leaves there can be read by the
    // parent after it ends.
    const pid_t child = ::fork();
    if (child == 0) {
        // A kill as the process reaches step `killAt`: that step is never taken, and nothing
        // after it (no clean-up, no rollback) runs.
        SteppedFileSystem files([killAt](int step) {
            // _exit ends the child at once, without unwinding the stack or running exit handlers.
            // A kill step of 0 matches nothing, since steps count from 1, and so lets the
            // operation run through.
            if (step == killAt) ::_exit(9);
        });
        XScreenSaverTransaction transaction(home.settings, home.journalFolder, files);
        // No exception may leave this function in the child, or a second copy of the test run
        // would go on from here.
        try {
            if (operation == Operation::select) {
                (void)transaction.select(kExtensionPath, kAccept);
            } else {
                (void)transaction.undo(kAccept);
            }
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(files.steps < 100 ? files.steps + 10 : 1);
    }
    // The exit code carries the result: 9 for a kill, 2 for an exception, 1 for 100 steps or more,
    // and otherwise the step count plus 10. The offset keeps a short count from looking like one
    // of the others, and the limit keeps the code within the 8 bits an exit status has.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Measures first how many steps each operation takes, then repeats it in a new folder once for
// every step, killed there. After each kill the file must hold one of the two whole versions, and
// an undo by a new transaction must bring the person's file back.
TEST(XScreenSaverTransactionTests, aKillAtAnyStepLeavesThePersonsFileAsItWasOrAsIntendedNeverTorn) {
    const std::string selected = XScreenSaverSettings::selecting(kPersons, kExtensionPath);
    struct Case {
        const char* name;
        Operation operation;
        std::string before;
        std::string intended;
    };
    // Turning off starts from a file that a finished selection has already changed, so its two
    // versions are those of turning on, swapped.
    const Case cases[] = {
        {"turning on", Operation::select, std::string(kPersons), selected},
        {"turning off", Operation::undo, selected, std::string(kPersons)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // How many steps the operation takes when nothing kills it.
        int steps = 0;
        {
            Home home;
            home.folder.write(".xscreensaver", kPersons);
            if (c.operation == Operation::undo)
                ASSERT_TRUE(XScreenSaverTransaction(home.settings, home.journalFolder).select(kExtensionPath, kAccept));
            // Takes off the offset of the exit code. A child that threw returns 2, which gives -8
            // here and fails the next check instead of skipping the loop unnoticed.
            steps = runKilled(home, c.operation, 0) - 10;
            ASSERT_GT(steps, 5);
            EXPECT_EQ(home.read(), c.intended);
        }
        // Collects which of the two versions the kills left behind.
        std::set<std::string> outcomes;
        for (int killAt = 1; killAt <= steps; ++killAt) {
            SCOPED_TRACE("killed at step " + std::to_string(killAt));
            // A new folder for each kill, so that no run starts from what the one before left.
            Home home;
            home.folder.write(".xscreensaver", kPersons);
            if (c.operation == Operation::undo)
                ASSERT_TRUE(XScreenSaverTransaction(home.settings, home.journalFolder).select(kExtensionPath, kAccept));
            ASSERT_EQ(home.read(), c.before);
            // Any other code would mean the child got past the step or failed before it.
            EXPECT_EQ(runKilled(home, c.operation, killAt), 9);
            const std::string left = home.read();
            EXPECT_TRUE(left == c.before || left == c.intended) << left;
            outcomes.insert(left == c.before ? "before" : "intended");

            // The next start goes on from there: turning off always ends with the person's file.
            XScreenSaverTransaction next(home.settings, home.journalFolder);
            (void)next.store().removeLeftovers();
            (void)next.undo(kAccept);
            // Holds wherever the kill fell: a file that was not changed yet is already the
            // person's, and a changed one is given back by the undo.
            EXPECT_EQ(home.read(), kPersons);
        }
        // Both versions must turn up. With only one of them, the kills would all have fallen on
        // one side of the moment the file changes, and the test would show nothing about the
        // other.
        EXPECT_EQ(outcomes, (std::set<std::string>{"before", "intended"}));
    }
}

}  // namespace
}  // namespace vorlith
