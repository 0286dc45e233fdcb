/*
 * Checks the text a scene problem report produces: its title, its body, the link that carries
 * both, and the lookups of processor, system and difference names. The tests start from one sample
 * report, change the field under study and compare whole strings, so a changed word, line or
 * separator shows up as a failure. The wording depends on the process-wide language, which tests
 * of translated text set through a guard that clears it on leaving. Link tests decode the body
 * again and compare it with what the report gives directly.
 */
#include "app/model/SceneIssueReport.h"

#include "platform/i18n/Localization.h"
#include "testing/TemporaryFolder.h"
#include "testing/TextFiles.h"

#include <gtest/gtest.h>

namespace vorlith {

namespace {

// Holds the global language for one scope. The destructor clears the setting instead of restoring
// an earlier one, so guards must not be nested; a language changed again inside the scope is
// cleared as well.
struct ReportLanguage {
    explicit ReportLanguage(Language language) { Localization::setLanguage(language); }
    ~ReportLanguage() { Localization::setLanguage(std::nullopt); }
};

// The values are finished texts that the report inserts as they are, which is why the English
// report below still shows the Chinese difference names.
SceneIssueReport sampleReport() {
    return SceneIssueReport{
        .sceneName = "Rainy Night",
        .workshopID = "123456",
        .playback = "动态",
        .assets = "已就绪",
        .differences = {"阴影", "形状", "灯光"},
        .version = "1.4",
        .build = "77",
        .macOS = "Debian GNU/Linux 12 (bookworm)",
        .chip = "AMD Ryzen 7",
    };
}

// Counts pieces, not bytes: 120 times "雨" is 120 characters but 360 bytes of UTF-8, which tells a
// limit on characters from a limit on bytes.
std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text += piece;
    return text;
}

// The body's text back from the link.
std::string decoded(const std::string& encoded) {
    // Works byte by byte, so a character of several bytes comes together again from its escapes:
    // "%E9%9B%A8" gives three bytes that form "雨".
    std::string text;
    for (std::size_t at = 0; at < encoded.size(); ++at) {
        if (encoded[at] == '%') {
            text += static_cast<char>(std::stoi(encoded.substr(at + 1, 2), nullptr, 16));
            // Skips the two hex digits; the loop's own step passes the percent sign.
            at += 2;
        } else {
            text += encoded[at];
        }
    }
    return text;
}

TEST(SceneIssueReport, WritesTheFourteenLines) {
    ReportLanguage chinese(Language::chinese);
    auto report = sampleReport();
    EXPECT_EQ(report.title(), "场景“Rainy Night”的问题");
    const std::string expected =
        "<!-- 请写下哪里和 Wallpaper Engine 里不一样，或者出了什么问题；能附上截图更好（最好也有 Wallpaper Engine "
        "里的）。下面是 Vorlith 自动填写的，不含你的文件和文件路径，提交前可以修改。 -->\n"
        "\n"
        "**哪里不对：**\n"
        "\n"
        "\n"
        "**Vorlith 自动填写的信息**\n"
        "- 场景：Rainy Night\n"
        "- 创意工坊：https://steamcommunity.com/sharedfiles/filedetails/?id=123456\n"
        "- 播放：动态\n"
        "- Wallpaper Engine 素材：已就绪\n"
        "- 可能和 Wallpaper Engine 不一样的地方：阴影、形状、灯光\n"
        "- Vorlith：1.4（构建 77）\n"
        "- 系统：Debian GNU/Linux 12 (bookworm)\n"
        "- 芯片：AMD Ryzen 7";
    EXPECT_EQ(report.body(), expected);

    // A line whose value is absent or empty stays in the body: three of them get a replacement
    // text, while the chip line simply ends after its colon. As that is the last line, it also
    // shows that no newline follows it.
    report.workshopID.reset();
    report.differences.clear();
    report.build.clear();
    report.chip.clear();
    const std::string body = report.body();
    EXPECT_NE(body.find("\n- 创意工坊：没有（不是从创意工坊来的）\n"), std::string::npos);
    EXPECT_NE(body.find("\n- 可能和 Wallpaper Engine 不一样的地方：没有发现\n"), std::string::npos);
    EXPECT_NE(body.find("\n- Vorlith：1.4（构建 -）\n"), std::string::npos);
    EXPECT_TRUE(body.ends_with("\n- 芯片："));
    EXPECT_FALSE(body.ends_with("\n"));
}

TEST(SceneIssueReport, SpeaksEnglishToo) {
    ReportLanguage english(Language::english);
    const auto report = sampleReport();
    EXPECT_EQ(report.title(), "Problem with the scene “Rainy Night”");
    const std::string body = report.body();
    // Newlines stand only between lines, so fourteen lines have thirteen.
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 13);
    // The separator follows the report's language although the names themselves do not.
    EXPECT_NE(body.find("\n- May differ from Wallpaper Engine in: 阴影, 形状, 灯光\n"), std::string::npos);
    EXPECT_NE(body.find("\n- Vorlith: 1.4 (build 77)\n"), std::string::npos);
}

TEST(SceneIssueReport, CutsLongNamesAt120Characters) {
    ReportLanguage chinese(Language::chinese);
    auto report = sampleReport();
    // Exactly 120 characters pass whole; at 121 the last one gives way to the ellipsis. Title and
    // body apply the same cut.
    report.sceneName = repeated("雨", 120);
    EXPECT_EQ(report.title(), "场景“" + repeated("雨", 120) + "”的问题");
    report.sceneName = repeated("雨", 121);
    EXPECT_EQ(report.title(), "场景“" + repeated("雨", 120) + "…”的问题");
    EXPECT_NE(report.body().find("- 场景：" + repeated("雨", 120) + "…\n"), std::string::npos);
}

