/*
 * Drives a LibraryStore against a real temporary folder and checks its list in memory as well as
 * the text of library.json. The fixture's store, paths and clock share that one folder, and each
 * test gets a fresh set. Helpers create entry files and write library.json directly, so loading
 * can be tested apart from adding, updating and removing. Log output is captured where dropping an
 * entry or moving a corrupt file aside must be reported. The last two tests cover which folders
 * may be deleted and how a refusal is worded.
 */
#include "core/models/LibraryStore.h"

#include "platform/files/AtomicFile.h"
#include "platform/i18n/Localization.h"
#include "testing/CaptureLogSink.h"
#include "testing/FakeClock.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Members are built in the order they are declared: the paths need the folder, and the store needs
// the paths and the clock. Moving the store up would hand it members that do not exist yet.
class LibraryStoreTest : public ::testing::Test {
protected:
    // Names of moved-aside files carry a local time stamp; pin the zone.
    testing::ScopedTimeZone zone_{"UTC"};

    // An entry whose file exists in its folder.
    WallpaperItem makeEntry(const std::string& name, const std::string& entryPath = "clip.mp4") {
        WallpaperItem item;
        item.id = Uuid::random();
        item.name = name;
        item.kind = WallpaperKind::video;
        item.entryPath = entryPath;
        // A whole second, because the decoder refuses fractional dates and several tests compare
        // entire entries after a trip through the file.
        item.addedAt = sys_days(year(2025) / 2 / 1) + hours(8);
        createEntryFile(item);
        return item;
    }

    // Has no entry path, so the web address is its only content; resetting remoteURL leaves an
    // entry with nothing to show.
    WallpaperItem makeWebEntry(const std::string& name) {
        WallpaperItem item;
        item.id = Uuid::random();
        item.name = name;
        item.kind = WallpaperKind::web;
        item.remoteURL = "https://example.com/" + name;
        item.webSource = WebSource::url;
        item.addedAt = sys_days(year(2025) / 2 / 1);
        return item;
    }

    // The item must have an entry path, as it is dereferenced unchecked. Parent folders are
    // created too, so nested paths such as "site/pages/index.html" work.
    void createEntryFile(const WallpaperItem& item) const {
        const fs::path file = paths_.itemDirectory(item.id) / *item.entryPath;
        fs::create_directories(file.parent_path());
        platform::writeFileAtomically(file, std::string_view("content"));
    }

    // Goes around the store: its list in memory stays as it was, and entries reach the file
    // whether or not their content exists. Only a following load brings the two together.
    void writeLibrary(const std::vector<WallpaperItem>& items) const {
        auto bytes = LibraryStore::encode(items);
        platform::writeFileCreatingFolder(paths_.libraryFile(), bytes);
    }

    std::string libraryText() const { return folder_.read("library.json"); }

    // Something where library.json should be written makes every write fail.
    void blockLibraryFile() const {
        // The file has to go first, since a folder cannot be created where a file stands. Call
        // this once per test: a second call would fail here, because remove refuses a folder that
        // is not empty.
        fs::remove(paths_.libraryFile());
        fs::create_directories(paths_.libraryFile() / "blocker");
    }

    testing::TemporaryFolder folder_;
    AppPaths paths_{folder_.path()};
    testing::FakeClock clock_;
    LibraryStore store_{paths_, clock_};
};

TEST_F(LibraryStoreTest, NoFileLoadsEmptyAndCreatesNothing) {
    store_.load();
    EXPECT_TRUE(store_.items().empty());
    EXPECT_FALSE(fs::exists(paths_.libraryFile()));

    // An empty array is a valid library, unlike the empty file and the empty object in the
    // corrupt-file test.
    folder_.write("library.json", "[]");
    store_.load();
    EXPECT_TRUE(store_.items().empty());
}

