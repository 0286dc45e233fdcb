/*
 * Builds package bytes in memory or in a temporary folder, opens them with WEPackage and compares
 * entries, looked-up bytes and error messages with exact expected values. Well-formed input comes
 * from `package`, while malformed input is put together field by field with ByteWriter, so that
 * one field at a time can be wrong. `text` and `failure` turn a lookup or a refused opening into a
 * plain string, which lets tables of cases be checked with a single comparison. The byte-based
 * tests cover the format itself; the file-based ones add what depends on the file system, such as
 * mapping, size and file type.
 */
#include "core/we/WEPackage.h"

#include "core/we/WEFormatError.h"
#include "platform/files/AtomicFile.h"
#include "testing/ByteWriter.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vorlith {
namespace {

using testing::ByteWriter;
using testing::TemporaryFolder;

struct FileSpec {
    std::string path;
    std::string contents;
};

// A well-formed package: magic, count, one table row per file, then the files' bytes
// in order, each row's offset counted from the start of the data area.
ByteWriter package(const std::vector<FileSpec>& files, std::string_view magic = "PKGV0001") {
    ByteWriter writer;
    writer
        .sizedString(magic)                             // magic
        .i32(static_cast<std::int32_t>(files.size()));  // entry count
    // Offsets are running sums of the content lengths: contents of 2, 3 and 0 bytes get the
    // offsets 0, 2 and 5. The second loop must write the contents in the same order, or the rows
    // would point at the wrong bytes.
    std::int32_t offset = 0;
    for (const auto& file : files) {
        writer
            .sizedString(file.path)                                 // path
            .i32(offset)                                            // offset in the data area
            .i32(static_cast<std::int32_t>(file.contents.size()));  // length
        offset += static_cast<std::int32_t>(file.contents.size());
    }
    for (const auto& file : files) writer.raw(file.contents);
    return writer;
}

// Keeps an absent entry apart from an empty one: the first gives "(none)", the second an empty
// string. The bytes are copied, so the result does not depend on the package staying alive.
std::string text(std::optional<std::span<const std::uint8_t>> bytes) {
    if (!bytes) return "(none)";
    return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

// Only WEFormatError becomes text. Another exception, such as platform::FileError, passes through
// and fails the test, so a file problem cannot be mistaken for a format message.
std::string failure(const std::function<void()>& open) {
    try {
        open();
    } catch (const WEFormatError& error) {
        return error.description();
    }
    return "(no error)";
}

// The stream is a temporary that is flushed and closed at the end of the statement, so the bytes
// can be read back as soon as this returns. Existing contents are replaced, which lets a loop
// reuse one path.
void writeBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(WEPackage, ReadsEntriesAndLooksThemUpInAnyCase) {
    const WEPackage pkg(package({{"scene.json", "{}"}, {"materials/foo.json", "mat"}, {"empty", ""}}).bytes());
    EXPECT_EQ(pkg.version(), "PKGV0001");
    ASSERT_EQ(pkg.entries().size(), 3u);
    EXPECT_EQ(pkg.entries()[1].path, "materials/foo.json");
    EXPECT_EQ(text(pkg.file("scene.json")), "{}");
    EXPECT_EQ(text(pkg.file("MATERIALS/Foo.JSON")), "mat");
    // An entry of zero bytes is found and gives an empty view. It is also the last entry, so its
    // range starts and ends at the end of the package and must still count as inside.
    EXPECT_EQ(text(pkg.file("empty")), "");
    // Only letter case is folded.
    EXPECT_EQ(text(pkg.file("./materials/foo.json")), "(none)");
    EXPECT_EQ(text(pkg.file("materials\\foo.json")), "(none)");
    EXPECT_EQ(text(pkg.file("materials//foo.json")), "(none)");
    EXPECT_EQ(text(pkg.file("missing")), "(none)");
}

// Stored names hold capital Ä and Cyrillic capitals as UTF-8. Folding only A to Z would leave
// those bytes unchanged, and the lower-case queries would miss.
TEST(WEPackage, FoldsLetterCaseBeyondAscii) {
    const WEPackage pkg(package({{"Textures/\xC3\x84rger.tex", "a"}, {"\xD0\x9C\xD0\x98\xD0\xA0.json", "b"}}).bytes());
    const struct {
        const char* asked;
        const char* found;
    } cases[] = {
        {"textures/\xC3\xA4rger.tex", "a"},  // textures/ärger.tex
        {"TEXTURES/\xC3\x84RGER.TEX", "a"},
        {"Textures/\xC3\x84rger.tex", "a"},
        {"\xD0\xBC\xD0\xB8\xD1\x80.JSON", "b"},  // мир.JSON
        {"textures/argertex", "(none)"},
        {"textures/a\xCC\x88rger.tex", "(none)"},  // the decomposed form is another name
    };
    for (const auto& c : cases) EXPECT_EQ(text(pkg.file(c.asked)), c.found) << c.asked;
}

TEST(WEPackage, CountsOffsetsFromTheDataAreaAndKeepsDuplicates) {
    // Header and table: 4 + 8 + 4 + 3 × (4 + 10 + 4 + 4) = 82 bytes; entries may overlap.
    ByteWriter writer;
    // Three rows for six data bytes: the first two split them in half and the third covers them
    // all. The first two paths differ only in case, so they compete for one lookup key.
    writer.sizedString("PKGV0020").i32(3);
    writer.sizedString("Scene.json").i32(0).i32(3);
    writer.sizedString("scene.json").i32(3).i32(3);
    writer.sizedString("whole.data").i32(0).i32(6);
    ASSERT_EQ(writer.size(), 82u);
    writer.raw("AAABBB");
    const WEPackage pkg(writer.bytes());
    // The stored offset 0 becomes 82 because ranges count from the start of the package: 82 + 0 to
    // 82 + 3 = 85.
    EXPECT_EQ(pkg.entries()[0].range, (WEPackage::Range{82, 85}));
    EXPECT_EQ(pkg.entries()[1].path, "scene.json");
    // The later duplicate wins even when the query spells the first one's path exactly, though
    // both stay in `entries()`.
    EXPECT_EQ(text(pkg.file("SCENE.JSON")), "BBB");
    EXPECT_EQ(text(pkg.file("Scene.json")), "BBB");
    EXPECT_EQ(text(pkg.file("whole.data")), "AAABBB");  // ends exactly at the last byte

    // A count of zero is valid and leaves a package of 16 header bytes. The empty path then finds
    // nothing, just like another unknown name.
    const WEPackage none(package({}).bytes());
    EXPECT_TRUE(none.entries().empty());
    EXPECT_EQ(text(none.file("")), "(none)");
}

TEST(WEPackage, RefusesMalformedPackagesWithExactMessages) {
    // One byte over the limit of 2048. The path is written in full, so the refusal can only come
    // from its length and not from missing bytes.
    const std::string longPath(2049, 'p');
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // Each message names the first check that fails, so the table also fixes the order of reading:
    // magic, count, then per row path, offset and length, and the data bounds. Entry numbers count
    // from 0, which is why three good rows lead to "entry 3". In "offset past the end" the table
    // ends at byte 29, and 29 + 2147483647 + 2147483647 = 4294967323. In 32 unsigned bits that
    // would wrap to 27 and appear to fit, so the sum needs a wider type.
    const Case cases[] = {
        {"empty", {}, "package magic length: needs 4 bytes, 0 left"},
        {"short magic length", ByteWriter().u16(8).bytes(), "package magic length: needs 4 bytes, 2 left"},
        {"magic length 40", ByteWriter().i32(40).fill(40, 'P').bytes(), "package magic length 40 is outside 0...32"},
        {"magic cut short", ByteWriter().i32(8).raw("PKGV0").bytes(), "package magic: needs 8 bytes, 5 left"},
        {"fourth letter", ByteWriter().sizedString("PKGX0001").i32(0).bytes(),
         "not a Wallpaper Engine package (magic \"PKGX0001\")"},
        {"letter in digits", ByteWriter().sizedString("PKGV00A1").i32(0).bytes(),
         "not a Wallpaper Engine package (magic \"PKGV00A1\")"},
        {"nine bytes", ByteWriter().sizedString("PKGV00001").i32(0).bytes(),
         "not a Wallpaper Engine package (magic \"PKGV00001\")"},
        {"quoted escapes", ByteWriter().sizedString("P\"\\\n").i32(0).bytes(),
         "not a Wallpaper Engine package (magic \"P\\\"\\\\\\n\")"},
        {"no count", ByteWriter().sizedString("PKGV0001").bytes(), "entry count: needs 4 bytes, 0 left"},
        {"count -1", ByteWriter().sizedString("PKGV0001").i32(-1).bytes(), "entry count -1 is outside 0...100000"},
        {"count 100001", ByteWriter().sizedString("PKGV0001").i32(100001).bytes(),
         "entry count 100001 is outside 0...100000"},
        {"count 100000, no rows", ByteWriter().sizedString("PKGV0001").i32(100000).bytes(),
         "entry 0 path length: needs 4 bytes, 0 left"},
        {"well-formed", package({{"a", "x"}}).bytes(), "(no error)"},
        {"path too long",
         ByteWriter()
             .sizedString("PKGV0001")
             .i32(4)
             .sizedString("a")
             .i32(0)
             .i32(0)
             .sizedString("b")
             .i32(0)
             .i32(0)
             .sizedString("c")
             .i32(0)
             .i32(0)
             .i32(4096)
             .bytes(),
         "entry 3 path length 4096 is outside 0...2048"},
        {"2049-byte path", ByteWriter().sizedString("PKGV0001").i32(1).sizedString(longPath).i32(0).i32(0).bytes(),
         "entry 0 path length 2049 is outside 0...2048"},
        {"path cut short", ByteWriter().sizedString("PKGV0001").i32(1).i32(20).raw("1234567").bytes(),
         "entry 0 path: needs 20 bytes, 7 left"},
        {"offset cut short", ByteWriter().sizedString("PKGV0001").i32(1).sizedString("a").raw("abc").bytes(),
         "entry 0 offset: needs 4 bytes, 3 left"},
        {"negative offset", ByteWriter().sizedString("PKGV0001").i32(1).sizedString("a").i32(-1).i32(0).bytes(),
         "entry 0 offset -1 is outside 0...2147483647"},
        {"no length", ByteWriter().sizedString("PKGV0001").i32(1).sizedString("a").i32(0).bytes(),
         "entry 0 length: needs 4 bytes, 0 left"},
        {"negative length", ByteWriter().sizedString("PKGV0001").i32(1).sizedString("a").i32(0).i32(-8).bytes(),
         "entry 0 length -8 is outside 0...2147483647"},
        {"past the end",
         ByteWriter().sizedString("PKGV0001").i32(1).sizedString("dir/Big.tex").i32(0).i32(4).raw("abc").bytes(),
         "dir/Big.tex: data ends past the end of the package"},
        {"offset past the end",
         ByteWriter().sizedString("PKGV0001").i32(1).sizedString("x").i32(2147483647).i32(2147483647).bytes(),
         "x: data ends past the end of the package"},
    };
    // The case name is printed with a mismatch, since several cases share similar messages. The
    // well-formed row expects "(no error)" and shows that the checks do not refuse everything.
    for (const auto& testCase : cases) {
        EXPECT_EQ(failure([&] { WEPackage{testCase.bytes}; }), testCase.message) << testCase.name;
    }
}

TEST(WEPackage, AcceptsTheLongestPath) {
    // Exactly at the limit, the counterpart of the refused path of 2049 bytes.
    const std::string path(2048, 'p');
    const WEPackage pkg(package({{path, "x"}}).bytes());
    EXPECT_EQ(text(pkg.file(path)), "x");
}

TEST(WEPackage, OpensFilesReadOrMapped) {
    TemporaryFolder folder;
    const auto file = folder / "scene.pkg";
    writeBytes(file, package({{"scene.json", "{\"a\":1}"}}).text());

    const WEPackage read(file);
    EXPECT_EQ(text(read.file("scene.json")), "{\"a\":1}");

    const WEPackage mapped(file, WEPackage::Access::map);
    EXPECT_EQ(text(mapped.file("scene.json")), "{\"a\":1}");
    // The kernel lists this process's mappings here with their file paths. Finding the path shows
    // that Access::map really mapped the file, which equal contents alone would not prove.
    // `mapped` must still be alive at this point.
    std::ifstream maps("/proc/self/maps");
    std::stringstream contents;
    contents << maps.rdbuf();
    EXPECT_NE(contents.str().find(file.string()), std::string::npos);

    // A file truncated after it was read leaves the read copy intact (a mapping would
    // fault on access instead, which is why foreign files are never mapped).
    ASSERT_EQ(::truncate(file.c_str(), 10), 0);
    // From here on only `read` may be used: the bytes that `mapped` refers to now lie beyond the
    // end of the file.
    EXPECT_EQ(text(read.file("scene.json")), "{\"a\":1}");
}

TEST(WEPackage, ChecksTheMagicOnTheFirstTwelveBytesOfAFile) {
    TemporaryFolder folder;
    const auto file = folder / "x.pkg";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // Only 12 bytes are available while the magic of a file is checked, 4 for its length and 8 for
    // its text. A magic length of 20 therefore reports 8 bytes left, although the file holds more,
    // and a file of ten bytes reports 10 - 4 = 6.
    const Case cases[] = {
        {"empty", {}, "package magic length: needs 4 bytes, 0 left"},
        {"ten bytes", ByteWriter().i32(8).raw("PKGV00").bytes(), "package magic: needs 8 bytes, 6 left"},
        {"magic length 20", ByteWriter().i32(20).raw("PKGV0001PKGV0001PKGV").i32(0).bytes(),
         "package magic: needs 20 bytes, 8 left"},
    };
    for (const auto& testCase : cases) {
        writeBytes(file, std::string_view(reinterpret_cast<const char*>(testCase.bytes.data()), testCase.bytes.size()));
        // The braces matter: `WEPackage(file);` would declare a variable named `file` instead of
        // opening the path.
        EXPECT_EQ(failure([&] { WEPackage{file}; }), testCase.message) << testCase.name;
    }
    // The same 20-byte magic given as bytes is read whole and refused as no package.
    EXPECT_EQ(failure([&] { WEPackage{ByteWriter().i32(20).raw("PKGV0001PKGV0001PKGV").i32(0).bytes()}; }),
              "not a Wallpaper Engine package (magic \"PKGV0001PKGV0001PKGV\")");
}

TEST(WEPackage, RefusesOversizedFilesAfterTheMagic) {
    TemporaryFolder folder;
    const auto file = folder / "huge.pkg";
    // The header is valid and has no entries, so only the size can cause the refusal.
    writeBytes(file, package({}).text());
    // Sparse: no disk space is used.
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(WEPackage::maximumFileSize + 1)), 0);
    EXPECT_EQ(failure([&] { WEPackage{file}; }), "package is 4294967297 bytes, over the 4294967296 limit");

