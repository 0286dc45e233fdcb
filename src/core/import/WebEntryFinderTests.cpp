/*
 * Checks the choice of a web folder's page and, built on similar trees, how FolderInspection sorts
 * a dropped folder into project, workshop, site or nothing. Each test lays out real files in a
 * temporary folder with `buildTree`, runs one question against it and compares the paths, the
 * order or the exact message. Messages and possibly names depend on the language, so the
 * FolderInspection tests set it before anything else. Links are made separately, since `buildTree`
 * writes plain files and folders.
 */
#include "core/import/WebEntryFinder.h"

#include "core/import/FolderInspection.h"
#include "core/import/ImportService.h"
#include "platform/i18n/Localization.h"
#include "testing/ErrorMessage.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlith {
namespace {

namespace fs = std::filesystem;

// Builds a folder tree from "path" or "path=content" lines; a path ending in "/" is a folder.
void buildTree(const fs::path& root, const std::vector<std::string>& lines) {
    // Existing folders are left alone, so a second call on the same root adds to the tree. An
    // empty list gives an empty folder.
    fs::create_directories(root);
    for (const auto& line : lines) {
        // The first "=" divides, so content may hold further ones. Without any, `equals` is npos,
        // the whole line is the path and the file stays empty, which is enough where names alone
        // decide.
        const auto equals = line.find('=');
        const auto path = line.substr(0, equals);
        if (path.ends_with("/")) {
            fs::create_directories(root / path);
            continue;
        }
        fs::create_directories((root / path).parent_path());
        // The stream is a temporary and closes at the end of the statement, so the content is on
        // disk before the test reads it.
        std::ofstream(root / path) << (equals == std::string::npos ? "" : line.substr(equals + 1));
    }
}

TEST(WebEntryFinderTest, FindsTheEntryByTheRulesInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> tree;
        const char* expected;  // relative to the folder; empty for none
    };
    const std::vector<Case> cases = {
        {"index.html before index.htm, any case", {"Index.HTML", "index.htm"}, "Index.HTML"},
        {"project file names the page",
         {"project.json={\"file\":\"./www/main.html\"}", "www/main.html", "index.html"},
         "www/main.html"},
        {"project file that climbs is ignored",
         {"project.json={\"file\":\"../main.html\"}", "index.html"},
         "index.html"},
        {"project file naming a folder is ignored",
         {"project.json={\"file\":\"www.html\"}", "www.html/", "index.html"},
         "index.html"},
        {"hidden names are skipped", {"__MACOSX/index.html", ".git/", "site/index.htm"}, "site/index.htm"},
        {"two pages and no index", {"a.html", "b.htm", "sub/index.html"}, "sub/index.html"},
        {"a file beside the wrapper stops the descent", {"readme.txt", "sub/index.htm"}, ""},
        {"four levels down is found", {"x.txt", "1/2/3/4/index.html"}, "1/2/3/4/index.html"},
        {"five levels down is not", {"x.txt", "1/2/3/4/5/index.html"}, ""},
        {"a lone chain of wrappers is descended", {"a/b/c/d/e/f/page.html"}, "a/b/c/d/e/f/page.html"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testing::TemporaryFolder folder;
        buildTree(folder.path(), testCase.tree);
        const auto entry = WebEntryFinder::findEntry(folder.path());
        // No entry becomes an empty string, matching the rows that expect none. The generic form
        // has forward slashes on every platform.
        EXPECT_EQ(entry ? entry->lexically_relative(folder.path()).generic_string() : std::string(), testCase.expected);
    }
}

TEST(WebEntryFinderTest, ALinkBackUpTheWrapperChainEnds) {
    testing::TemporaryFolder folder;
    fs::create_directories(folder / "a");
    // A link's target is read from the folder the link lies in, so ".." is the temporary folder,
    // whose one entry is "a". The walk goes from "a" to the temporary folder and back to "a",
    // where the set of visited folders ends it.
    fs::create_directory_symlink("..", folder / "a/loop");
    EXPECT_FALSE(WebEntryFinder::findEntry(folder / "a"));
}

TEST(FolderInspectionTest, TellsProjectsWorkshopsSitesAndNothingApart) {
    Localization::setLanguage(Language::chinese);
    testing::TemporaryFolder folder;
    // The title has blanks around it to show that the project's name is trimmed: "  Sea  " comes
    // back as "Sea", not as the folder name "dropped".
    buildTree(folder / "project",
              {"project.json={\"type\":\"video\",\"file\":\"clip.mp4\",\"title\":\"  Sea  \"}", "clip.mp4"});
    buildTree(folder / "wrapped", {"inner/project.json={\"type\":\"web\"}", "inner/index.html"});
    // The names tell number order from byte order, which would give 1, 10, 2. A scene is among the
    // types because listing a project does not depend on whether its type can be imported.
    buildTree(folder / "workshop", {"10/project.json={\"type\":\"video\"}", "2/project.json={\"type\":\"scene\"}",
                                    "1/project.json={\"type\":\"web\"}"});
    // A page at the top outranks a project further down: this folder is a site and not a workshop
    // with one project.
    buildTree(folder / "site", {"index.html", "2/project.json={\"type\":\"video\"}"});
    buildTree(folder / "nothing", {"notes.txt"});

    const auto project = FolderInspection::inspectFolder(folder / "project");
    // ASSERT and not EXPECT, because std::get throws when the variant holds another alternative;
    // the test has to stop here.
    ASSERT_TRUE(std::holds_alternative<FolderInspection::Project>(project));
    const auto& found = std::get<FolderInspection::Project>(project);
    EXPECT_EQ(FolderInspection::projectName(found.project, folder / "dropped"), "Sea");
    const auto target = FolderInspection::importTarget(found.project, found.folder);
    EXPECT_EQ(target.kind, ImportKind::video);
    EXPECT_EQ(target.source.filename(), "clip.mp4");

    const auto wrapped = FolderInspection::inspectFolder(folder / "wrapped");
    ASSERT_TRUE(std::holds_alternative<FolderInspection::Project>(wrapped));
    // The folder reported is the one that holds the project file, not the wrapper the user
    // dropped. Files named in the project are looked up from there.
    EXPECT_EQ(std::get<FolderInspection::Project>(wrapped).folder.filename(), "inner");

    const auto workshop = FolderInspection::inspectFolder(folder / "workshop");
    ASSERT_TRUE(std::holds_alternative<FolderInspection::Workshop>(workshop));
    std::vector<std::string> order;
    for (const auto& each : std::get<FolderInspection::Workshop>(workshop).projects) {
        order.push_back(each.original.filename().string());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "10"}));

    EXPECT_TRUE(std::holds_alternative<FolderInspection::Site>(FolderInspection::inspectFolder(folder / "site")));
    EXPECT_TRUE(std::holds_alternative<FolderInspection::Nothing>(FolderInspection::inspectFolder(folder / "nothing")));
}