TEST_F(LibraryStoreTest, SavedEntriesLoadBackInOrder) {
    auto video = makeEntry("video");
    auto web = makeWebEntry("page");
    auto nested = makeEntry("nested", "site/pages/index.html");
    nested.kind = WallpaperKind::web;
    nested.webSource = WebSource::folder;
    nested.staticScene = true;
    nested.hasThumbnail = true;
    store_.add(video);
    store_.add(web);
    store_.add(nested);

    // A second store knows only what is on disk, so equality here proves the file and not the
    // first store's memory.
    LibraryStore reloaded(paths_, clock_);
    reloaded.load();
    EXPECT_EQ(reloaded.items(), (std::vector<WallpaperItem>{video, web, nested}));
    // The stored form: sorted keys, escaped slashes, optionals left out.
    EXPECT_NE(libraryText().find("\"entryPath\" : \"site\\/pages\\/index.html\""), std::string::npos);
    // The video has no web source and the web page no entry path, so a writer that stored absent
    // values would leave a null here.
    EXPECT_EQ(libraryText().find("null"), std::string::npos);
}

TEST_F(LibraryStoreTest, UndecodableFileIsMovedAsideAndTheLibraryStartsEmpty) {
    // A complete entry that decodes as it stands, so each case built from it has exactly one
    // fault.
    const nlohmann::json good = {
        {"id", Uuid::random().toString()},   {"name", "N"},          {"kind", "video"}, {"entryPath", "a.mp4"},
        {"addedAt", "2025-03-01T10:20:30Z"}, {"hasThumbnail", false}};
    struct Case {
        const char* fault;
        std::string text;
    };
    // Gives the file text for the good entry with one key changed. A null value removes the key
    // instead of storing null, which is how the "no addedAt" case is made.
    auto with = [&](const char* key, const nlohmann::json& value) {
        nlohmann::json entry = good;
        if (value.is_null())
            entry.erase(key);
        else
            entry[key] = value;
        return nlohmann::json::array({entry}).dump();
    };
    const Case cases[] = {
        {"kind movie", with("kind", "movie")},
        {"no addedAt", with("addedAt", nullptr)},
        {"fractional date", with("addedAt", "2025-03-01T10:20:30.25Z")},
        {"malformed UUID", with("id", "not-a-uuid")},
        {"not JSON", "[{"},
        {"an object", "{}"},
        {"empty file", ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.fault);
        // Each case needs its own folder. The clock stands still, so in a shared one the second
        // corrupt file would get a numbered name and miss the expected one.
        testing::TemporaryFolder folder;
        AppPaths paths(folder.path());
        LibraryStore store(paths, clock_);
        // This also writes a valid library.json, which the next line overwrites with the faulty
        // text.
        store.add(makeWebEntry("before"));  // load replaces what was there
        folder.write("library.json", testCase.text);
        testing::CaptureLogSink log;

        ASSERT_NO_THROW(store.load());

        EXPECT_TRUE(store.items().empty());
        EXPECT_FALSE(fs::exists(paths.libraryFile()));
        // The suffix is the fake clock's time, 10:20:30 on 1 March 2025, in the pinned zone. It
        // cannot come from the content, as the "not JSON" and "empty file" cases hold no date. The
        // text must survive the move unchanged.
        EXPECT_EQ(folder.read("library.json.corrupt-20250301-102030"), testCase.text);
        const auto errors = log.messages(platform::LogLevel::error);
        // Has to stop the test on a mismatch, since the lines below index the first message.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("library.json is corrupt ("));
        EXPECT_TRUE(errors[0].ends_with("); moved to library.json.corrupt-20250301-102030, starting empty"));
    }
}

TEST_F(LibraryStoreTest, ASecondCorruptFileInTheSameSecondGetsANumberedName) {
    // The clock does not advance between the two passes and the first moved file stays where it
    // is, so the second finds its name taken and gets "-2".
    for (const char* expected : {"library.json.corrupt-20250301-102030", "library.json.corrupt-20250301-102030-2"}) {
        folder_.write("library.json", "broken");
        store_.load();
        EXPECT_EQ(folder_.read(expected), "broken");
    }
}

