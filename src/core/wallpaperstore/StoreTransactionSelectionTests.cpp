/*
 * Runs selections and their undoing against real files in a temporary folder, through a file
 * system that can be told to fail. A test usually selects the extension, disturbs the store, a
 * copy or the journal, and then undoes, comparing the outcome, the store bytes and what the
 * journal and backup folder still hold. Exact comparison of bytes matters here, because an
 * undisturbed undo must return the very file that was there before, not just an equal one.
 */
#include "core/wallpaperstore/StoreTransaction.h"

#include "core/wallpaperstore/FailingStoreFileSystem.h"
#include "core/wallpaperstore/StoreTestSupport.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "platform/files/AtomicFile.h"
#include "platform/plist/PropertyList.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

namespace fx = testing::store;
using Undo = StoreTransaction::UndoOutcome;

const WallpaperIndex::Selection kExtension{"com.vorlith.Vorlith.WallpaperExtension", {7, 7}, {}};
const platform::PlistDate kNow{1'000'000};
// A confirmation refuses a write by throwing, so an empty body accepts it.
const StoreTransaction::Confirm kAccept = [](auto, auto) {};

// One store with its own backup folder. The members are initialised in the order they are
// declared: the paths need the folder, and the transaction needs the paths and the file system, so
// reordering them would use members before they exist.
struct Fixture {
    testing::TemporaryFolder folder;
    std::filesystem::path store = folder / "root/Index.plist";
    std::filesystem::path backups = folder / "backups";
    fx::FailingStoreFileSystem files;
    StoreTransaction transaction{store, backups, files};

    // Makes the store's folder but not the backup folder, so a test can tell from its absence that
    // a refused call left nothing behind.
    explicit Fixture(const Bytes& bytes) {
        std::filesystem::create_directories(store.parent_path());
        platform::writeFileAtomically(store, bytes);
    }
    Bytes storeBytes() const { return platform::readFile(store); }
    PlistDictionary storeDictionary() const { return PlistValue::dictionary(storeBytes()); }
    // Changes the store behind the transaction's back, as the user or the system would: no lock,
    // no backup and no journal entry.
    void putStore(const PlistDictionary& dictionary) const {
        platform::writeFileAtomically(store, PlistValue::binary(Plist(dictionary)));
    }
};

TEST(StoreTransactionSelectionTests, selectThenUndoGivesTheStoreBackByteForByte) {
    // XML on purpose: select writes a binary store, so an original that had been decoded and
    // encoded again would not match these bytes.
    const Bytes original = fx::typicalStore().xml();
    Fixture fixture(original);
    ASSERT_TRUE(fixture.transaction.select(kExtension, kNow, {}, kAccept));
    EXPECT_TRUE(WallpaperIndex::showsEverywhere(kExtension, {"A", "B"}, fixture.storeDictionary()));
    const auto stores = fixture.transaction.selectionStores();
    ASSERT_TRUE(stores);
    EXPECT_EQ(stores->original, original);
    EXPECT_EQ(stores->written, fixture.storeBytes());
    // A second select finds nothing to change.
    EXPECT_FALSE(fixture.transaction.select(kExtension, kNow, {}, kAccept));

    EXPECT_EQ(fixture.transaction.undoSelection(kAccept), Undo::exact);
    EXPECT_EQ(fixture.storeBytes(), original);
    // The undo removes the selection and its original copy, but is itself a journalled write, so
    // the list of writes ends with it.
    const auto journal = fixture.transaction.journal();
    EXPECT_FALSE(journal.selection);
    EXPECT_EQ(journal.writes.back().reason, "undo " + kExtension.bundleID);
    EXPECT_FALSE(std::filesystem::exists(fixture.backups / StoreTransaction::kSelectionOriginalName));
    EXPECT_EQ(fixture.transaction.undoSelection(kAccept), Undo::nothing);
}

TEST(StoreTransactionSelectionTests, selectWithNothingToChangeTouchesNothing) {
    // Selecting on an empty dictionary yields a store that already shows the extension, so the
    // same selection finds no change to make.
    Fixture fixture(PlistValue::binary(Plist(*WallpaperIndex::selecting(kExtension, {}, kNow))));
    EXPECT_FALSE(fixture.transaction.select(kExtension, kNow, {}, kAccept));
    EXPECT_FALSE(std::filesystem::exists(fixture.backups));
}

// A store altered after the selection can't simply be replaced by the original, or the user's new
// picture would be lost.
TEST(StoreTransactionSelectionTests, undoAfterAUserChangeMergesAndKeepsIt) {
    Fixture fixture(fx::typicalStore().binary());
    const PlistDictionary before = fixture.storeDictionary();
    ASSERT_TRUE(fixture.transaction.select(kExtension, kNow, {}, kAccept));
    PlistDictionary changed = fixture.storeDictionary();
    const PlistDictionary userPick = PlistValue::dictionary(fx::picture("file:///u/new.jpg").binary());
    // The pick goes to a single display of a single Space, while the other paths keep showing the
    // extension.
    WallpaperIndex::setNode(&userPick, {"Spaces", "S2", "Displays", "B"}, changed);
    fixture.putStore(changed);

    EXPECT_EQ(fixture.transaction.undoSelection(kAccept), Undo::merged);
    const PlistDictionary after = fixture.storeDictionary();
    EXPECT_EQ(*WallpaperIndex::node({"Spaces", "S2", "Displays", "B"}, after), userPick);
    // Exactly one path differs from the store before the selection. Together with the check above,
    // that is the user's pick, so the other paths went back.
    EXPECT_TRUE(WallpaperIndex::changedPaths(before, after).size() == 1);
}