// A folder of projects beside other things: the projects are its import, and everything
// else it shows is listed as left out, with what to do instead; hidden names and "__MACOSX"
// are not things the person put there.
TEST(FolderInspectionTest, AWorkshopFolderListsWhatItLeavesOutAndWhy) {
    Localization::setLanguage(Language::english);
    testing::TemporaryFolder folder;
    // One entry for each outcome: three direct projects, single files that could be imported, a
    // text file that could not, a site, a folder with its project one level too deep, and two
    // names that must not be mentioned at all.
    buildTree(folder / "import1", {"p1/project.json={\"type\":\"scene\"}", "p2/project.json={\"type\":\"web\"}",
                                   "p2/index.html", "clip.mp4", "b.png", "a.gif", "notes.txt", "site/index.html",
                                   "more/p3/project.json={\"type\":\"video\"}", ".hidden", "__MACOSX/",
                                   "odd/project.json={\"type\":\"application\"}"});
    const auto content = FolderInspection::inspectFolder(folder / "import1");
    ASSERT_TRUE(std::holds_alternative<FolderInspection::Workshop>(content));
    const auto& workshop = std::get<FolderInspection::Workshop>(content);
    std::vector<std::string> projects;
    for (const auto& each : workshop.projects) projects.push_back(each.original.filename().string());
    // The application project is one of them: its refusal is the batch's to say.
    EXPECT_EQ(projects, (std::vector<std::string>{"odd", "p1", "p2"}));
    const std::string file = "not a Wallpaper Engine project; to import it, choose this file on its own";
    const std::string folderOnItsOwn = "not a Wallpaper Engine project; to import it, choose this folder on its own";
    // Compared as a whole, so order, wording and the absence of ".hidden" and "__MACOSX" are all
    // checked. "more" is listed although a project lies inside it, since projects count directly
    // below the chosen folder.
    EXPECT_EQ(workshop.leftOut, (std::vector<WEImportSummary::Skipped>{
                                    {"a.gif", file},
                                    {"b.png", file},
                                    {"clip.mp4", file},
                                    {"more", folderOnItsOwn},
                                    {"notes.txt", "neither a Wallpaper Engine project nor a file that can be imported"},
                                    {"site", folderOnItsOwn},
                                }));
    // A folder holding projects only leaves nothing out.
    buildTree(folder / "only", {"1/project.json={\"type\":\"web\"}", "1/index.html"});
    // Adds a second project beside the first, so the folder holds two projects and nothing else.
    buildTree(folder / "only", {"2/project.json={\"type\":\"video\"}"});
    const auto only = FolderInspection::inspectFolder(folder / "only");
    ASSERT_TRUE(std::holds_alternative<FolderInspection::Workshop>(only));
    EXPECT_TRUE(std::get<FolderInspection::Workshop>(only).leftOut.empty());
}

