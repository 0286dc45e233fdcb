/*
 * Gathers facts about the computer from system text files and turns them, with a scene's details,
 * into a prefilled link for a new issue. The file probes return an empty string when they find
 * nothing, and the caller stores their results in the report's fields. The link is built from
 * those fields: the title and the body are composed as localised text and percent-encoded, then
 * the body is shortened until the link fits. Text is cut only where a code point starts, so a
 * character is not split.
 */
#include "app/model/SceneIssueReport.h"

#include "platform/base/Text.h"
#include "platform/base/Utf8.h"
#include "platform/i18n/Localization.h"

#include <fstream>

namespace vorlith {

namespace {

// System files are small; a larger one is not what we look for, so reading stops there.
constexpr std::size_t kMaximumProbeFileSize = 1 << 20;

// A missing file and an empty one both give an empty string, which callers take as "nothing
// known". The buffer has a fixed size because files under /proc report a size of 0, so asking for
// the length first would read nothing.
std::string readSmallFile(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    if (!input) return {};
    std::string text(kMaximumProbeFileSize, '\0');
    input.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read early and puts the stream in a failed state,
    // which is expected here; gcount() still tells how many bytes arrived.
    text.resize(static_cast<std::size_t>(input.gcount()));
    return text;
}

// The value of `key` in `text` of "key<separator>value" lines; none when absent.
std::optional<std::string> lineValue(std::string_view text, std::string_view key, char separator) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t mark = line.find(separator);
        // Only the first separator splits the line, so a value may contain further ones: "A=b=c"
        // gives "b=c" for the key "A".
        if (mark == std::string_view::npos) continue;
        if (platform::trimmed(line.substr(0, mark), platform::kSpacesAndTabs) != key) continue;
        // The first matching line wins, which for a processor list is the first entry. A key with
        // nothing after the separator gives an empty string, not none.
        return std::string(platform::trimmed(line.substr(mark + 1), platform::kAsciiWhiteSpace));
    }
    return std::nullopt;
}

// An os-release value without the shell quotes around it.
std::string unquoted(std::string value) {
    // Needs two characters, so that a lone quote is not taken for both the opening and the closing
    // one. Backslash escapes inside the quotes stay as they are.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

// The byte offsets where the code points of `text` start.
std::vector<std::size_t> codePointStarts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); at += platform::utf8CodePointAt(text, at).length) starts.push_back(at);
    return starts;
}

// Counts code points, not bytes. With the limit of 120, starts[120] is the offset of the 121st
// code point, so exactly 120 are kept before the "…".
std::string shortName(const std::string& name) {
    const auto starts = codePointStarts(name);
    if (starts.size() <= SceneIssueReport::kMaximumNameLength) return name;
    return name.substr(0, starts[SceneIssueReport::kMaximumNameLength]) + "…";
}

}  // namespace

std::string displayName(WESceneDifference difference) {
    switch (difference) {
        case WESceneDifference::perspectiveScene: return tr("3D 场景（只能显示静止画面）");
        case WESceneDifference::models: return tr("3D 模型");
        case WESceneDifference::cameras: return tr("镜头移动");
        case WESceneDifference::otherObjects: return tr("少数还不支持的图层");
        case WESceneDifference::shapes: return tr("矩形以外的形状图层");
        case WESceneDifference::lights: return tr("聚光灯、管状光或平行光");
        case WESceneDifference::legacyLights: return tr("旧式的点光源");
        case WESceneDifference::shadows: return tr("阴影和体积光");
        case WESceneDifference::particles: return tr("少数粒子效果");
        case WESceneDifference::compose: return tr("少数特效的细节");
        case WESceneDifference::media: return tr("正在播放的音乐（设置里关着）");
        case WESceneDifference::shortcuts: return tr("打开程序、文件或网址的快捷方式");
    }
    // Reached only by a value that is no enumerator; without a default case, compilers can warn
    // when a new difference has no name here.
    return {};
}

std::string listOfDifferences(const std::vector<WESceneDifference>& differences) {
    std::string list;
    for (auto difference : differences) list += (list.empty() ? "" : tr("、")) + displayName(difference);
    return list;
}

