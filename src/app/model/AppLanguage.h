#pragma once

#include "platform/defaults/UserDefaults.h"
#include "platform/i18n/Localization.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlith {

// The user's choice of interface language, kept in the application's own preferences
// under "AppleLanguages". A new choice shows after the next launch: texts already on
// screen are not rebuilt.
class AppLanguage {
public:
    enum Value { system, chinese, english };

    static constexpr const char* key = "AppleLanguages";
    static constexpr std::array<Value, 3> allCases = {system, chinese, english};

    constexpr AppLanguage(Value value = system) : value_(value) {}
    // Comparisons and switches work on the case itself.
    constexpr operator Value() const { return value_; }

    // `system` removes the key, so the application follows the system again; the others
    // store a one-element list of the localization's code.
    void save(platform::UserDefaults& defaults) const;
    // The stored choice. No value, a value that is not a list of texts, or an empty list is
    // `system`; otherwise the best match of the list decides: `chinese` for "zh-Hans",
    // `english` for anything else, including no match.
    static AppLanguage saved(const platform::UserDefaults& defaults);

    // The localization code the interface uses for this choice: "zh-Hans", "en", or for
    // `system` the best match of the system's languages (none when nothing matches).
    std::optional<std::string> localization() const;

    // What the texts of `tr()` are shown in for this choice; none follows the system.
    std::optional<Language> textLanguage() const;
    // Makes `tr()` speak this choice's language. Done once at launch, before any text is
    // built, so that a choice saved in this run shows from the next launch.
    void applyToTexts() const;

    // The localizations the application has, in the order ties are broken.
    static constexpr std::array<const char*, 2> localizations = {"en", "zh-Hans"};
    // The first of `preferences` (language codes or locale names, in order of preference)
    // that one of `localizations` serves, as that localization's code; none when none is
    // served. "zh", "zh-Hans", "zh-CN", "zh_SG.UTF-8" are served by "zh-Hans" (traditional
    // Chinese is not); "en…" and the C locale by "en".
    static std::optional<std::string> bestLocalization(std::span<const std::string> preferences);
    // The system's languages in order: the entries of LANGUAGE (a colon-separated list),
    // then the locale of messages (LC_ALL, else LC_MESSAGES, else LANG).
    static std::vector<std::string> systemPreferences();

private:
    Value value_;
};

}  // namespace vorlith

template <>
struct std::hash<vorlith::AppLanguage> {
    std::size_t operator()(vorlith::AppLanguage language) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<vorlith::AppLanguage::Value>(language)));
    }
};
