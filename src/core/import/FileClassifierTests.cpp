/*
 * Checks the sorting of paths into import kinds against real files and folders, and the texts
 * shown when an import is refused. The first test creates each case in a temporary folder, since
 * the classifier asks the file system whether a path exists and is a folder. The second only
 * builds texts from made-up paths and projects, so nothing has to exist on disk for it.
 */
#include "core/import/FileClassifier.h"

#include "core/import/ImportService.h"
#include "platform/i18n/Localization.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

TEST(FileClassifierTest, ClassifiesByNameAndFolder) {
    testing::TemporaryFolder folder;
    struct Case {
        const char* name;
        bool isFolder;
        ImportKind expected;
    };
    // The pairs show which rule wins: "scene.pkg" stays a package though it is a folder, while
    // "movie.mp4" as a folder is a site. ".mp4" is a hidden name without an extension.
    const std::vector<Case> cases = {
        {"Clip.MP4", false, ImportKind::video},
        {"Clip.MKV", false, ImportKind::videoNeedsTranscode},
        {"Page.HTM", false, ImportKind::webFile},
        {"anim.APNG", false, ImportKind::gif},
        {"still.webp", false, ImportKind::image},
        {"a.gif", false, ImportKind::gif},
        {"site.zip", false, ImportKind::zip},
        {"scene.pkg", true, ImportKind::scenePackage},
        {"movie.mp4", true, ImportKind::webFolder},
        {"site.zip.d", true, ImportKind::webFolder},
        {"archive.tar.gz", false, ImportKind::unsupported},
        {"README", false, ImportKind::unsupported},
        {".mp4", false, ImportKind::unsupported},
    };
    for (const auto& testCase : cases) {
        const auto path = folder / testCase.name;
        if (testCase.isFolder) {
            std::filesystem::create_directories(path);
        } else {
            folder.write(testCase.name, "x");
        }
        EXPECT_EQ(FileClassifier::classify(path), testCase.expected) << testCase.name;
    }
    EXPECT_EQ(FileClassifier::classify(folder / "missing.mp4"), ImportKind::unsupported);
    // A trailing slash does not hide the folder's name.
    EXPECT_EQ(FileClassifier::classify((folder / "scene.pkg").string() + "/"), ImportKind::scenePackage);
}

TEST(FileClassifierTest, RefusalTextsNameTheExtensionOrTheFile) {
    // The expected texts are the Chinese ones, so the language is set before the first message is
    // built.
    Localization::setLanguage(Language::chinese);
    EXPECT_EQ(ImportService::unsupportedMessage("/a/notes.TXT"), "不支持的文件类型：.TXT");
    EXPECT_EQ(ImportService::unsupportedMessage("/a/README"), "不支持的文件类型：README");
    EXPECT_EQ(ImportService::unsupportedMessage("/a/folder/"), "不支持的文件类型：folder");

    WEProject project;
    project.kind = WEProject::Kind::application;
    project.typeName = "application";
    EXPECT_EQ(ImportService::unsupportedReason(project), "暂不支持这种 Wallpaper Engine 壁纸（application）");
    // Without a type name the text falls back to a placeholder for an unknown type.
    project.typeName.reset();
    project.kind = WEProject::Kind::unknown;
    EXPECT_EQ(ImportService::unsupportedReason(project), "暂不支持这种 Wallpaper Engine 壁纸（未知类型）");
    project.kind = WEProject::Kind::scene;
    EXPECT_EQ(ImportService::unsupportedReason(project), std::nullopt);
}

}  // namespace
}  // namespace vorlith
