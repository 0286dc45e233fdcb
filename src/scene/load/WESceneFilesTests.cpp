/*
 * Checks the file lookup against real folders, links, pipes and packages made in a temporary
 * folder. A test usually fills the item and assets folders first, then opens a `WESceneFiles` on
 * them and compares what it returns or throws. The order matters, since an opened object remembers
 * its results: files added later are seen only under names not yet asked for, or by a newly opened
 * object. Where caching itself is tested, `uncachedLookups` shows whether a call went past the
 * caches.
 */
#include "scene/load/WESceneFiles.h"

#include "core/we/WEFormatError.h"
#include "scene/engine/WESceneError.h"
#include "scene/graph/WESceneTestScenes.h"
#include "testing/ErrorMessage.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::scene::textOf;
using testing::scene::writeBytes;

// An item folder and an assets folder side by side in one temporary folder.
struct FilesFixture {
    // Must stay the first member: `project` and `assets` are built from it, and members are
    // initialised in the order they are declared.
    TemporaryFolder root;
    fs::path project = root / "item";
    fs::path assets = root / "assets";

    FilesFixture() {
        fs::create_directories(project);
        fs::create_directories(assets);
    }
    // `name` may lead through folders that don't exist yet, as "Materials/Sky.JSON" does, so this
    // relies on `writeBytes` to make them.
    void put(const fs::path& folder, const std::string& name, const std::string& text) const {
        writeBytes(folder / name, text);
    }
    // Each call gives a new object with empty caches, so a test can open again to see files added
    // since.
    std::shared_ptr<WESceneFiles> open() const { return std::make_shared<WESceneFiles>(project, assets); }
};