// A failed read says nothing about the content, so load throws and keeps the list. Undecodable
// content, in contrast, empties the list without throwing.
TEST_F(LibraryStoreTest, AReadErrorIsThrownAndTheListKept) {
    auto entry = makeWebEntry("kept");
    store_.add(entry);
    // The add above wrote this file, and it must make way for the folder of the same name.
    fs::remove(paths_.libraryFile());
    fs::create_directories(paths_.libraryFile());  // a folder cannot be read as a file

    EXPECT_THROW(store_.load(), platform::FileError);
    EXPECT_EQ(store_.items(), std::vector<WallpaperItem>{entry});
}

TEST_F(LibraryStoreTest, EntriesWithoutContentAreDroppedAtLoadButStayInTheFileUntilTheNextWrite) {
    auto present = makeEntry("present");
    auto gone = makeEntry("gone");
    auto web = makeWebEntry("web");
    auto neither = makeWebEntry("neither");
    neither.remoteURL.reset();
    writeLibrary({present, gone, web, neither});
    // Only the file goes; the entry's folder stays, so the check further down can show that
    // dropping an entry does not delete its folder.
    fs::remove(paths_.itemDirectory(gone.id) / "clip.mp4");
    const std::string before = libraryText();

    testing::CaptureLogSink log;
    store_.load();

    // Two of the four entries are left, in their stored order.
    EXPECT_EQ(store_.items(), (std::vector<WallpaperItem>{present, web}));
    EXPECT_EQ(log.messages(platform::LogLevel::notice),
              (std::vector<std::string>{"Dropping wallpaper \"gone\" (" + gone.id.toString() + "): its entry file " +
                                            (paths_.itemDirectory(gone.id) / "clip.mp4").string() + " is missing",
                                        "Dropping wallpaper \"neither\" (" + neither.id.toString() +
                                            "): it has neither an entry file nor a web address"}));
    EXPECT_EQ(libraryText(), before);
    EXPECT_TRUE(fs::exists(paths_.itemDirectory(gone.id)));

    // The entry is unchanged, yet a successful update writes the whole list, so the file shrinks
    // from four entries to the two in memory.
    store_.update(present);
    EXPECT_EQ(LibraryStore::decode(platform::readFile(paths_.libraryFile())), store_.items());
}

TEST_F(LibraryStoreTest, AnEntryFolderCountsAsContent) {
    auto site = makeEntry("site", "site/index.html");
    // The helper created "site/index.html", so "site" is an existing folder. Pointing the entry at
    // it shows that content need not be a regular file.
    site.entryPath = "site";
    writeLibrary({site});
    store_.load();
    EXPECT_EQ(store_.items().size(), 1u);
}