TEST(StoreTransactionSelectionTests, anAlteredOriginalCopyEndsTheSelectionWithAnError) {
    Fixture fixture(fx::typicalStore().binary());
    ASSERT_TRUE(fixture.transaction.select(kExtension, kNow, {}, kAccept));
    // The copy is readable but its content is wrong, and waiting would not repair it. That is why
    // the selection ends here, unlike after a read error.
    platform::writeFileAtomically(fixture.backups / StoreTransaction::kSelectionOriginalName,
                                  std::string_view("altered"));
    const Bytes selected = fixture.storeBytes();
    EXPECT_THAT([&] { (void)fixture.transaction.undoSelection(kAccept); },
                ::testing::ThrowsMessage<WallpaperStoreError>(
                    ::testing::StrEq("the wallpaper store from before the selection can't be read")));
    // The failed undo must not write anything: the store still shows the extension, and only the
    // journal's selection is gone.
    EXPECT_EQ(fixture.storeBytes(), selected);
    EXPECT_FALSE(fixture.transaction.journal().selection);
}

// A copy that is there but cannot be read this moment (a failing disk) is not an altered
// one: ending the selection would delete both copies and leave the user's store only in a
// backup that the journal's cap deletes later.
TEST(StoreTransactionSelectionTests, aReadErrorFailsTheUndoAndKeepsTheSelection) {
    // Each of the three files an undo depends on fails in its own round, with a new fixture so
    // that one round can't affect the next.
    for (const char* unreadable : {StoreTransaction::kSelectionOriginalName, StoreTransaction::kSelectionWrittenName,
                                   StoreTransaction::kJournalName}) {
        SCOPED_TRACE(unreadable);
        const Bytes original = fx::typicalStore().binary();
        Fixture fixture(original);
        ASSERT_TRUE(fixture.transaction.select(kExtension, kNow, {}, kAccept));
        const Bytes selected = fixture.storeBytes();
        const auto journal = fixture.transaction.journal();
        const auto stores = fixture.transaction.selectionStores();
        ASSERT_TRUE(stores);

        fixture.files.unreadable = {unreadable};
        EXPECT_THROW((void)fixture.transaction.undoSelection(kAccept), platform::FileError);
        EXPECT_THROW((void)fixture.transaction.selectionStores(), platform::FileError);
        fixture.files.unreadable.clear();
        // Compared after reading works again: the store, the journal and both copies must be just
        // as they were before the failed calls.
        EXPECT_EQ(fixture.storeBytes(), selected);
        EXPECT_EQ(fixture.transaction.journal(), journal);
        EXPECT_EQ(fixture.transaction.selectionStores(), stores);

        // The same undo now succeeds exactly, which shows that the failed one used up nothing it
        // needed.
        EXPECT_EQ(fixture.transaction.undoSelection(kAccept), Undo::exact);
        EXPECT_EQ(fixture.storeBytes(), original);
    }
}

// The confirmation throws after the store was written, so the write is rolled back. The selection
// record was made before that and stays, with the untouched original in it.
TEST(StoreTransactionSelectionTests, aFailedSelectionKeepsTheOriginalCopy) {
    const Bytes original = fx::typicalStore().binary();
    Fixture fixture(original);
    EXPECT_THROW((void)fixture.transaction.select(kExtension, kNow, {},
                                                  [](auto, auto) { throw WallpaperStoreError::verification("agent"); }),
                 WallpaperStoreError);
    EXPECT_EQ(fixture.storeBytes(), original);
    const auto stores = fixture.transaction.selectionStores();
    ASSERT_TRUE(stores);
    EXPECT_EQ(stores->original, original);
    EXPECT_EQ(fixture.transaction.journal().writes.back().outcome, StoreJournal::Write::Outcome::rolledBack);
}

TEST(StoreTransactionSelectionTests, aCorruptStoreIsRefusedAndLeftAlone) {
    const Bytes whole = fx::typicalStore().binary();
    // Three ways to be unusable: a plist cut short by its last 10 bytes, bytes that are no plist,
    // and a valid plist whose root is an array instead of a dictionary.
    const Bytes truncated(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() - 10));
    for (const Bytes& bytes : {truncated, Bytes{'j', 'u', 'n', 'k'}, fx::array({}).binary()}) {
        Fixture fixture(bytes);
        EXPECT_THROW((void)fixture.transaction.select(kExtension, kNow, {}, kAccept), Error);
        EXPECT_EQ(fixture.storeBytes(), bytes);
        EXPECT_FALSE(std::filesystem::exists(fixture.backups));
    }
}

