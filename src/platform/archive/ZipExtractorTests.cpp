#include "platform/archive/ZipExtractor.h"

#include "platform/archive/ArchiveError.h"
#include "platform/archive/ArchiveTestSupport.h"
#include "platform/i18n/Localization.h"
#include "platform/process/CancellationError.h"
#include "testing/ErrorMessage.h"
#include "testing/FolderTree.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <fstream>

namespace vorlith::platform {
namespace {

using testing::TestArchiveWriter;
namespace fs = std::filesystem;

unsigned permissionsOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class ZipExtractorTest : public ::testing::Test {
protected:
    ZipExtractorTest() {
        Localization::setLanguage(Language::chinese);
        fs::create_directories(site);
        fs::create_directories(outside);
    }

    vorlith::testing::TemporaryFolder folder;
    // Deep enough below the folder that "../../" names would land in `outside`.
    fs::path site = folder / "root/Staging/JOB/site";
    fs::path outside = folder / "outside";
    fs::path archive = folder / "a.zip";
};

TEST_F(ZipExtractorTest, ExtractsFilesFoldersAndInnerLinksWithOwnerWritablePermissions) {
    {
        TestArchiveWriter writer(archive);
        writer.directory("www/", 0555)
            .file("www/index.html", "<p>hi</p>", 0444)
            .file("./www/./img/a.png", "png")
            .symlink("www/home.html", "index.html");
        writer.close();
    }
    ZipExtractor::extract(archive, site);

    EXPECT_THAT(vorlith::testing::folderTree(site),
                ::testing::ElementsAre("www", "www/home.html", "www/img", "www/img/a.png", "www/index.html"));
    std::ifstream page(site / "www/home.html");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(page), {}), "<p>hi</p>");
    EXPECT_EQ(permissionsOf(site / "www") & 0700, 0700u);
    EXPECT_EQ(permissionsOf(site / "www/index.html") & 0600, 0600u);
}

// Every hostile archive is refused by its headers, before anything is written.
TEST_F(ZipExtractorTest, RefusesHostileArchivesBeforeWritingAnything) {
    using Format = TestArchiveWriter::Format;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> build;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"zip slip",
         [](const fs::path& path) {
             TestArchiveWriter writer(path);
             writer.file("index.html", "ok").file("../../../../outside/evil.sh", "x");
             writer.close();
         },
         "压缩包中有不安全的路径：../../../../outside/evil.sh"},
        {"dot dot inside a name",
         [](const fs::path& path) {
             TestArchiveWriter writer(path);
             writer.file("a/../../b", "x");
             writer.close();
         },
         "压缩包中有不安全的路径：a/../../b"},
        {"absolute name",
         [this](const fs::path& path) {
             TestArchiveWriter writer(path);
             writer.file((outside / "abs.txt").string(), "x");
             writer.close();
         },
         "压缩包中有不安全的路径：/"},
        {"symlink out, then a file through it",
         [this](const fs::path& path) {
             TestArchiveWriter writer(path);
             writer.symlink("link", outside.string()).file("link/evil.sh", "x");
             writer.close();
         },
         "压缩包中的链接指向文件夹之外：link"},
        {"relative symlink that climbs",
         [](const fs::path& path) {
             TestArchiveWriter writer(path);
             writer.directory("sub/").symlink("sub/up", "../../../../outside").file("sub/up/evil.sh", "x");
             writer.close();
         },
         "压缩包中的链接指向文件夹之外：sub/up"},
        {"hard link out",
         [](const fs::path& path) {
             TestArchiveWriter writer(path, Format::tar);
             writer.hardlink("passwd", "../../../../outside/target");
             writer.close();
         },
         "压缩包中的链接指向文件夹之外：passwd"},
        {"fifo",
         [](const fs::path& path) {
             TestArchiveWriter writer(path, Format::tar);
             writer.special("pipe", AE_IFIFO);
             writer.close();
         },
         "压缩包中有不支持的特殊文件：pipe"},
        {"device",
         [](const fs::path& path) {
             TestArchiveWriter writer(path, Format::tar);
             writer.special("null", AE_IFCHR);
             writer.close();
         },
         "压缩包中有不支持的特殊文件：null"},
        {"setuid file",
         [](const fs::path& path) {
             TestArchiveWriter writer(path);
             writer.file("run", "#!/bin/sh", 04755);
             writer.close();
         },
         "压缩包中有不支持的特殊文件：run"},
        {"1 GiB of zeros in a small archive",
         [](const fs::path& path) {
             TestArchiveWriter writer(path);
             writer.zeros("zeros.bin", 1ull << 30);
             writer.close();
         },
         "压缩包解压后超过 512 MB 的上限"},
        {"100,000 tiny entries",
         [](const fs::path& path) {
             TestArchiveWriter writer(path, Format::zip, "zip:compression=store");
             for (int index = 0; index < 100000; ++index) writer.file(std::to_string(index), "");
             writer.close();
         },
         "压缩包中的条目超过 65536 个的上限"},
        {"encrypted entry",
         [](const fs::path& path) {
             TestArchiveWriter writer(path, Format::zip, "zip:encryption=zipcrypt", "secret");
             writer.file("secret.html", "hidden");
             writer.close();
         },
         "压缩包中有加密的文件：secret.html"},
        {"truncated archive",
         [](const fs::path& path) {
             {
                 TestArchiveWriter writer(path);
                 writer.file("index.html", std::string(4000, 'a')).file("b.html", std::string(4000, 'b'));
                 writer.close();
             }
             fs::resize_file(path, fs::file_size(path) / 2);
         },
         "无法读取压缩包："},
        {"not an archive", [](const fs::path& path) { std::ofstream(path) << "just text, no archive"; },
         "无法读取压缩包："},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove(archive);
        testCase.build(archive);
        const auto message = vorlith::testing::messageOf<ArchiveError>([&] { ZipExtractor::extract(archive, site); });
        EXPECT_THAT(message, ::testing::HasSubstr(testCase.expected));
        EXPECT_THAT(vorlith::testing::folderTree(site), ::testing::IsEmpty());
        EXPECT_THAT(vorlith::testing::folderTree(outside), ::testing::IsEmpty());
        EXPECT_THAT(vorlith::testing::folderTree(folder / "root"),
                    ::testing::ElementsAre("Staging", "Staging/JOB", "Staging/JOB/site"));
    }
}

