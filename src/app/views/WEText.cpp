#include "app/views/WEText.h"

#include "platform/base/Text.h"
#include "platform/i18n/Localization.h"

#include <array>
#include <mutex>
#include <utility>

namespace vorlith {

namespace {

// Wallpaper Engine's label keys that projects use most, with our texts for them.
constexpr std::array<std::pair<const char*, const char*>, 35> kLabelKeys{{
    {"ui_browse_properties_scheme_color", "配色方案"},
    {"ui_browse_properties_alignment", "对齐方式"},
    {"ui_browse_properties_alignment_top", "顶部"},
    {"ui_browse_properties_alignment_bottom", "底部"},
    {"ui_browse_properties_alignment_left", "左侧"},
    {"ui_browse_properties_alignment_right", "右侧"},
    {"ui_browse_properties_alignment_center", "居中"},
    {"ui_browse_properties_alignment_top_left", "左上"},
    {"ui_browse_properties_alignment_top_right", "右上"},
    {"ui_browse_properties_alignment_bottom_left", "左下"},
    {"ui_browse_properties_alignment_bottom_right", "右下"},
    {"ui_browse_properties_background_color", "背景颜色"},
    {"ui_browse_properties_background_image", "背景图片"},
    {"ui_browse_properties_color", "颜色"},
    {"ui_browse_properties_brightness", "亮度"},
    {"ui_browse_properties_contrast", "对比度"},
    {"ui_browse_properties_saturation", "饱和度"},
    {"ui_browse_properties_opacity", "不透明度"},
    {"ui_browse_properties_size", "大小"},
    {"ui_browse_properties_scale", "缩放"},
    {"ui_browse_properties_speed", "速度"},
    {"ui_browse_properties_volume", "音量"},
    {"ui_browse_properties_audio", "音频"},
    {"ui_browse_properties_text", "文本"},
    {"ui_browse_properties_font", "字体"},
    {"ui_browse_properties_image", "图片"},
    {"ui_browse_properties_clock", "时钟"},
    {"ui_browse_properties_date", "日期"},
    {"ui_browse_properties_time", "时间"},
    {"ui_browse_properties_language", "语言"},
    {"ui_browse_properties_particles", "粒子"},
    {"ui_browse_properties_bloom", "泛光"},
    {"ui_browse_properties_blur", "模糊"},
    {"ui_browse_properties_camera_parallax", "视差"},
    {"ui_browse_properties_camera_shake", "镜头晃动"},
}};

// Replaces every occurrence of `entity`, in any letter case, by `replacement`.
void replaceEntity(std::string& text, std::string_view entity, std::string_view replacement) {
    std::string result;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.size() - at >= entity.size() &&
            platform::equalsIgnoringAsciiCase(std::string_view(text).substr(at, entity.size()), entity)) {
            result += replacement;
            at += entity.size();
        } else {
            result += text[at++];
        }
    }
    text = std::move(result);
}

// "<br>", "<BR/>", "<br  />"… as line breaks.
std::string replaceLineBreakTags(std::string_view text) {
    std::string result;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '<' && text.size() - at >= 3 &&
            platform::equalsIgnoringAsciiCase(text.substr(at + 1, 2), "br")) {
            std::size_t end = at + 3;
            while (end < text.size() && platform::kAsciiWhiteSpace.containsByte(text[end])) ++end;
            if (end < text.size() && text[end] == '/') ++end;
            if (end < text.size() && text[end] == '>') {
                result += '\n';
                at = end + 1;
                continue;
            }
        }
        result += text[at++];
    }
    return result;
}

// Every "<" with the text up to the next ">" removed; a "<" without one stays.
std::string withoutTags(std::string_view text) {
    std::string result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('<', at);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('>', open);
        if (close == std::string_view::npos) break;
        result += text.substr(at, open - at);
        at = close + 1;
    }
    result += text.substr(at);
    return result;
}

}  // namespace

const std::map<std::string, std::string>& WEText::localized() {
    // One table per language the texts were shown in, each built on first use.
    static std::mutex mutex;
    static std::map<Language, std::map<std::string, std::string>> tables;
    std::lock_guard lock(mutex);
    auto [entry, made] = tables.try_emplace(Localization::current());
    if (made)
        for (const auto& [key, text] : kLabelKeys) entry->second.emplace(key, tr(text));
    return entry->second;
}

std::string WEText::plainText(std::string_view text) {
    // Written out rather than with std::regex, whose recursive matcher can exhaust the
    // stack on a long label of an item's files: two scans, as "<br\s*/?>" (any case)
    // becoming a line break and then "<[^>]*>" being removed would do.
    std::string result = replaceLineBreakTags(text);
    result = withoutTags(result);
    // One entity after the other, "&amp;" last: "&amp;lt;" ends as "&lt;", decoded once.
    replaceEntity(result, "&nbsp;", " ");
    replaceEntity(result, "&lt;", "<");
    replaceEntity(result, "&gt;", ">");
    replaceEntity(result, "&quot;", "\"");
    replaceEntity(result, "&#39;", "'");
    replaceEntity(result, "&amp;", "&");
    return std::string(platform::trimmed(result, platform::kUnicodeWhiteSpace));
}

std::string WEText::display(std::string_view label, std::string_view fallback) {
    const std::string_view trimmedLabel = platform::trimmed(label, platform::kUnicodeWhiteSpace);
    const auto& table = localized();
    if (auto found = table.find(platform::unicodeLowercased(trimmedLabel)); found != table.end()) return found->second;
    std::string plain = plainText(trimmedLabel);
    if (!plain.empty()) return plain;
    return std::string(fallback);
}

}  // namespace vorlith
