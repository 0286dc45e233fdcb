#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlith {

// The languages the user interface speaks.
enum class Language { chinese, english };

// One value substituted into a localised text: text for "%@", an integer for "%lld".
class TrArgument {
public:
    TrArgument(std::string_view text) : value_(std::string(text)) {}
    TrArgument(const std::string& text) : value_(text) {}
    TrArgument(const char* text) : value_(std::string(text ? text : "")) {}
    template <std::integral Integer>
    requires(!std::same_as<Integer, bool> && !std::same_as<Integer, char>) TrArgument(Integer value)
        : value_(static_cast<long long>(value)) {}

    const std::variant<std::string, long long>& value() const { return value_; }

private:
    std::variant<std::string, long long> value_;
};

// The language texts are shown in: the one set with `setLanguage`, or else the system's.
class Localization {
public:
    static Language current();
    // Empty follows the system again.
    static void setLanguage(std::optional<Language> language);
    // The system's language from LANGUAGE (a colon-separated list, first match wins),
    // else LC_ALL, LC_MESSAGES and LANG: Chinese for "zh…", English for anything else.
    static Language systemLanguage();
};

// The text `chinese` in the current language. Unknown texts are shown as written.
std::string tr(std::string_view chinese);

// The same, with the arguments substituted by us (never by printf): "%@" takes the next
// argument as text, "%lld" the next as an integer, "%1$@" / "%2$lld" take a numbered one,
// and "%%" writes "%". A mark whose argument is missing or of the other kind is left as
// it stands.
std::string tr(std::string_view chinese, const std::vector<TrArgument>& arguments);

template <typename First, typename... Rest>
std::string tr(std::string_view chinese, const First& first, const Rest&... rest) {
    return tr(chinese, std::vector<TrArgument>{TrArgument(first), TrArgument(rest)...});
}

// The same for a text about `count` things, in the form the current language's plural rules
// choose for it: the translation whose key is `chinese` followed by "#" and the rule's
// keyword ("#one" for English's singular) when the table has one, else that of `chinese`.
std::string trCount(std::string_view chinese, long long count, const std::vector<TrArgument>& arguments);

// Substitution alone, for a text already looked up.
std::string substituteArguments(std::string_view format, const std::vector<TrArgument>& arguments);

}  // namespace vorlith