// A checksum that does not match is a warning to libarchive and corrupt data to us.
TEST_F(ZipExtractorTest, RefusesAnEntryWhoseChecksumDoesNotMatch) {
    {
        TestArchiveWriter writer(archive, TestArchiveWriter::Format::zip, "zip:compression=store");
        writer.file("index.html", "<p>fine</p>").file("www/page.html", "<p>original text</p>");
        writer.close();
    }
    std::string bytes;
    {
        std::ifstream in(archive, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto at = bytes.find("original");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'O';  // stored, so the entry still reads, with the wrong bytes
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;

    const auto message = vorlith::testing::messageOf<ArchiveError>([&] { ZipExtractor::extract(archive, site); });
    EXPECT_EQ(message, "压缩包中的文件已损坏：www/page.html");
}

// Under a UTF-8 locale (the application's, set by GTK) libarchive gives no name for an
// entry flagged as UTF-8 whose bytes are not: the refusal still says which entry it was.
TEST_F(ZipExtractorTest, NamesAnEntryWhoseNameIsNotUtf8) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    {
        // Written under that locale, so the names are flagged as UTF-8.
        TestArchiveWriter writer(archive);
        writer.file("index.html", "ok").file("caf\xC3\xA9/menu\xFF.html", "x");
        writer.close();
    }
    const auto message = vorlith::testing::messageOf<ArchiveError>([&] { ZipExtractor::extract(archive, site); });
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(message, "压缩包中有无法识别的文件名：caf\xC3\xA9/menu\xEF\xBF\xBD.html");
}

// A link's target is read from the link's own folder: climbing is fine while it stays in.
TEST_F(ZipExtractorTest, KeepsLinksThatStayInsideAndRefusesLinksThatLeaveThroughOtherLinks) {
    {
        TestArchiveWriter writer(archive);
        writer.file("css/site.css", "body{}")
            .file("pages/index.html", "<p>hi</p>")
            .symlink("pages/assets", "../css")
            .symlink("pages/deep/top", "../../css/site.css");
        writer.close();
    }
    ZipExtractor::extract(archive, site);
    std::ifstream css(site / "pages/assets/site.css");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(css), {}), "body{}");
    EXPECT_TRUE(fs::exists(site / "pages/deep/top"));

    // Each target alone stays inside, but "up" is the folder itself, so "up/../x" leaves.
    fs::remove_all(site);
    fs::create_directories(site);
    {
        TestArchiveWriter writer(archive);
        writer.file("index.html", "ok").symlink("d/up", "..").symlink("escape", "d/up/../outside");
        writer.close();
    }
    EXPECT_EQ(vorlith::testing::messageOf<ArchiveError>([&] { ZipExtractor::extract(archive, site); }),
              "压缩包中的链接指向文件夹之外：escape");
    {
        TestArchiveWriter writer(archive);
        writer.file("index.html", "ok").symlink("pages/out", "../../x");
        writer.close();
    }
    fs::remove_all(site);
    fs::create_directories(site);
    EXPECT_EQ(vorlith::testing::messageOf<ArchiveError>([&] { ZipExtractor::extract(archive, site); }),
              "压缩包中的链接指向文件夹之外：pages/out");
    EXPECT_THAT(vorlith::testing::folderTree(site), ::testing::IsEmpty());
}

// Headers may lie: the bytes actually inflated count too.
TEST_F(ZipExtractorTest, StopsWhenTheInflatedBytesPassTheBound) {
    {
        TestArchiveWriter writer(archive);
        writer.zeros("a.bin", 3000).zeros("b.bin", 3000);
        writer.close();
    }
    const ZipExtractor::Limits limits{.maximumBytes = 4000, .maximumEntries = 10};
    // The header pass alone refuses what the headers add up to...
    EXPECT_THAT(vorlith::testing::messageOf<ArchiveError>([&] { ZipExtractor::extract(archive, site, limits); }),
                ::testing::HasSubstr("上限"));
    // ...and within the bound everything is written.
    ZipExtractor::extract(archive, site, ZipExtractor::Limits{.maximumBytes = 6000, .maximumEntries = 2});
    EXPECT_EQ(fs::file_size(site / "b.bin"), 3000u);
}

TEST_F(ZipExtractorTest, StopsWhenCancelled) {
    {
        TestArchiveWriter writer(archive);
        writer.file("index.html", "ok");
        writer.close();
    }
    std::atomic<bool> cancelled{true};
    EXPECT_THROW(ZipExtractor::extract(archive, site, ZipExtractor::Limits{}, &cancelled), CancellationError);
    EXPECT_THAT(vorlith::testing::folderTree(site), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vorlith::platform
