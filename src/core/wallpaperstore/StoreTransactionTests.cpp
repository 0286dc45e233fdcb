/*
 * Checks single writes of the store, from the expected bytes through backup, journal and
 * confirmation to rollback, and the tidying of files that killed writes leave. The tests work on
 * real files, so they can compare the store, the backup folder and the journal after each step.
 * Failures come from a confirmation that throws, from a file system told to fail, or from a second
 * writer started inside the first one's confirmation. The rule behind most of them is that the
 * bytes held before a write can still be found afterwards.
 */
#include "core/wallpaperstore/StoreTransaction.h"

#include "core/wallpaperstore/FailingStoreFileSystem.h"
#include "core/wallpaperstore/StoreTestSupport.h"
#include "core/wallpaperstore/StoreWriteLock.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "platform/files/AtomicFile.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/Uuid.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

namespace vorlith {
namespace {

namespace fx = testing::store;
using ::testing::HasSubstr;
using Outcome = StoreJournal::Write::Outcome;

using FailingFileSystem = fx::FailingStoreFileSystem;

const WallpaperIndex::Selection kExtension{"com.vorlith.Vorlith.WallpaperExtension", {7, 7}, {}};
// Written to the journal as date 100, since its dates count from 978,307,200 seconds on the system
// clock.
const Date kClock = std::chrono::system_clock::time_point(std::chrono::seconds(978'307'200 + 100));

// A store and a backup folder in separate branches of one temporary folder. The backup folder is
// not created here; the first write has to do that.
struct StoreFolder {
    testing::TemporaryFolder folder;
    std::filesystem::path store = folder / "root/com.apple.wallpaper/Store/Index.plist";
    std::filesystem::path backups = folder / "data/SystemWallpaper/StoreBackups";

