#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vorlith {

// The texts Wallpaper Engine projects give their properties and choices: either one of
// Wallpaper Engine's own label keys ("ui_browse_properties_…"), which we translate, or
// text the author wrote, often with HTML in it, which we show as plain text.
class WEText {
public:
    // The text to show for `label`: the translation of a known label key (matched after
    // trimming, regardless of case), else `label` without HTML, else `fallback` when that
    // leaves nothing.
    static std::string display(std::string_view label, std::string_view fallback);
    // `text` with line-break tags turned into line breaks, every other tag removed, the
    // common entities decoded (each once, "&amp;" last) and the ends trimmed.
    static std::string plainText(std::string_view text);
    // The known label keys, lower-cased, with their texts in the current language.
    static const std::map<std::string, std::string>& localized();
};

}  // namespace vorlith