// Entry paths come from imported content: none may reach outside its entry's folder.
TEST_F(LibraryStoreTest, EntryPathsThatLeaveTheEntryFolderCountAsMissingContent) {
    const fs::path outside = folder_.write("outside/secret.txt", "secret");
    // Its clip really exists, so the "parent reference" case is refused for leaving the entry's
    // folder and not because the target is missing.
    auto neighbour = makeEntry("neighbour");

    struct Case {
        const char* fault;
        std::string entryPath;
        std::function<void(const fs::path& entryFolder)> prepare;
    };
    // A path with a parent reference is refused even if it would end up inside again, as
    // "sub/../clip.mp4" does. The NUL case passes its length, 8 + 1 + 8 = 17 characters, because a
    // plain literal would end at the NUL and leave "clip.mp4", which exists and would be accepted.
    const Case cases[] = {
        {"absolute path", outside.string(), nullptr},
        {"parent reference", "../" + neighbour.id.toString() + "/clip.mp4", nullptr},
        {"parent reference that comes back", "sub/../clip.mp4", nullptr},
        {"link to a file outside", "link.txt",
         [&](const fs::path& entry) { fs::create_symlink(outside, entry / "link.txt"); }},
        {"link to a folder outside", "linked/secret.txt",
         [&](const fs::path& entry) { fs::create_directory_symlink(outside.parent_path(), entry / "linked"); }},
        {"link to the data folder", "up/library.json",
         [&](const fs::path& entry) { fs::create_directory_symlink(paths_.root, entry / "up"); }},
        {"dangling link that could point anywhere later", "later.txt",
         [&](const fs::path& entry) { fs::create_symlink(folder_ / "outside/not-yet.txt", entry / "later.txt"); }},
        {"embedded NUL", std::string("clip.mp4\0/../../x", 17), nullptr},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.fault);
        // A new entry for each case, so links made for one case cannot affect the next.
        auto item = makeEntry("victim");
        const fs::path entryFolder = paths_.itemDirectory(item.id);
        if (testCase.prepare) testCase.prepare(entryFolder);
        // Set only after the helper has created a harmless clip.mp4; otherwise the helper itself
        // would write to the path under test.
        item.entryPath = testCase.entryPath;
        writeLibrary({item});

        testing::CaptureLogSink log;
        store_.load();

        EXPECT_TRUE(store_.items().empty());
        // The message must give the path as the reason. A plain "is missing" would mean that the
        // path had been followed and looked up.
        EXPECT_TRUE(log.contains("Dropping wallpaper \"victim\" (" + item.id.toString() + "): its entry path \"" +
                                 testCase.entryPath + "\" leads outside its folder " +
                                 paths_.itemDirectory(item.id).string()));
        // The item is handed in directly although load dropped it, so these lookups have to refuse
        // the path themselves.
        EXPECT_FALSE(store_.entryFile(item));
        EXPECT_FALSE(store_.entryURL(item));
    }
}

// A large library's entries are checked in shares, side by side; what is dropped and the
// order of what is kept are those of a check one by one.
TEST_F(LibraryStoreTest, ALargeLibraryIsCheckedInSharesAndKeepsItsOrder) {
    const fs::path outside = folder_.write("outside/secret.txt", "secret");
    std::vector<WallpaperItem> entries;
    std::vector<WallpaperItem> expected;
    std::size_t droppedCount = 0;
    // Mixes three kinds of loss, tested in this order: multiples of 7 lose their file, other
    // multiples of 11 become links to the outside, and remaining multiples of 13 lose their whole
    // folder. That makes 643 + 351 + 270 = 1264 dropped entries and 3236 kept ones.
    for (int index = 0; index < 4'500; ++index) {
        auto item = makeEntry("entry " + std::to_string(index), index % 3 ? "clip.mp4" : "site/index.html");
        if (index % 7 == 0) {
            fs::remove(paths_.itemDirectory(item.id) / *item.entryPath);
        } else if (index % 11 == 0) {
            // A link cannot be created over an existing file, so the file is removed first.
            fs::remove(paths_.itemDirectory(item.id) / *item.entryPath);
            fs::create_symlink(outside, paths_.itemDirectory(item.id) / *item.entryPath);
        } else if (index % 13 == 0) {
            fs::remove_all(paths_.itemDirectory(item.id));
        } else {
            expected.push_back(item);
        }
        // A kept entry was just appended, so it is the last expected one; otherwise this entry was
        // dropped. Index 0 is dropped while the list is still empty, hence the first test. This
        // must run before the entry is moved away below.
        if (expected.empty() || expected.back().id != item.id) ++droppedCount;
        entries.push_back(std::move(item));
    }
    writeLibrary(entries);

    testing::CaptureLogSink log;
    store_.load();
    EXPECT_EQ(store_.items(), expected);
    // One notice per dropped entry, so none is lost or reported twice when shares are checked side
    // by side.
    EXPECT_EQ(log.messages(platform::LogLevel::notice).size(), droppedCount);
}

