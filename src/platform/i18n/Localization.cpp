#include "platform/i18n/Localization.h"

#include "platform/i18n/TranslationTable.h"

#include <unicode/upluralrules.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace vorlith {

namespace {

// The language set with `setLanguage`, or `followSystem`. Read by any thread that
// formats a text, written by the settings on the main thread.
constexpr int followSystem = -1;
std::atomic<int> chosenLanguage{followSystem};

// The language part of a locale or language name: "zh" of "zh_CN.UTF-8", "zh-Hans" or
// "zh@pinyin".
std::string_view languagePart(std::string_view name) { return name.substr(0, name.find_first_of("_-.@")); }

std::optional<Language> languageOf(std::string_view name) {
    auto language = languagePart(name);
    if (language == "zh") return Language::chinese;
    if (language == "en") return Language::english;
    return std::nullopt;
}

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// One placeholder of a localised text, as the translation tables write them.
struct Mark {
    enum class Kind { percent, text, integer };
    Kind kind;
    std::size_t length;                   // of the whole mark, '%' included
    std::optional<std::size_t> position;  // zero-based, for "%2$@"; else the next in turn
};

// Reads the mark at the start of `text` (which starts with '%'), or nothing when the
// characters there are no mark we know.
std::optional<Mark> readMark(std::string_view text) {
    std::size_t length = 1;
    if (text.substr(length, 1) == "%") return Mark{Mark::Kind::percent, 2, std::nullopt};

    std::optional<std::size_t> position;
    auto digitsEnd = text.find_first_not_of("0123456789", length);
    if (digitsEnd != length && digitsEnd != std::string_view::npos && text[digitsEnd] == '$') {
        std::size_t number = 0;
        auto parsed = std::from_chars(text.data() + length, text.data() + digitsEnd, number);
        if (parsed.ec != std::errc() || number == 0) return std::nullopt;
        position = number - 1;
        length = digitsEnd + 1;
    }

    if (text.substr(length, 1) == "@") return Mark{Mark::Kind::text, length + 1, position};
    if (text.substr(length, 3) == "lld") return Mark{Mark::Kind::integer, length + 3, position};
    return std::nullopt;
}

// Appends the argument `mark` asks for, or false when there is none of its kind.
bool appendArgument(std::string& text, const Mark& mark, const TrArgument* argument) {
    if (!argument) return false;
    if (mark.kind == Mark::Kind::text) {
        auto value = std::get_if<std::string>(&argument->value());
        if (!value) return false;
        text += *value;
        return true;
    }
    auto value = std::get_if<long long>(&argument->value());
    if (!value) return false;
    char digits[24];
    auto result = std::to_chars(std::begin(digits), std::end(digits), *value);
    text.append(digits, result.ptr);
    return true;
}

}  // namespace

Language Localization::current() {
    int chosen = chosenLanguage.load(std::memory_order_relaxed);
    return chosen == followSystem ? systemLanguage() : static_cast<Language>(chosen);
}

void Localization::setLanguage(std::optional<Language> language) {
    chosenLanguage.store(language ? static_cast<int>(*language) : followSystem, std::memory_order_relaxed);
}

Language Localization::systemLanguage() {
    // LANGUAGE is the user's ordered list of preferences; the first entry we have texts
    // for decides. Entries we lack ("fr:de") leave the choice to the locale.
    std::string_view preferences = environment("LANGUAGE");
    while (!preferences.empty()) {
        auto colon = preferences.find(':');
        if (auto language = languageOf(preferences.substr(0, colon))) return *language;
        preferences = colon == std::string_view::npos ? std::string_view() : preferences.substr(colon + 1);
    }
    // The locale of messages, with the precedence the C library gives these variables.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto locale = environment(variable);
        if (locale.empty()) continue;
        return languagePart(locale) == "zh" ? Language::chinese : Language::english;
    }
    return Language::english;
}

std::string tr(std::string_view chinese) {
    if (Localization::current() == Language::chinese) return std::string(chinese);
    auto table = platform::builtInTranslations();
    // The table is sorted by the keys' bytes, which is string_view's order too.
    auto entry = std::lower_bound(table.begin(), table.end(), chinese,
                                  [](const platform::TranslationEntry& candidate, std::string_view key) {
                                      return std::string_view(candidate.chinese) < key;
                                  });
    if (entry != table.end() && std::string_view(entry->chinese) == chinese) return entry->english;
    return std::string(chinese);
}

std::string trCount(std::string_view chinese, long long count, const std::vector<TrArgument>& arguments) {
    if (Localization::current() == Language::english) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UPluralRules, decltype(&uplrules_close)> rules(uplrules_open("en", &status), &uplrules_close);
        UChar keyword[16];
        const int32_t length = U_SUCCESS(status) ? uplrules_select(rules.get(), static_cast<double>(count), keyword,
                                                                   static_cast<int32_t>(std::size(keyword)), &status)
                                                 : 0;
        if (U_SUCCESS(status) && length > 0 && length < static_cast<int32_t>(std::size(keyword))) {
            std::string key(chinese);
            key += '#';
            for (int32_t index = 0; index < length; ++index) key += static_cast<char>(keyword[index]);
            auto form = tr(key);
            if (form != key) return substituteArguments(form, arguments);
        }
    }
    return tr(chinese, arguments);
}

std::string tr(std::string_view chinese, const std::vector<TrArgument>& arguments) {
    return substituteArguments(tr(chinese), arguments);
}

std::string substituteArguments(std::string_view format, const std::vector<TrArgument>& arguments) {
    std::string text;
    text.reserve(format.size());
    // Numbered marks leave this alone: "%2$@ %@" takes the second argument, then the first.
    std::size_t nextInTurn = 0;
    std::size_t index = 0;
    while (index < format.size()) {
        auto percent = format.find('%', index);
        text.append(format.substr(index, percent - index));
        if (percent == std::string_view::npos) break;

        auto mark = readMark(format.substr(percent));
        if (!mark) {
            text += '%';
            index = percent + 1;
            continue;
        }
        index = percent + mark->length;
        if (mark->kind == Mark::Kind::percent) {
            text += '%';
            continue;
        }
        // A mark consumes its turn even when it cannot be filled, so one bad argument
        // does not shift every later one.
        std::size_t position = mark->position ? *mark->position : nextInTurn++;
        const TrArgument* argument = position < arguments.size() ? &arguments[position] : nullptr;
        if (!appendArgument(text, *mark, argument)) text.append(format.substr(percent, mark->length));
    }
    return text;
}

}  // namespace vorlith