TEST(WESceneFilesNameCheck, RefusesNamesThatCouldLeaveTheirFolder) {
    struct Case {
        std::string name;
        bool safe;
    };
    // The name with a NUL needs its length of 3 spelled out, as a plain literal would end after
    // "a". "a/.." is refused although it leads only to the folder itself: any ".." part is enough.
    const Case cases[] = {
        {"scene.json", true},   {"./a//b.json", true}, {"a\\..\\b", true},  // backslashes are no separators here
        {"a/./b", true},        {"", false},           {"/etc/passwd", false}, {"..", false},
        {"a/../b.json", false}, {"a/..", false},       {"..//x", false},       {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(WESceneFiles::isSafeRelativePath(c.name), c.safe) << c.name;
}

TEST(WESceneFilesNameCheck, CleanDropsEmptyAndDotParts) {
    EXPECT_EQ(WESceneFiles::clean("./materials//a.json"), "materials/a.json");
    EXPECT_EQ(WESceneFiles::clean("a/./b/"), "a/b");
    // `clean` doesn't resolve "..", so the name check can still refuse such a name after cleaning.
    EXPECT_EQ(WESceneFiles::clean("a/../b"), "a/../b");
    EXPECT_EQ(WESceneFiles::clean("."), "");
}

TEST(WESceneFilesOpening, UsesTheProjectsSceneFileAndItsPackage) {
    FilesFixture f;
    f.put(f.project, "project.json", R"({"file":"scenes/main.json"})");
    // The package's name comes from the scene file's, "scenes/main.json" to "scenes/main.pkg", but
    // the entry inside keeps its full path. No loose scene file exists, so the object read below
    // can only come from the package.
    writeBytes(f.project / "scenes/main.pkg", testing::scene::package({{"scenes/main.json", R"({"a":1})"}}));
    const auto files = f.open();
    EXPECT_EQ(files->sceneFile(), "scenes/main.json");
    EXPECT_TRUE(files->hasPackage());
    ASSERT_TRUE(files->json(files->sceneFile()));
    EXPECT_EQ((*files->json("scenes/main.json"))["a"], 1);
}

TEST(WESceneFilesOpening, WithoutAProjectDescriptionOpensSceneJsonAndScenePkg) {
    FilesFixture f;
    writeBytes(f.project / "scene.pkg", testing::scene::package({{"scene.json", "{}"}}));
    const auto files = f.open();
    EXPECT_EQ(files->sceneFile(), "scene.json");
    EXPECT_TRUE(files->hasPackage());
}

TEST(WESceneFilesOpening, RefusesSceneFileNamesThatLeaveTheItem) {
    struct Case {
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {"../scene.json", R"(unusable scene file "../scene.json")"},
        {"/scene.json", R"(unusable scene file "/scene.json")"},
        {"a/../../x.json", R"(unusable scene file "a/../../x.json")"},
        {"nul\\u0000.json", R"(unusable scene file "nul\0.json")"},
        {"q\\\"uote/../x", R"(unusable scene file "q\"uote/../x")"},
    };
    for (const Case& c : cases) {
        FilesFixture f;
        f.put(f.project, "project.json", R"({"file":")" + c.file + R"("})");
        EXPECT_EQ(testing::messageOf<WESceneError>([&] { f.open(); }), c.message) << c.file;
    }
}

TEST(WESceneFilesOpening, APackageThatIsNoPackageFailsTheOpening) {
    FilesFixture f;
    f.put(f.project, "scene.pkg", "not a package at all");
    // A package that exists but can't be read must throw, not count as absent. The comparison
    // accepts whatever message the package reader gives.
    EXPECT_NE(testing::messageOf<WEFormatError>([&] { f.open(); }), "(no error)");
}

TEST(WESceneFilesOpening, APackageLinkLeadingOutOfTheItemCountsAsNone) {
    FilesFixture f;
    // The package itself is well formed, so its place outside the item folder is the only reason
    // for it to be passed over.
    writeBytes(f.root / "elsewhere.pkg", testing::scene::package({{"scene.json", "{}"}}));
    fs::create_symlink(f.root / "elsewhere.pkg", f.project / "scene.pkg");
    EXPECT_FALSE(f.open()->hasPackage());
}

TEST(WESceneFilesLookup, ProjectThenPackageThenAssets) {
    FilesFixture f;
    // Each name tests one step of the order: "both.txt" is loose and packaged, "pkg.txt" packaged
    // and among the assets, and "asset.txt" among the assets alone.
    writeBytes(f.project / "scene.pkg", testing::scene::package({{"both.txt", "packaged"}, {"pkg.txt", "packaged"}}));
    f.put(f.project, "both.txt", "loose");
    f.put(f.assets, "pkg.txt", "asset");
    f.put(f.assets, "asset.txt", "asset");
    const auto files = f.open();
    EXPECT_EQ(files->text("both.txt"), "loose");
    EXPECT_EQ(files->text("pkg.txt"), "packaged");
    EXPECT_EQ(files->text("asset.txt"), "asset");
    EXPECT_EQ(files->text("none.txt"), std::nullopt);
}

TEST(WESceneFilesLookup, FindsLooseFilesInAnyLetterCase) {
    FilesFixture f;
    f.put(f.project, "Materials/Sky.JSON", R"({"sky":true})");
    f.put(f.assets, "shaders/Common.h", "common");
    const auto files = f.open();
    // Both the folder and the file differ in case here, so each part of the name has to be matched
    // on its own.
    ASSERT_TRUE(files->json("materials/sky.json"));
    EXPECT_EQ(files->text("SHADERS/common.H"), "common");
}

TEST(WESceneFilesLookup, TheExactNameWinsOverOtherCases) {
    FilesFixture f;
    f.put(f.project, "a.txt", "lower");
    f.put(f.project, "A.txt", "upper");
    EXPECT_EQ(WESceneFiles::looseFile("A.txt", f.project) == nullptr, false);
    // The static function is used because it has no cache. Through one object both spellings would
    // share a key, and the second would return the first one's bytes. The temporary folder must be
    // on a file system that tells the two names apart.
    EXPECT_EQ(textOf(*WESceneFiles::looseFile("A.txt", f.project)), "upper");
    EXPECT_EQ(textOf(*WESceneFiles::looseFile("a.txt", f.project)), "lower");
}

TEST(WESceneFilesLookup, RemembersMissesAndSharesKeysAcrossLetterCase) {
    FilesFixture f;
    f.put(f.project, "materials/a.json", R"({"v":1})");
    const auto files = f.open();
    EXPECT_EQ(files->data("late.txt"), nullptr);
    f.put(f.project, "late.txt", "now here");
    EXPECT_EQ(files->data("late.txt"), nullptr);
    // Counted after the "late.txt" miss. The four calls below add just one lookup: the first
    // `json` reads the file, the second finds the parsed object, and both `data` calls find the
    // bytes already kept.
    const auto lookups = files->uncachedLookups();
    EXPECT_EQ(files->json("materials/a.json"), files->json("Materials/A.json"));
    EXPECT_EQ(files->data("./materials//a.json"), files->data("materials/a.json"));
    EXPECT_EQ(files->uncachedLookups(), lookups + 1);
}

TEST(WESceneFilesLookup, RefusedNamesAreAbsentAndNotRemembered) {
    FilesFixture f;
    f.put(f.project, "b.json", "{}");
    f.put(f.root.path(), "outside.json", "{}");
    const auto files = f.open();
    EXPECT_EQ(files->data("a/../b.json"), nullptr);
    EXPECT_EQ(files->data("../outside.json"), nullptr);
    EXPECT_EQ(files->data("/etc/hostname"), nullptr);
    EXPECT_EQ(files->json("../outside.json"), nullptr);
    // Zero shows that the name check comes before any lookup, so refused names take no room in the
    // caches.
    EXPECT_EQ(files->uncachedLookups(), 0u);
}

TEST(WESceneFilesLookup, ScopeIsTheSecondChoiceAndAnUnsafeScopeIsIgnored) {
    FilesFixture f;
    f.put(f.project, "effects/x/shader.json", R"({"from":"scope"})");
    const auto files = f.open();
    EXPECT_EQ((*files->json("shader.json", "effects/x"))["from"], "scope");
    f.put(f.project, "shader.json", R"({"from":"bare"})");
    // A new object is needed: the first one has already remembered that there is no bare
    // "shader.json" and would go on answering from the scope.
    const auto fresh = f.open();
    EXPECT_EQ((*fresh->json("shader.json", "effects/x"))["from"], "bare");
    EXPECT_EQ(fresh->json("shader.json", "/etc"), fresh->json("shader.json", "/etc"));
    EXPECT_EQ((*fresh->json("shader.json", "/etc"))["from"], "bare");
    f.put(f.project, "only/in/scope.json", "{}");
    // With the unsafe scope ignored only the bare "scope.json" is tried, and the item's top folder
    // has none.
    EXPECT_EQ(fresh->json("scope.json", "../only/in"), nullptr);
}

TEST(WESceneFilesLinks, LinksOutOfTheFolderReadAsMissing) {
    FilesFixture f;
    f.put(f.root.path(), "secret.txt", "secret");
    f.put(f.project, "inside/real.txt", "real");
    fs::create_symlink(f.root / "secret.txt", f.project / "out.txt");
    fs::create_symlink("../secret.txt", f.project / "relative-out.txt");
    fs::create_symlink(f.root.path(), f.project / "up");
    fs::create_symlink("inside/real.txt", f.project / "in.txt");
    fs::create_symlink(f.project / "inside/real.txt", f.project / "absolute-in.txt");
    fs::create_symlink(f.project / "inside", f.project / "folder-link");
    const auto files = f.open();
    EXPECT_EQ(files->data("out.txt"), nullptr);
    EXPECT_EQ(files->data("relative-out.txt"), nullptr);
    EXPECT_EQ(files->data("up/secret.txt"), nullptr);
    // Takes the path that matches letter case part by part. It does find the file through the "up"
    // link, and the check of the real location then refuses it.
    EXPECT_EQ(files->data("UP/Secret.txt"), nullptr);
    EXPECT_EQ(files->text("in.txt"), "real");
    EXPECT_EQ(files->text("absolute-in.txt"), "real");
    // The same part-by-part matching through a link that stays inside the item, which is allowed.
    EXPECT_EQ(files->text("folder-link/REAL.txt"), "real");
}

TEST(WESceneFilesLooseFiles, FoldersHugeFilesAndTheFolderItselfReadAsMissing) {
    FilesFixture f;
    fs::create_directories(f.project / "dir");
    {
        const int fd = ::open((f.project / "huge.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Sets a size of 4294967297 bytes, one over the ceiling, without writing any data.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(WESceneFiles::maxLooseFileBytes + 1)), 0);
        ::close(fd);
    }
    // Opening a pipe to read normally waits for a writer. The path descriptor doesn't, and the
    // test for a regular file refuses the pipe before it is opened for reading.
    ASSERT_EQ(::mkfifo((f.project / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(WESceneFiles::looseFile("dir", f.project), nullptr);
    EXPECT_EQ(WESceneFiles::looseFile("huge.bin", f.project), nullptr);
    EXPECT_EQ(WESceneFiles::looseFile("pipe", f.project), nullptr);
    // "." passes the name check but cleans to an empty name, which `entryBelow` refuses.
    EXPECT_EQ(WESceneFiles::looseFile(".", f.project), nullptr);
    EXPECT_EQ(WESceneFiles::looseFile("dir/..", f.project), nullptr);
    EXPECT_EQ(WESceneFiles::looseFile("x", f.root / "no-such-folder"), nullptr);
}

TEST(WESceneFilesJSON, SizeLimitByteOrderMarkJSON5AndNonObjects) {
    FilesFixture f;
    f.put(f.project, "bom.json", "\xEF\xBB\xBF{\"a\":1}");
    f.put(f.project, "five.json", "{// comment\n a: 1, 'b': [1,2,],}");
    f.put(f.project, "array.json", "[1,2]");
    f.put(f.project, "broken.json", "{\"a\":");
    f.put(f.project, "empty.json", "");
    f.put(f.project, "deep.json", std::string(20000, '[') + std::string(20000, ']'));
    // Valid JSON with an object at the top, so the error expected here has to come from the parser
    // refusing the nesting, not from the check for an object.
    f.put(f.project, "deepobject.json", "{\"a\":" + std::string(20000, '[') + std::string(20000, ']') + "}");
    const auto files = f.open();
    EXPECT_EQ((*files->json("bom.json"))["a"], 1);
    EXPECT_EQ((*files->json("five.json"))["b"].size(), 2u);
    for (const char* name : {"array.json", "broken.json", "empty.json", "deep.json", "deepobject.json"}) {
        EXPECT_EQ(testing::messageOf<WESceneError>([&] { files->json(name); }),
                  std::string(name) + " isn't a JSON object");
    }
    // Another spelling of the same name repeats the remembered failure as it was.
    EXPECT_EQ(testing::messageOf<WESceneError>([&] { files->json("./ARRAY.json"); }), "array.json isn't a JSON object");
    EXPECT_EQ(files->json("missing.json"), nullptr);
}

TEST(WESceneFilesJSON, ExactlyTheLimitParsesOneByteMoreFailsAndIsRemembered) {
    FilesFixture f;
    const auto sized = [&](const std::string& name, std::uint64_t size) {
        std::string text = "{\"a\":\"";
        // The opening `{"a":"` is 6 characters and the closing `"}` is 2, so the filler is `size`
        // less 8: 67108856 characters for a file of exactly 67108864.
        text.append(size - text.size() - 2, 'x');
        text += "\"}";
        f.put(f.project, name, text);
    };
    sized("limit.json", WESceneFiles::maxJSONBytes);
    sized("over.json", WESceneFiles::maxJSONBytes + 1);
    const auto files = f.open();
    EXPECT_TRUE(files->json("limit.json"));
    EXPECT_EQ(testing::messageOf<WESceneError>([&] { files->json("over.json"); }), "over.json is over 67108864 bytes");
    // With the file gone, the second error can only come from the remembered outcome.
    fs::remove(f.project / "over.json");
    const auto lookups = files->uncachedLookups();
    EXPECT_EQ(testing::messageOf<WESceneError>([&] { files->json("over.json"); }), "over.json is over 67108864 bytes");
    EXPECT_EQ(files->uncachedLookups(), lookups);
}

TEST(WESceneFilesJSON, AHugeClaimedSizeIsRefusedWithoutReadingTheFile) {
    FilesFixture f;
    const int fd = ::open((f.project / "huge.json").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // 3 GiB lies between the JSON limit and the loose file ceiling, so the file is reported as
    // over the limit and not as missing. The cast comes first because shifting a plain int this
    // far would overflow.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(3) << 30), 0);  // 3 GiB, sparse
    ::close(fd);
    // 70000000 bytes is above the limit of 67108864, so the packaged file must fail with the same
    // message as a loose one.
    writeBytes(f.project / "scene.pkg", testing::scene::packageClaiming("packaged.json", 70000000, 70000000));
    const auto files = f.open();
    EXPECT_EQ(testing::messageOf<WESceneError>([&] { files->json("huge.json"); }), "huge.json is over 67108864 bytes");
    EXPECT_EQ(testing::messageOf<WESceneError>([&] { files->json("packaged.json"); }),
              "packaged.json is over 67108864 bytes");
    EXPECT_EQ(WESceneFiles::looseFile("huge.json", f.project, 1024), nullptr);
}

TEST(WESceneFilesText, RepairsInvalidUTF8AndKeepsTheByteOrderMark) {
    FilesFixture f;
    // The literal is split because a hex escape takes every hex digit that follows, and "a" and
    // "b" are hex digits. The lone FF byte comes back as EF BF BD, while the byte-order mark,
    // which `json` skips, stays in the text.
    f.put(f.project, "a.js",
          "\xEF\xBB\xBF"
          "a\xFF"
          "b");
    EXPECT_EQ(f.open()->text("a.js"),
              "\xEF\xBB\xBF"
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace
}  // namespace vorlith