TEST_F(LibraryStoreTest, LinksThatStayInsideTheEntryFolderAreFine) {
    auto item = makeEntry("linked", "real/clip.mp4");
    // Both the link and its target lie in the entry's own folder, so following the link never
    // leaves it.
    fs::create_directory_symlink(paths_.itemDirectory(item.id) / "real", paths_.itemDirectory(item.id) / "alias");
    item.entryPath = "alias/clip.mp4";
    writeLibrary({item});
    store_.load();
    ASSERT_EQ(store_.items().size(), 1u);

    auto url = store_.entryURL(item);
    ASSERT_TRUE(url);
    // The path comes back as stored, through "alias", and is not resolved to "real".
    EXPECT_EQ(std::get<fs::path>(*url), paths_.itemDirectory(item.id) / "alias/clip.mp4");
}

TEST_F(LibraryStoreTest, EntryURLIsTheFileOrElseTheWebAddress) {
    auto video = makeEntry("video", "a/b.mp4");
    // The result holds either a path or a text address. std::get throws on the wrong one, so this
    // checks the kind as well as the value.
    EXPECT_EQ(std::get<fs::path>(*store_.entryURL(video)), paths_.itemDirectory(video.id) / "a/b.mp4");

    // A file that has vanished still has its place.
    fs::remove_all(paths_.itemDirectory(video.id));
    EXPECT_EQ(std::get<fs::path>(*store_.entryURL(video)), paths_.itemDirectory(video.id) / "a/b.mp4");

    auto web = makeWebEntry("page");
    EXPECT_EQ(std::get<std::string>(*store_.entryURL(web)), "https://example.com/page");
    // With neither a file nor an address there is no URL at all.
    web.remoteURL.reset();
    EXPECT_FALSE(store_.entryURL(web));
}

TEST_F(LibraryStoreTest, ChangesThatCannotBeWrittenAreUndoneAndThrown) {
    auto first = makeEntry("first");
    auto second = makeEntry("second");
    store_.add(first);
    store_.add(second);
    // Taken while writing still works; each failed change below must lead back to exactly this
    // list.
    const auto saved = store_.items();
    auto renamed = first;
    renamed.name = "renamed";

    struct Case {
        const char* operation;
        std::function<void()> change;
    };
    // The cases run on one store in turn, so a change that is not undone also shows in the cases
    // after it.
    const Case cases[] = {
        {"add", [&] { store_.add(makeWebEntry("third")); }},
        {"update", [&] { store_.update(renamed); }},
        {"update of a list", [&] { store_.update(std::vector<WallpaperItem>{renamed}); }},
        {"remove", [&] { store_.remove(second.id); }},
    };
    blockLibraryFile();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.operation);
        EXPECT_THROW(testCase.change(), platform::FileError);
        EXPECT_EQ(store_.items(), saved);
    }
    // The failed removal left the entry's folder alone.
    EXPECT_TRUE(fs::exists(paths_.itemDirectory(second.id) / "clip.mp4"));
}

TEST_F(LibraryStoreTest, UpdatesReplaceTheFirstEntryWithTheSameId) {
    auto first = makeEntry("first");
    auto twin = first;
    twin.name = "twin";
    store_.add(first);
    // Adding does not refuse an identifier that is already there, which is how the list comes to
    // hold twins.
    store_.add(twin);

    auto renamed = first;
    renamed.name = "renamed";
    store_.update(renamed);
    EXPECT_EQ(store_.items()[0].name, "renamed");
    EXPECT_EQ(store_.items()[1].name, "twin");
    // Lookup stops at the first match too, so it finds the entry that was just updated and not its
    // twin.
    EXPECT_EQ(store_.item(first.id)->name, "renamed");
    EXPECT_FALSE(store_.item(Uuid::random()));
}

// Neither form adds an entry it does not find. The single form then returns without writing, while
// the list form still saves, which turns a missing file into "[]".
TEST_F(LibraryStoreTest, UpdateOfAnUnknownEntryWritesNothingButTheListFormWritesAlways) {
    auto stranger = makeWebEntry("stranger");
    store_.update(stranger);
    EXPECT_FALSE(fs::exists(paths_.libraryFile()));

    store_.update(std::vector<WallpaperItem>{stranger});
    EXPECT_EQ(libraryText(), "[]");
    EXPECT_TRUE(store_.items().empty());
}