TEST(StoreTransactionSelectionTests, journalNamesOutsideTheFolderAreNeverTouched) {
    Fixture fixture(fx::typicalStore().binary());
    // The file lies one level above the backup folder, so "../victim.plist" really leads to it.
    // Its hash in the journal is correct, which leaves the name as the reason to refuse it.
    const auto victim = fixture.folder.write("victim.plist", "keep me");
    StoreJournal journal;
    journal.selection =
        StoreJournal::Selection{kExtension.bundleID, "../victim.plist",
                                StoreTransaction::sha256(platform::readFile(victim)), "../victim.plist", std::nullopt};
    std::filesystem::create_directories(fixture.backups);
    platform::writeFileAtomically(fixture.backups / "journal.json", journal.encode());
    // The store shows the extension, so the undo has a selection to act on and can't pass merely
    // because there is nothing to do.
    PlistDictionary selected = *WallpaperIndex::selecting(kExtension, fixture.storeDictionary(), kNow);
    fixture.putStore(selected);

    EXPECT_FALSE(fixture.transaction.selectionStores());
    EXPECT_THROW((void)fixture.transaction.undoSelection(kAccept), WallpaperStoreError);
    EXPECT_EQ(fixture.folder.read("victim.plist"), "keep me");
}

// The journal a selection leaves, byte for byte as this version writes it: a later version
// must read it, and write it the same way.
std::string selectionJournalText(const std::string& backup, const Bytes& original, const Bytes& selected) {
    std::string text = R"({
  "selection" : {
    "original" : "Index.selection-original.plist",
    "originalSHA256" : "$ORIGINAL",
    "provider" : "com.vorlith.Vorlith.WallpaperExtension",
    "written" : "Index.selection-written.plist",
    "writtenSHA256" : "$SELECTED"
  },
  "writes" : [
    {
      "backup" : "$BACKUP",
      "backupSHA256" : "$ORIGINAL",
      "date" : 100,
      "outcome" : "confirmed",
      "reason" : "select com.vorlith.Vorlith.WallpaperExtension",
      "writtenSHA256" : "$SELECTED"
    }
  ]
})";
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"$ORIGINAL", StoreTransaction::sha256(original)},
          {"$SELECTED", StoreTransaction::sha256(selected)},
          {"$BACKUP", backup}}) {
        // Searches from the start after each replacement, because $ORIGINAL and $SELECTED occur
        // twice. It ends because neither a hash nor a backup name contains a placeholder.
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
            text.replace(at, name.size(), value);
    }
    return text;
}

TEST(StoreTransactionSelectionTests, theSelectionsJournalIsWrittenAndReadByteForByte) {
    const Bytes original = fx::typicalStore().binary();
    // A fixed clock makes the date predictable: 978,307,200 + 100 seconds on the system clock is
    // written as 100 in the journal.
    const StoreTransaction::Clock clock = [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(978'307'200 + 100));
    };
    Bytes selected;
    std::string backup;
    {
        Fixture fixture(original);
        // Uses the fixture's paths but its own clock and the local file system, in place of the
        // fixture's transaction.
        const StoreTransaction transaction(fixture.store, fixture.backups, StoreFileSystem::local(), clock);
        ASSERT_TRUE(transaction.select(kExtension, kNow, {}, kAccept));
        selected = fixture.storeBytes();
        // The backup's name differs from run to run, so it is taken from the journal and put into
        // the expected text.
        backup = transaction.journal().writes.at(0).backup;
        EXPECT_TRUE(isBackupFileName(backup)) << backup;
        EXPECT_EQ(fixture.folder.read("backups/journal.json"), selectionJournalText(backup, original, selected));
        EXPECT_EQ(platform::readFile(fixture.backups / StoreTransaction::kSelectionOriginalName), original);
        EXPECT_EQ(platform::readFile(fixture.backups / StoreTransaction::kSelectionWrittenName), selected);
    }
    // The same files, written by hand, read by another run: turning off gives the store back.
    Fixture fixture(selected);
    std::filesystem::create_directories(fixture.backups);
    // Here the expected text is the input, which proves the reading half: a journal that was not
    // produced by this run must lead to an exact undo.
    platform::writeFileAtomically(fixture.backups / "journal.json", selectionJournalText(backup, original, selected));
    platform::writeFileAtomically(fixture.backups / backup, original);
    platform::writeFileAtomically(fixture.backups / StoreTransaction::kSelectionOriginalName, original);
    platform::writeFileAtomically(fixture.backups / StoreTransaction::kSelectionWrittenName, selected);
    EXPECT_EQ(fixture.transaction.undoSelection(kAccept), Undo::exact);
    EXPECT_EQ(fixture.storeBytes(), original);
    EXPECT_FALSE(fixture.transaction.journal().selection);
    EXPECT_FALSE(std::filesystem::exists(fixture.backups / StoreTransaction::kSelectionOriginalName));
    EXPECT_FALSE(std::filesystem::exists(fixture.backups / StoreTransaction::kSelectionWrittenName));
}

}  // namespace
}  // namespace vorlith