TEST(SceneIssueReport, EncodesEverythingButUnreservedCharacters) {
    // Letters, digits and "-", "_", ".", "~" stay. The space becomes %20 and the plus sign %2B, so
    // neither can be mistaken for the other by a reader that takes "+" for a space.
    EXPECT_EQ(SceneIssueReport::percentEncoded("a b+c~d-e_f.g/h?i&j=k#"), "a%20b%2Bc~d-e_f.g%2Fh%3Fi%26j%3Dk%23");
    EXPECT_EQ(SceneIssueReport::percentEncoded("雨\n"), "%E9%9B%A8%0A");
    ReportLanguage chinese(Language::chinese);
    auto report = sampleReport();
    report.sceneName = "A+B ~雨";
    const std::string url = report.url();
    EXPECT_TRUE(
        url.starts_with(std::string(SceneIssueReport::kNewIssueAddress) +
                        "?title=%E5%9C%BA%E6%99%AF%E2%80%9CA%2BB%20~%E9%9B%A8%E2%80%9D%E7%9A%84%E9%97%AE%E9%A2%98"
                        "&body="));
    // Six is the length of "&body=". The first match is the real separator, because an ampersand
    // inside the title would have been encoded as %26.
    EXPECT_EQ(decoded(url.substr(url.find("&body=") + 6)), report.body());
}

TEST(SceneIssueReport, CutsTheBodyOnCharacterBoundariesUntilTheLinkFits) {
    ReportLanguage chinese(Language::chinese);
    // The pieces differ in UTF-8 length, from one byte for "a" to four for the emoji, so a cut at
    // a fixed byte position would split some of them. Encoded, they take from 1 to 12 characters
    // of the link.
    for (const std::string& piece : {std::string("雨"), std::string("😀"), std::string("a"), std::string("é")}) {
        SCOPED_TRACE(piece);
        auto report = sampleReport();
        report.sceneName = repeated(piece, 121);
        report.differences = {repeated(piece, 8000)};
        const std::string url = report.url();
        EXPECT_LE(url.size(), SceneIssueReport::kMaximumLinkLength);
        // The head is compared whole to show that the title, itself cut at 120 characters, is kept
        // complete and only the body is shortened for the link.
        const std::string head = url.substr(0, url.find("&body=") + 6);
        EXPECT_EQ(head, std::string(SceneIssueReport::kNewIssueAddress) +
                            "?title=" + SceneIssueReport::percentEncoded(report.title()) + "&body=");
        const std::string body = decoded(url.substr(head.size()));
        // Whole characters only, the cut marked, and the start kept.
        EXPECT_TRUE(body.ends_with("…"));
        // The ellipsis takes three bytes, so its size is subtracted, not 1. What remains must be
        // an exact prefix of the full body, which a split character or a changed line would break.
        EXPECT_TRUE(report.body().starts_with(body.substr(0, body.size() - std::string("…").size())));
        // Guards against cutting too much: a four-byte character encodes to 12 characters, so the
        // link may stay less than 48 characters, or four of those, below the limit.
        EXPECT_GT(url.size(), SceneIssueReport::kMaximumLinkLength - 12 * 4);
    }
    // A short report is not cut.
    const auto report = sampleReport();
    EXPECT_FALSE(decoded(report.url()).ends_with("…"));
}

TEST(SceneIssueReport, ReadsTheProcessorAndTheSystem) {
    testing::TemporaryFolder folder;
    testing::writeText(folder / "cpuinfo",
                       "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7 \xff CPU\n"
                       "processor\t: 1\nmodel name\t: Other\n");
    // The first "model name" wins over the second processor's. The byte 0xFF is never valid UTF-8
    // and comes out as the replacement character U+FFFD, whose bytes are EF BF BD.
    EXPECT_EQ(SceneIssueReport::chipName(folder / "cpuinfo"), "Intel(R) Core(TM) i7 \xEF\xBF\xBD CPU");
    testing::writeText(folder / "arm", "processor\t: 0\nBogoMIPS\t: 48.00\n");
    // A file without a model name and a file that does not exist give the same empty text, not an
    // error.
    EXPECT_EQ(SceneIssueReport::chipName(folder / "arm"), "");
    EXPECT_EQ(SceneIssueReport::chipName(folder / "absent"), "");

    testing::writeText(folder / "os-release",
                       "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
                       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    EXPECT_EQ(SceneIssueReport::macOSVersion(folder / "os-release"), "Debian GNU/Linux 12 (bookworm)");
    testing::writeText(folder / "minimal", "NAME=Arch\nVERSION_ID=rolling\n");
    // Without PRETTY_NAME the name and version are joined by a space, and values without quotes
    // are read too.
    EXPECT_EQ(SceneIssueReport::macOSVersion(folder / "minimal"), "Arch rolling");
    EXPECT_EQ(SceneIssueReport::macOSVersion(folder / "absent"), "");
}

TEST(SceneIssueReport, NamesDifferencesInBothLanguages) {
    ReportLanguage chinese(Language::chinese);
    EXPECT_EQ(listOfDifferences({WESceneDifference::shadows, WESceneDifference::media}),
              "阴影和体积光、正在播放的音乐（设置里关着）");
    EXPECT_EQ(listOfDifferences({}), "");
    Localization::setLanguage(Language::english);
    // Goes through the whole list of differences so that one without a display name fails here;
    // the streamed text tells which.
    for (auto difference : allWESceneDifferences) EXPECT_NE(displayName(difference), "") << toString(difference);
    EXPECT_EQ(listOfDifferences({WESceneDifference::shadows, WESceneDifference::lights}),
              "Shadows and volumetric light, Spot, tube or directional lights");
}

}  // namespace

}  // namespace vorlith