// Workshop folders are listed as a file manager lists them, not by their bytes.
TEST(FolderInspectionTest, ListsWorkshopProjectsInTheFileManagersOrder) {
    Localization::setLanguage(Language::english);
    testing::TemporaryFolder folder;
    // Sorted by bytes these would be "Track 10", "Zebra", "apple", "track 9", "Éclair": capitals
    // first, accented letters last and 10 before 9. The expected order ignores case, puts "É"
    // among the letters near "E" and compares 9 and 10 as numbers.
    buildTree(folder / "workshop",
              {"Zebra/project.json={\"type\":\"video\"}", "Éclair/project.json={\"type\":\"video\"}",
               "apple/project.json={\"type\":\"video\"}", "Track 10/project.json={\"type\":\"video\"}",
               "track 9/project.json={\"type\":\"video\"}"});
    std::vector<std::string> order;
    for (const auto& each : FolderInspection::workshopProjects(folder / "workshop")) {
        order.push_back(each.original.filename().string());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"apple", "Éclair", "track 9", "Track 10", "Zebra"}));
    // The language is set through a static call and outlasts this test, so it is put back to
    // Chinese for whatever runs next.
    Localization::setLanguage(Language::chinese);
}

TEST(FolderInspectionTest, RefusesProjectsWithoutAUsableTarget) {
    Localization::setLanguage(Language::chinese);
    testing::TemporaryFolder folder;
    buildTree(folder / "app", {"project.json={\"type\":\"application\"}"});
    buildTree(folder / "missing", {"project.json={\"type\":\"video\",\"file\":\"gone.mp4\"}"});
    // The file exists here, so the refusal rests on its type alone. In "missing" the type is fine
    // and the file is absent.
    buildTree(folder / "gif", {"project.json={\"type\":\"video\",\"file\":\"a.gif\"}", "a.gif"});
    buildTree(folder / "outside", {"x.mp4"});
    buildTree(folder / "linked", {"project.json={\"type\":\"video\",\"file\":\"clip.mp4\"}"});
    // The link works and leads to an existing video, but in another folder. It gets the same
    // message as a missing file, so a project cannot bring in files from outside its folder.
    fs::create_symlink(folder / "outside/x.mp4", folder / "linked/clip.mp4");
    const auto refusal = [&](const char* name) {
        // The result is dereferenced unchecked, so each name passed in needs a folder with a
        // readable "project.json". "outside" has none and serves as the link's target.
        const auto project = WEProject::load(folder / name);
        return testing::messageOf<ImportError>([&] { FolderInspection::importTarget(*project, folder / name); });
    };
    EXPECT_EQ(refusal("app"), "暂不支持这种 Wallpaper Engine 壁纸（application）");
    EXPECT_EQ(refusal("missing"), "没有找到项目中的视频文件");
    EXPECT_EQ(refusal("gif"), "不支持的文件类型：.gif");
    EXPECT_EQ(refusal("linked"), "没有找到项目中的视频文件");
}

TEST(FolderInspectionTest, WebEntryPathStaysInsideTheSite) {
    Localization::setLanguage(Language::chinese);
    testing::TemporaryFolder folder;
    buildTree(folder / "site", {"www/index.htm"});
    // The path starts with the site folder's own name, so it is relative to the parent. "www" is a
    // lone wrapper, which is how its "index.htm" is reached.
    EXPECT_EQ(FolderInspection::webEntryPath(folder / "site"), "site/www/index.htm");
    buildTree(folder / "elsewhere", {"index.html"});
    buildTree(folder / "linked", {});
    // `findEntry` would accept this page, since it follows links and sees a file. The refusal
    // comes from `webEntryPath`, which also requires the real file to lie inside the site.
    fs::create_symlink(folder / "elsewhere/index.html", folder / "linked/index.html");
    EXPECT_EQ(testing::messageOf<ImportError>([&] { FolderInspection::webEntryPath(folder / "linked"); }),
              "没有找到网页入口文件（index.html）");
}

}  // namespace
}  // namespace vorlith