    explicit StoreFolder(const Bytes& bytes) {
        std::filesystem::create_directories(store.parent_path());
        platform::writeFileAtomically(store, bytes);
    }
    Bytes storeBytes() const { return platform::readFile(store); }
    // Names everything in the backup folder, the journal included, sorted because directory order
    // is unspecified. A folder that does not exist gives an empty list.
    std::vector<std::string> backupNames() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(backups)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(backups))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Whether these bytes are still somewhere we can put them back from.
    bool keeps(const Bytes& bytes) const {
        if (storeBytes() == bytes) return true;
        for (const auto& name : backupNames()) {
            if (platform::readFile(backups / name) == bytes) return true;
        }
        return false;
    }
};

// Returns the store with its "SystemDefault" node replaced by a picture, in binary form. Different
// URLs give different bytes, so successive edits can be told apart.
Bytes edited(const Bytes& store, const std::string& url) {
    PlistDictionary dictionary = PlistValue::dictionary(store);
    const PlistDictionary node = PlistValue::dictionary(fx::picture(url).binary());
    WallpaperIndex::setNode(&node, {"SystemDefault"}, dictionary);
    return PlistValue::binary(Plist(dictionary));
}

const StoreTransaction::Confirm kAccept = [](auto, auto) {};

// Makes `count` confirmed edits, from `current` on, and returns their backups' names;
// `current` ends as the store's bytes.
std::vector<std::string> writeEdits(const StoreTransaction& transaction, Bytes& current, int count) {
    std::vector<std::string> backups;
    for (int i = 0; i < count; ++i) {
        const Bytes next = edited(current, "file:///u/" + std::to_string(i) + ".jpg");
        // Each write names the previous result as the bytes it expects to find, so a stale
        // `current` would be refused. With a count of 3 the pictures are 0.jpg, 1.jpg and 2.jpg.
        backups.push_back(transaction.write(next, current, "restore", kAccept).backup);
        current = next;
    }
    return backups;
}

TEST(StoreTransactionTests, confirmedWriteKeepsABackupAndJournalsExactly) {
    const Bytes original = fx::typicalStore().binary();
    StoreFolder folder(original);
    const StoreTransaction transaction(folder.store, folder.backups, StoreFileSystem::local(), [] { return kClock; });
    const Bytes next = edited(original, "file:///u/new.jpg");

    const auto entry = transaction.write(next, original, "restore", kAccept);
    EXPECT_EQ(entry.outcome, Outcome::confirmed);
    EXPECT_EQ(folder.storeBytes(), next);
    EXPECT_TRUE(isBackupFileName(entry.backup)) << entry.backup;
    // The backup holds the bytes from before the write, not the new ones.
    EXPECT_EQ(platform::readFile(folder.backups / entry.backup), original);

    // Spelled out as text to fix key order, indentation and spacing as well as the values;
    // decoding it would let a change of format go by.
    const std::string expected =
        "{\n  \"writes\" : [\n    {\n      \"backup\" : \"" + entry.backup + "\",\n      \"backupSHA256\" : \"" +
        StoreTransaction::sha256(original) +
        "\",\n      \"date\" : 100,\n      \"outcome\" : \"confirmed\",\n      \"reason\" : \"restore\",\n"
        "      \"writtenSHA256\" : \"" +
        StoreTransaction::sha256(next) + "\"\n    }\n  ]\n}";
    EXPECT_EQ(folder.folder.read("data/SystemWallpaper/StoreBackups/journal.json"), expected);
    // No temporary file is left beside the store.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.store.parent_path()), {}), 1);
    // The well-known SHA-256 of empty input, which pins down both the algorithm and the lower-case
    // hex form.
    EXPECT_EQ(StoreTransaction::sha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(StoreTransactionTests, aStoreThatChangedIsNeitherBackedUpNorJournalled) {
    const Bytes original = fx::typicalStore().binary();
    StoreFolder folder(original);
    const StoreTransaction transaction(folder.store, folder.backups);
    Bytes stale = original;
    // Flips one bit of the last byte: the length stays the same, so only a comparison of content
    // can notice it.
    stale.back() ^= 1;
    EXPECT_THAT(
        [&] { (void)transaction.write(edited(original, "file:///x.jpg"), stale, "restore", kAccept); },
        ::testing::ThrowsMessage<WallpaperStoreError>(::testing::StrEq("the wallpaper store changed meanwhile")));
    EXPECT_EQ(folder.storeBytes(), original);
    // The comparison has to come before the backup and the journal entry, or a refused write would
    // leave files behind.
    EXPECT_TRUE(folder.backupNames().empty());
}

// A rollback may replace only what the write itself put there. In the first case the store still
// holds those bytes, in the second somebody else has written since.
TEST(StoreTransactionTests, failedConfirmationRollsBackOnlyOverOurOwnBytes) {
    const Bytes original = fx::typicalStore().binary();
    const Bytes next = edited(original, "file:///u/new.jpg");
    {
        StoreFolder folder(original);
        const StoreTransaction transaction(folder.store, folder.backups);
        EXPECT_THROW((void)transaction.write(next, original, "restore",
                                             [](auto, auto) { throw WallpaperStoreError::verification("agent"); }),
                     WallpaperStoreError);
        EXPECT_EQ(folder.storeBytes(), original);
        EXPECT_EQ(transaction.journal().writes.at(0).outcome, Outcome::rolledBack);
    }
    {
        // The agent rewrote the store with the same content in other bytes (XML).
        StoreFolder folder(original);
        const StoreTransaction transaction(folder.store, folder.backups);
        // Decodes the new store and writes it as XML: equal in content, different in bytes.
        const Bytes rewritten = [&] {
            const std::string xml = platform::writeXmlPropertyList(Plist(PlistValue::dictionary(next)));
            return Bytes(xml.begin(), xml.end());
        }();
        EXPECT_THROW((void)transaction.write(next, original, "restore",
                                             [&](auto, auto) {
                                                 // Runs after the store was written and before the
                                                 // failure is reported, the moment at which the agent
                                                 // may write too.
                                                 platform::writeFileAtomically(folder.store, rewritten);
                                                 throw WallpaperStoreError::verification("agent");
                                             }),
                     WallpaperStoreError);
        EXPECT_EQ(folder.storeBytes(), rewritten);
        // Not rolledBack, because the foreign bytes were left in place. The original survives in
        // the backup alone.
        EXPECT_EQ(transaction.journal().writes.at(0).outcome, Outcome::failed);
        EXPECT_TRUE(folder.keeps(original));
    }
}

TEST(StoreTransactionTests, journalKeepsTenEntriesAndDeletesOnlyOurBackups) {
    Bytes current = fx::typicalStore().binary();
    StoreFolder folder(current);
    const StoreTransaction transaction(folder.store, folder.backups);
    // Eleven writes are one more than the journal keeps, so the entry at index 0 falls out with
    // its backup, and the one at index 1 becomes the oldest.
    const std::vector<std::string> backups = writeEdits(transaction, current, 11);
    const auto journal = transaction.journal();
    ASSERT_EQ(journal.writes.size(), 10u);
    EXPECT_EQ(journal.writes.front().backup, backups[1]);
    EXPECT_FALSE(std::filesystem::exists(folder.backups / backups[0]));
    EXPECT_TRUE(std::filesystem::exists(folder.backups / backups[1]));

    // A journal naming files outside the folder or the selection copies: the oldest entry
    // is dropped by the next write but nothing it names is deleted.
    const auto victim = folder.folder.write("victim.plist", "keep me");
    folder.folder.write("data/SystemWallpaper/StoreBackups/Index.selection-original.plist", "original");
    for (const std::string name : {"../../../victim.plist", "Index.selection-original.plist"}) {
        StoreJournal hostile = transaction.journal();
        // The journal is full with ten entries, so the front one is what the next write drops, and
        // this is the name it would delete.
        hostile.writes.front().backup = name;
        platform::writeFileAtomically(folder.backups / "journal.json", hostile.encode());
        // The last eight characters, "im.plist" and "al.plist", keep slashes out of the URL and
        // still make the two edits differ.
        const Bytes next = edited(current, "file:///u/" + name.substr(name.size() - 8));
        (void)transaction.write(next, current, "restore", kAccept);
        // The next round must expect these bytes, or its write would be refused before it drops an
        // entry.
        current = next;
    }
    EXPECT_TRUE(std::filesystem::exists(victim));
    EXPECT_TRUE(std::filesystem::exists(folder.backups / "Index.selection-original.plist"));
}

TEST(StoreTransactionTests, anUndecodableJournalReadsAsEmpty) {
    // An outcome that is not known, a null where an object belongs, and text that is not JSON:
    // each rejects the journal as a whole rather than in part.
    for (const char* text :
         {"{\"writes\": [{\"reason\": \"x\", \"date\": 1, \"backup\": \"b\", \"backupSHA256\": \"\", "
          "\"writtenSHA256\": \"\", \"outcome\": \"maybe\"}]}",
          "{\"selection\": null}", "not json"}) {
        EXPECT_FALSE(StoreJournal::decode(text)) << text;
    }
    StoreJournal journal;
    journal.writes.push_back({"select x", 1.5, "Index.20260101-000000-ABCDEF12.plist", "a", "b", std::nullopt});
    journal.selection = StoreJournal::Selection{"x", "Index.selection-original.plist", "c", std::nullopt, std::nullopt};
    const std::string text = journal.encode();
    // Missing optional values are left out instead of written as null, which matters because
    // decoding refuses a null selection, as shown above.
    EXPECT_THAT(text, ::testing::Not(HasSubstr("null")));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("outcome")));
    EXPECT_EQ(StoreJournal::decode(text), journal);

    // A negative zero date reads as zero, so the journal writes back as it was read.
    const auto negativeZero = StoreJournal::decode(
        "{\"writes\": [{\"reason\": \"x\", \"date\": -0e300, \"backup\": \"b\", \"backupSHA256\": \"\", "
        "\"writtenSHA256\": \"\"}]}");
    ASSERT_TRUE(negativeZero);
    // Encoding, decoding and encoding again must give the same text, so a journal does not change
    // merely by being read and saved.
    EXPECT_EQ(StoreJournal::decode(negativeZero->encode())->encode(), negativeZero->encode());
    // Needs signbit, because -0.0 == 0.0 is true and an equality check would not see the sign.
    EXPECT_FALSE(std::signbit(negativeZero->writes.at(0).date));
}

// A journal that is there but cannot be read this moment is not an empty one: starting
// from empty would drop the earlier entries and the selection record with the next write.
TEST(StoreTransactionTests, aJournalReadErrorFailsTheWriteAndKeepsTheJournal) {
    const Bytes original = fx::typicalStore().binary();
    StoreFolder folder(original);
    FailingFileSystem files;
    const StoreTransaction transaction(folder.store, folder.backups, files);
    const Bytes first = edited(original, "file:///u/1.jpg");
    (void)transaction.write(first, original, "first", kAccept);
    // Raw text rather than a decoded journal, so that even a rewrite with equal content would
    // show.
    const std::string journalBefore = folder.folder.read("data/SystemWallpaper/StoreBackups/journal.json");
    const auto backupsBefore = folder.backupNames();

    files.unreadable = {StoreTransaction::kJournalName};
    EXPECT_THAT([&] { (void)transaction.journal(); }, ::testing::Throws<platform::FileError>());
    EXPECT_THAT([&] { (void)transaction.write(edited(first, "file:///u/2.jpg"), first, "second", kAccept); },
                ::testing::ThrowsMessage<platform::FileError>(HasSubstr("journal.json")));
    // The failure has to come before the store is touched: the store, the journal and the list of
    // backups are all as the first write left them.
    EXPECT_EQ(folder.storeBytes(), first);
    EXPECT_EQ(folder.folder.read("data/SystemWallpaper/StoreBackups/journal.json"), journalBefore);
    EXPECT_EQ(folder.backupNames(), backupsBefore);

    files.unreadable.clear();
    (void)transaction.write(edited(first, "file:///u/2.jpg"), first, "second", kAccept);
    const auto journal = transaction.journal();
    // Two entries with "first" still in front show that the journal was continued and not begun
    // anew.
    ASSERT_EQ(journal.writes.size(), 2u);
    EXPECT_EQ(journal.writes[0].reason, "first");
}

// Every file operation of a write fails in turn: the bytes the store held before are
// always still in the store or in a backup, and no temporary file is left.
TEST(StoreTransactionTests, everyFailurePointKeepsTheUsersStore) {
    const Bytes original = fx::typicalStore().binary();
    const Bytes next = edited(original, "file:///u/new.jpg");
    int operations = 0;
    {
        StoreFolder folder(original);
        FailingFileSystem files;
        (void)StoreTransaction(folder.store, folder.backups, files).write(next, original, "restore", kAccept);
        // A run without failures counts the file operations, so the loop below follows the code
        // when the number of steps changes.
        operations = files.calls;
    }
    // Guards the loop itself: if calls were not counted, it would run zero times and the test
    // would pass without checking anything.
    ASSERT_GT(operations, 8);
    for (int failAt = 1; failAt <= operations; ++failAt) {
        SCOPED_TRACE(failAt);
        StoreFolder folder(original);
        FailingFileSystem files;
        // Each round lets one later operation fail, on a new folder, so that the state left by one
        // failure does not reach the next round.
        files.failAt = failAt;
        const StoreTransaction transaction(folder.store, folder.backups, files);
        // Whether the write throws depends on which step failed, so both ends are accepted. An
        // exception that is not an Error still fails the test.
        try {
            (void)transaction.write(next, original, "restore", kAccept);
        } catch (const Error&) {
        }
        EXPECT_TRUE(folder.keeps(original)) << ::testing::PrintToString(files.log);
        // Counts the entries beside the store: the store must still be there, and a temporary file
        // would make it two.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.store.parent_path()), {}), 1);
    }
}

// What kills inside writes leave: temporary files beside the store and in the folder, and
// backups copied but never recorded. Only those go, and of the backups only the ones older
// than the newest the journal names.
TEST(StoreTransactionTests, leftoversOfKilledWritesAreRemovedAndNothingElse) {
    Bytes current = fx::typicalStore().binary();
    StoreFolder folder(current);
    const StoreTransaction transaction(folder.store, folder.backups);
    const std::vector<std::string> named = writeEdits(transaction, current, 3);
    // The newest recorded backup is the dividing line, so the times below are set relative to it.
    const auto newestNamed = std::filesystem::last_write_time(folder.backups / named.back());
    // Writes a file and then sets its time, in that order, since writing would renew the time. The
    // tidying goes by modification time and not by the date in the name, which is the same in all
    // three backup-like names here.
    const auto stamped = [&](const std::string& name, std::filesystem::file_time_type modified) {
        platform::writeFileAtomically(folder.backups / name, current);
        std::filesystem::last_write_time(folder.backups / name, modified);
        return name;
    };
    // Both have a backup's name and neither is in the journal. One hour older than the dividing
    // line is removed; one second newer stays, as it could belong to a write not yet journalled.
    const std::string orphan = stamped("Index.20240101-000000-0000000A.plist", newestNamed - std::chrono::hours(1));
    const std::string inFlight = stamped("Index.20240101-000000-0000000B.plist", newestNamed + std::chrono::seconds(1));
    // As old as the orphan, so its name alone keeps it.
    const std::string notABackup = stamped("Index.notes.plist", newestNamed - std::chrono::hours(1));
    // A folder with a backup's name must stay, because just regular files are considered.
    std::filesystem::create_directory(folder.backups / "Index.20240101-000000-0000000C.plist");
    const auto storeFolder = folder.store.parent_path();
    // Puts a file next to the store, where the system's own files also live, so only an exact
    // match of the temporary name may be removed.
    const auto beside = [&](const std::string& name) {
        platform::writeFileAtomically(storeFolder / name, std::string_view("half"));
        return name;
    };
    const std::string storeTemporary = beside(".vorlith-" + Uuid::random().toString() + ".tmp");
    // Has the prefix and the ending of a temporary file, but no UUID between them.
    const std::string lookalike = beside(".vorlith-not-a-uuid.tmp");
    const std::string othersFile = beside("Index.plist.bak");
    const std::string journalTemporary = ".journal.json.tmp-00000000deadbeef";
    folder.folder.write("data/SystemWallpaper/StoreBackups/" + journalTemporary, "{");

    const auto removed = transaction.removeLeftovers();
    std::vector<std::string> removedNames;
    for (const auto& file : removed) removedNames.push_back(file.filename().string());
    // Unordered, because the order follows the directory listing. The returned list must name what
    // was deleted and nothing more.
    EXPECT_THAT(removedNames, ::testing::UnorderedElementsAre(storeTemporary, journalTemporary, orphan));

    auto expected = named;
    // Added to the three recorded backups, these are what must remain; the orphan and the
    // journal's temporary file are missing from the list.
    expected.insert(expected.end(), {inFlight, notABackup, "Index.20240101-000000-0000000C.plist", "journal.json"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.backupNames(), expected);
    for (const auto& name : {lookalike, othersFile, std::string("Index.plist")}) {
        EXPECT_TRUE(std::filesystem::exists(storeFolder / name)) << name;
    }
    EXPECT_EQ(transaction.journal().writes.size(), 3u);
}

TEST(StoreTransactionTests, leftoverBackupsStayWhileTheJournalCannotBeRead) {
    const Bytes original = fx::typicalStore().binary();
    StoreFolder folder(original);
    FailingFileSystem files;
    const StoreTransaction transaction(folder.store, folder.backups, files);
    const std::string named =
        transaction.write(edited(original, "file:///u/1.jpg"), original, "restore", kAccept).backup;
    const std::string orphan = "Index.20240101-000000-0000000A.plist";
    platform::writeFileAtomically(folder.backups / orphan, original);
    // One hour older than the recorded backup, so with a readable journal this file would be
    // removed. That makes its survival below depend on the journal alone.
    std::filesystem::last_write_time(folder.backups / orphan,
                                     std::filesystem::last_write_time(folder.backups / named) - std::chrono::hours(1));

    files.unreadable = {StoreTransaction::kJournalName};
    // The error has to reach the caller: taken as an empty journal, it would be reported as a tidy
    // folder.
    EXPECT_THROW((void)transaction.removeLeftovers(), platform::FileError);
    EXPECT_TRUE(std::filesystem::exists(folder.backups / orphan));
    // A journal that is not there names nothing, so nothing tells an orphan from a write
    // on its way.
    files.unreadable.clear();
    std::filesystem::remove(folder.backups / StoreTransaction::kJournalName);
    // With no recorded backup there is no time to compare with, so removeLeftovers returns before
    // it judges the backups.
    EXPECT_TRUE(transaction.removeLeftovers().empty());
    EXPECT_TRUE(std::filesystem::exists(folder.backups / orphan));
}

// The arguments are what was written, what it replaced and what the store holds now.
TEST(StoreTransactionTests, holdsJudgesWhatTheAgentKept) {
    const Bytes replaced = fx::typicalStore().binary();
    const Bytes written = edited(replaced, "file:///u/new.jpg");
    EXPECT_TRUE(StoreTransaction::holds(written, replaced, written));
    // The old store is back, so the change did not last.
    EXPECT_FALSE(StoreTransaction::holds(written, replaced, replaced));
    EXPECT_TRUE(StoreTransaction::holds(replaced, replaced, written));  // nothing changed
    // Bytes that do not decode, and a plist whose root is not a dictionary, give false instead of
    // an exception.
    EXPECT_FALSE(StoreTransaction::holds(written, replaced, Bytes{'x'}));
    EXPECT_FALSE(StoreTransaction::holds(written, replaced, fx::array({}).binary()));

    // A Space "Default" replaced by a copy of one of that Space's display nodes holds.
    PlistDictionary before = PlistValue::dictionary(replaced);
    PlistDictionary after = before;
    const PlistDictionary mine = PlistValue::dictionary(fx::picture("file:///u/mine.jpg").binary());
    WallpaperIndex::setNode(&mine, {"Spaces", "", "Default"}, after);
    // Starts from the written store and copies display A's node over the "Default" of the same
    // Space, so the picture written there is gone although nothing else changed.
    PlistDictionary agent = after;
    const PlistDictionary displayNode = *WallpaperIndex::node({"Spaces", "", "Displays", "A"}, after);
    WallpaperIndex::setNode(&displayNode, {"Spaces", "", "Default"}, agent);
    EXPECT_TRUE(StoreTransaction::holds(PlistValue::binary(Plist(after)), replaced, PlistValue::binary(Plist(agent))));
}

// Starts a second writer from inside the confirmation of the first, while the first still holds
// the lock. If the two could interleave, the second would finish before the confirmation returns.
TEST(StoreTransactionTests, writersOfOneFolderNeverInterleave) {
    const Bytes original = fx::typicalStore().binary();
    StoreFolder folder(original);
    const StoreTransaction transaction(folder.store, folder.backups);
    const Bytes first = edited(original, "file:///u/1.jpg");
    const Bytes second = edited(first, "file:///u/2.jpg");
    std::atomic<bool> secondDone = false;
    std::thread other;
    bool secondWaited = false;
    (void)transaction.write(first, original, "first", [&](auto, auto) {
        other = std::thread([&] {
            (void)transaction.write(second, first, "second", kAccept);
            secondDone = true;
        });
        // The second writer must be held at the lock while this one is inside its write.
        while (StoreWriteLock::waitingFor(folder.backups) == 0 && !secondDone) std::this_thread::yield();
        secondWaited = !secondDone;
    });
    // Joined after the first write has returned; inside the confirmation it would wait for a
    // thread that itself waits for the lock.
    other.join();
    EXPECT_TRUE(secondWaited);
    EXPECT_EQ(folder.storeBytes(), second);
    const auto journal = transaction.journal();
    ASSERT_EQ(journal.writes.size(), 2u);
    // The order of the entries shows that the second write read the journal after the first had
    // added its own.
    EXPECT_EQ(journal.writes[0].reason, "first");
    EXPECT_EQ(journal.writes[1].outcome, Outcome::confirmed);
}

}  // namespace
}  // namespace vorlith