    const auto foreign = folder / "huge.bin";
    // Read as a little-endian number, "NOTA" is 0x41544F4E = 1096044366. This file is over the
    // size limit too, so getting the magic message shows that the magic is checked before the
    // size.
    writeBytes(foreign, "NOTAPKG!");
    ASSERT_EQ(::truncate(foreign.c_str(), static_cast<off_t>(WEPackage::maximumFileSize + 1)), 0);
    EXPECT_EQ(failure([&] { WEPackage{foreign}; }), "package magic length 1096044366 is outside 0...32");
}

TEST(WEPackage, RefusesWhatIsNoRegularFile) {
    TemporaryFolder folder;
    const auto fifo = folder / "fifo.pkg";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // If the file type were checked only after such an open, this test would hang instead of
    // failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(WEPackage{fifo}, platform::FileError);
    EXPECT_THROW(WEPackage{folder.path()}, platform::FileError);
    EXPECT_THROW(WEPackage{folder / "missing.pkg"}, platform::FileError);
    const auto zero = folder / "zero.pkg";
    // The link is followed and its target decides. /dev/zero never ends, so it has to be refused
    // by type and not by reading until the end.
    std::filesystem::create_symlink("/dev/zero", zero);
    EXPECT_THROW(WEPackage{zero}, platform::FileError);
}

}  // namespace
}  // namespace vorlith