std::string SceneIssueReport::macOSVersion(const std::filesystem::path& osRelease) {
    std::string text = readSmallFile(osRelease);
    // Only the default path falls back to the second location, so a caller that names its own file
    // never gets this machine's system instead.
    if (text.empty() && osRelease == "/etc/os-release") text = readSmallFile("/usr/lib/os-release");
    if (auto pretty = lineValue(text, "PRETTY_NAME", '='); pretty && !unquoted(*pretty).empty())
        return platform::repairUtf8(unquoted(*pretty));
    // Either part may be missing: NAME="Debian" with VERSION_ID="12" gives "Debian 12", and one
    // alone stands without a space.
    std::string name = unquoted(lineValue(text, "NAME", '=').value_or(""));
    const std::string version = unquoted(lineValue(text, "VERSION_ID", '=').value_or(""));
    if (!version.empty()) name += (name.empty() ? "" : " ") + version;
    return platform::repairUtf8(name);
}

std::string SceneIssueReport::chipName(const std::filesystem::path& cpuInfo) {
    const std::string text = readSmallFile(cpuInfo);
    auto name = lineValue(text, "model name", ':');
    if (!name) return {};
    // A NUL ends the name, as it would in the kernel's own strings.
    name->resize(std::min(name->size(), name->find('\0')));
    return platform::repairUtf8(*name);
}

std::string SceneIssueReport::title() const { return tr("场景“%@”的问题", shortName(sceneName)); }

// The order of the lines matters to url(), which cuts from the end: the chip and the system go
// first, the prompt for the user's words last.
std::string SceneIssueReport::body() const {
    const std::string workshop =
        workshopID ? std::string(kWorkshopPageAddress) + *workshopID : tr("没有（不是从创意工坊来的）");
    std::string differenceList;
    for (const auto& difference : differences) differenceList += (differenceList.empty() ? "" : tr("、")) + difference;
    if (differenceList.empty()) differenceList = tr("没有发现");
    const std::vector<std::string> lines = {
        tr("<!-- 请写下哪里和 Wallpaper Engine 里不一样，或者出了什么问题；能附上截图更好（最好也有 Wallpaper Engine "
           "里的）。下面是 Vorlith 自动填写的，不含你的文件和文件路径，提交前可以修改。 -->"),
        "",
        tr("**哪里不对：**"),
        "",
        "",
        tr("**Vorlith 自动填写的信息**"),
        tr("- 场景：%@", shortName(sceneName)),
        tr("- 创意工坊：%@", workshop),
        tr("- 播放：%@", playback),
        tr("- Wallpaper Engine 素材：%@", assets),
        tr("- 可能和 Wallpaper Engine 不一样的地方：%@", differenceList),
        tr("- Vorlith：%@（构建 %@）", version, build.empty() ? std::string("-") : build),
        tr("- 系统：%@", macOS),
        tr("- 芯片：%@", chip),
    };
    std::string text;
    for (std::size_t index = 0; index < lines.size(); ++index) text += (index ? "\n" : "") + lines[index];
    return text;
}

std::string SceneIssueReport::percentEncoded(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // The byte must be unsigned: as a negative char, byte >> 4 would index before kHex. The bytes
    // of "…", E2 80 A6, become "%E2%80%A6".
    for (unsigned char byte : text) {
        const bool unreserved = platform::isAsciiLetter(static_cast<char>(byte)) ||
                                platform::isAsciiDigit(static_cast<char>(byte)) || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            encoded += static_cast<char>(byte);
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}

std::string SceneIssueReport::url() const {
    // The title is never cut, so its length has to be bounded beforehand: shortName() keeps 120
    // characters of the scene's name, at most 1440 bytes once encoded.
    const std::string head = std::string(kNewIssueAddress) + "?title=" + percentEncoded(title()) + "&body=";
    // Cutting counts characters of the body itself, never the "…" a round added: cutting
    // one character of "…"-ended text and adding "…" again would change nothing, and the
    // link would never fit.
    std::string kept = body();
    std::string encoded = percentEncoded(kept);
    while (head.size() + encoded.size() > kMaximumLinkLength && !kept.empty()) {
        const std::size_t over = head.size() + encoded.size() - kMaximumLinkLength;
        // A character encodes to at most 12 bytes (4 UTF-8 bytes, each as %XX): cutting
        // over / 12 of them never cuts more than needed, and each round cuts at least one.
        const std::size_t cut = std::max<std::size_t>(1, over / 12);
        const auto starts = codePointStarts(kept);
        // Keeps everything before the first dropped character. With 100 bytes too many, cut is 8,
        // which frees at most 96, so another round follows. An emptied body ends the loop even if
        // the link is still too long.
        kept.resize(cut >= starts.size() ? 0 : starts[starts.size() - cut]);
        encoded = percentEncoded(kept + "…");
    }
    return head + encoded;
}

}  // namespace vorlith