TEST_F(LibraryStoreTest, RemoveDeletesEveryMatchAndTheFolder) {
    auto first = makeEntry("first");
    auto other = makeEntry("other");
    store_.add(first);
    store_.add(other);
    // The same entry again, so removal has two matches to delete and must not stop at the first.
    store_.add(first);
    // A link inside the folder is removed, not followed.
    const fs::path outside = folder_.write("outside/keep.txt", "keep");
    fs::create_directory_symlink(outside.parent_path(), paths_.itemDirectory(first.id) / "link");

    store_.remove(first.id);

    EXPECT_EQ(store_.items(), std::vector<WallpaperItem>{other});
    EXPECT_EQ(LibraryStore::decode(platform::readFile(paths_.libraryFile())), store_.items());
    EXPECT_FALSE(fs::exists(paths_.itemDirectory(first.id)));
    // Had the link been followed, this file would have been deleted along with the folder.
    EXPECT_TRUE(fs::exists(outside));

    // Already gone: no error, and the file is written anyway.
    fs::remove(paths_.libraryFile());
    EXPECT_NO_THROW(store_.remove(first.id));
    EXPECT_TRUE(fs::exists(paths_.libraryFile()));
}

TEST_F(LibraryStoreTest, CheckDeletableAcceptsOnlyDirectChildrenOfTheWallpapersFolder) {
    const fs::path wallpapers = paths_.wallpapersDirectory();
    // Neither this folder nor the others below it are created here, so the verdict rests on the
    // path and not on what is on disk.
    const fs::path entry = wallpapers / "0F0E0D0C-0B0A-4908-8706-050403020100";
    struct Case {
        fs::path path;
        bool accepted;
    };
    // Paths are judged by where they lead: "sub/.." comes back to the entry and is accepted, while
    // the entry followed by ".." is the Wallpapers folder itself and is refused. The name of a
    // direct child does not matter, and a relative path is refused.
    const Case cases[] = {
        {entry, true},
        {entry.string() + "/", true},
        {entry / "sub" / "..", true},
        {entry / ".", true},
        {wallpapers / "anything", true},
        {wallpapers, false},
        {wallpapers.string() + "/", false},
        {entry / "sub", false},
        {entry / "..", false},
        {wallpapers / ".." / "Staging", false},
        {paths_.root, false},
        {"/tmp", false},
        {"/", false},
        {"Wallpapers/x", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.path.string());
        if (testCase.accepted) {
            EXPECT_NO_THROW(store_.checkDeletable(testCase.path));
        } else {
            // Caught by hand because the error's fields are checked too; without an exception, the
            // added failure reports the wrongly accepted path.
            try {
                store_.checkDeletable(testCase.path);
                ADD_FAILURE() << "accepted";
            } catch (const LibraryStoreError& error) {
                EXPECT_EQ(error.kind(), LibraryStoreError::Kind::outsideLibrary);
                // The path is reported as given, with any ".." still in it.
                EXPECT_EQ(error.path(), testCase.path.string());
            }
        }
    }
}

TEST_F(LibraryStoreTest, RefusalDescribesThePathInTheUsersLanguage) {
    Localization::setLanguage(Language::chinese);
    EXPECT_STREQ(LibraryStoreError::outsideLibrary("/etc").what(), "拒绝删除壁纸库以外的路径：/etc");
    Localization::setLanguage(Language::english);
    EXPECT_STREQ(LibraryStoreError::outsideLibrary("/etc").what(),
                 "Refusing to delete a path outside the wallpaper library: /etc");
    // The language is set for the whole process, so it is handed back before other tests run. The
    // checks above do not stop the test on failure, so this line is still reached.
    Localization::setLanguage(std::nullopt);
}

}  // namespace
}  // namespace vorlith
