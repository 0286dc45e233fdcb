/*
 * Turns a stored choice or the system's locale variables into a localization code, "zh-Hans" or
 * "en". Both sources pass through bestLocalization, which splits each preference into subtags and
 * stops at the first one that is served. What save writes, saved reads back as the same choice.
 * applyToTexts hands on an explicit language for chinese and english and none for system.
 */
#include "app/model/AppLanguage.h"

#include "platform/base/Text.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace vorlith {

namespace {

// The subtags of a language code or locale name, lower case: "zh_TW.UTF-8@x" gives
// {"zh", "tw"}, "zh-Hans-CN" gives {"zh", "hans", "cn"}.
std::vector<std::string> subtags(std::string_view name) {
    // The encoding and the modifier go first, so "C.UTF-8" is left as "C" and matches the C
    // locale.
    name = name.substr(0, name.find_first_of(".@"));
    std::vector<std::string> parts;
    // Empty subtags are skipped: "_" yields an empty list, and a trailing separator leaves nothing
    // for another round.
    while (!name.empty()) {
        auto separator = name.find_first_of("-_");
        if (separator != 0) parts.push_back(platform::asciiLowercased(name.substr(0, separator)));
        if (separator == std::string_view::npos) break;
        name.remove_prefix(separator + 1);
    }
    return parts;
}

// Needs a non-empty list, as the search starts one past the language subtag; localizationFor
// returns early on an empty one.
bool contains(const std::vector<std::string>& parts, std::string_view part) {
    return std::find(parts.begin() + 1, parts.end(), part) != parts.end();
}

// The localization that serves one preference, if any.
std::optional<std::string> localizationFor(std::string_view preference) {
    auto parts = subtags(preference);
    if (parts.empty()) return std::nullopt;
    const auto& language = parts.front();
    // The C locale's messages are the untranslated ones, which are English.
    if (language == "c" || language == "posix") return "en";
    if (language == "en") return "en";
    if (language != "zh") return std::nullopt;
    // The script is tested before the region, so "zh-Hans-HK" is simplified although "hk" alone
    // would mean traditional.
    if (contains(parts, "hans")) return "zh-Hans";
    // Traditional script, written or implied by the region.
    if (contains(parts, "hant") || contains(parts, "tw") || contains(parts, "hk") || contains(parts, "mo")) {
        return std::nullopt;
    }
    return "zh-Hans";
}

}  // namespace

void AppLanguage::save(platform::UserDefaults& defaults) const {
    switch (value_) {
        case system: defaults.remove(key); return;
        case chinese: defaults.set(key, std::vector<std::string>{"zh-Hans"}); return;
        case english: defaults.set(key, std::vector<std::string>{"en"}); return;
    }
}

AppLanguage AppLanguage::saved(const platform::UserDefaults& defaults) {
    auto list = defaults.stringList(key);
    if (!list || list->empty()) return system;
    // A list without a match compares unequal and falls to english: {"fr"} gives none, hence
    // english.
    return bestLocalization(*list) == std::optional<std::string>("zh-Hans") ? chinese : english;
}

std::optional<std::string> AppLanguage::localization() const {
    switch (value_) {
        case chinese: return "zh-Hans";
        case english: return "en";
        case system: break;
    }
    return bestLocalization(systemPreferences());
}

std::optional<Language> AppLanguage::textLanguage() const {
    switch (value_) {
        case chinese: return Language::chinese;
        case english: return Language::english;
        case system: break;
    }
    return std::nullopt;
}

void AppLanguage::applyToTexts() const { Localization::setLanguage(textLanguage()); }

std::optional<std::string> AppLanguage::bestLocalization(std::span<const std::string> preferences) {
    for (const auto& preference : preferences) {
        if (auto served = localizationFor(preference)) return served;
    }
    return std::nullopt;
}

std::vector<std::string> AppLanguage::systemPreferences() {
    std::vector<std::string> preferences;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest = list;
        while (!rest.empty()) {
            auto colon = rest.find(':');
            // Empty entries are dropped: "fr::en" gives "fr" and "en".
            if (colon != 0) preferences.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // Only the first non-empty variable counts, even if its locale is not served: LC_ALL=zh_TW
    // hides LC_MESSAGES=zh_CN.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* locale = std::getenv(variable);
        if (locale && *locale) {
            preferences.emplace_back(locale);
            break;
        }
    }
    return preferences;
}

}  // namespace vorlith
