/*
 * Collects combo declarations and texture slots from raw shader text, line by line. `scan` passes
 * a line's comment to `scanComment`, then looks at the line itself for a sampler uniform, a format
 * test or an include, whose text it scans recursively one level deeper. Results pile up in the
 * members over all calls, so the order of the scans decides which duplicate is kept.
 * `addTestedFormats` has to follow the last scan, because a sampler and the #if testing its format
 * may stand in different texts.
 */
#include "core/shader/WEDeclarationScanner.h"

#include "core/shader/WELexer.h"
#include "core/shader/WEShaderTextureKind.h"
#include "core/shader/WETextureIndex.h"
#include "platform/base/Text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

namespace vorlith {
namespace {

using Combo = WEShaderProgram::Combo;
using TextureCombo = WEShaderProgram::TextureCombo;

// Truncates toward zero, saturating where a plain conversion would be undefined: NaN
// gives 0, values beyond the range give its ends.
std::int64_t saturatingInteger(double value) {
    // NaN compares false with everything, so it would slip past both range tests below and reach
    // the cast.
    if (std::isnan(value)) return 0;
    // 2^63 is exact as a double while the largest signed value, 2^63 - 1, is not. Hence >= at the
    // upper end but < at the lower one, where -2^63 itself still fits.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
}

// Callers check `isNumberOrBoolean` first, since `get<double>` throws for other types. The
// unsigned test comes before the integer one because the library counts unsigned values as
// integers too, and 18446744073709551615 would then turn negative instead of saturating.
std::int64_t numberValue(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return unsignedValue > largest ? std::numeric_limits<std::int64_t>::max()
                                       : static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return saturatingInteger(value.get<double>());
}

bool isNumberOrBoolean(const nlohmann::json& value) { return value.is_number() || value.is_boolean(); }

// Gives 0 for text that is not entirely a decimal integer in range, so "12x" is 0 and too large a
// text does not saturate as a JSON number does.
std::int64_t decimalText(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // `from_chars` takes a minus but no plus, so the plus is removed by hand. Without this
        // test "+-3" would then be read as -3.
        if (text.starts_with('-') || text.starts_with('+')) return 0;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return 0;
    return value;
}

// A missing key, a value that is not a string and an empty string all give the same absent result,
// so callers have one case to handle.
std::optional<std::string> nonEmptyText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    std::string text = found->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

std::string formatComboName(std::int64_t index) { return "TEX" + std::to_string(index) + "FORMAT"; }

}  // namespace

WEDeclarationScanner::WEDeclarationScanner(TextSource include, WEShaderLimits limits)
    : include_(std::move(include)), limits_(limits) {}

// Absent can mean that the name carries no slot or that its slot is too high. Only the second sets
// `refusal_`, and only the first such name is kept.
std::optional<std::int64_t> WEDeclarationScanner::samplerSlot(const std::string& name) {
    const auto index = textureIndex(name);
    if (index && *index >= weTextureSlotCount) {
        if (!refusal_) refusal_.emplace(textureSlotMessage(name));
        return std::nullopt;
    }
    return index;
}

void WEDeclarationScanner::scan(std::string_view text, std::int64_t depth) {
    // A text past either limit is skipped whole and silently, while one exactly at a limit is
    // still read.
    if (depth > limits_.maxIncludeDepth || static_cast<std::int64_t>(text.size()) > limits_.maxSourceBytes) return;
    const WESourceFile file = WESourceFile::make(text);
    for (std::size_t lineIndex = 0; lineIndex < file.lines.size(); ++lineIndex) {
        const WESourceFile::Line& line = file.lines[lineIndex];
        if (const auto comment = file.comments.find(lineIndex); comment != file.comments.end()) {
            scanComment(comment->second, file, line);
        }
        const std::string_view rest = platform::trimmedStart(file.text(line), platform::kSpacesAndTabs);
        if (rest.starts_with("uniform")) {
            std::vector<WEToken> tokens;
            WELexer::tokenize(file.text(line), WEToken::blank, tokens);
            // The declaration has to read `uniform`, a texture kind, then the name, as the first
            // three tokens.
            if (tokens.size() >= 3 && parseTextureKind(tokens[1].text)) {
                if (const auto slot = samplerSlot(tokens[2].text)) declaredTextures_.insert(*slot);
            }
        } else if (rest.starts_with("#")) {
            std::vector<WEToken> tokens;
            // Lexing starts after the #, so "#  if" also has the directive's name as its first
            // token.
            WELexer::tokenize(rest.substr(1), WEToken::blank, tokens);
            if (tokens.empty()) continue;
            if (tokens[0].text == "if" || tokens[0].text == "elif") {
                for (const auto& token : tokens) {
                    const std::string& word = token.text;
                    // "TEX" and "FORMAT" are 9 characters together. The length test keeps the
                    // unsigned `word.size() - 9` below from wrapping.
                    if (!token.isIdentifier() || word.size() < 9 || !word.starts_with("TEX") ||
                        !word.ends_with("FORMAT")) {
                        continue;
                    }
                    // For TEX12FORMAT this takes 2 characters from position 3 and looks up
                    // g_Texture12. A slot that is too high is dropped without a refusal, since a
                    // test declares no sampler.
                    const auto slot = textureIndex("g_Texture" + word.substr(3, word.size() - 9));
                    if (slot && *slot < weTextureSlotCount) testedFormats_.insert(*slot);
                }
            } else if (tokens.size() >= 2 && tokens[0].text == "include" && tokens[1].kind == WEToken::Kind::string) {
                const std::string& quoted = tokens[1].text;
                // Quotes go first, then blanks inside them, so " nested.h " and "nested.h" are one
                // include.
                const std::string name(
                    platform::trimmed(quoted.size() >= 2 ? std::string_view(quoted).substr(1, quoted.size() - 2) : "",
                                      platform::kSpacesAndTabs));
                // A name is followed once for the scanner's lifetime, which ends include cycles
                // and means that a file shared by both stages is read only for the first.
                if (seen_.contains(name) || includes_ >= limits_.maxIncludes) continue;
                // Counted and remembered even when the callback has nothing.
                seen_.insert(name);
                ++includes_;
                // `scan` takes only a view, so `included` has to own the text until the recursive
                // call returns.
                if (const auto included = include_ ? include_(name) : std::nullopt) scan(*included, depth + 1);
            }
        }
    }
}

void WEDeclarationScanner::scanComment(std::string_view comment, const WESourceFile& file,
                                       const WESourceFile::Line& line) {
    const std::string_view rest = platform::trimmedStart(comment, platform::kSpacesAndTabs);
    std::string_view marker;
    if (rest.starts_with("[COMBO]")) {
        marker = "[COMBO]";
    } else if (rest.starts_with("[COMBO_OFF]")) {
        marker = "[COMBO_OFF]";
    }
    if (!marker.empty()) {
        // Only leading blanks are removed. The text is stored as written in `annotationJSON`,
        // trailing blanks included.
        const std::string_view jsonText = platform::trimmedStart(rest.substr(marker.size()), platform::kSpacesAndTabs);
        const auto annotation = WEShaderProgram::readAnnotation(jsonText);
        if (!annotation) return;
        const auto comboName = nonEmptyText(*annotation, "combo");
        if (!comboName) return;
        // Uppercasing before the duplicate search makes "blur" and "BLUR" the same combo.
        const std::string name = platform::asciiUppercased(*comboName);
        for (const auto& combo : combos_) {
            if (combo.name == name) return;  // the first declaration wins
        }
        // Stays 0 when the default is missing, null, an array or an object.
        std::int64_t defaultValue = 0;
        if (const auto found = annotation->find("default"); found != annotation->end()) {
            if (isNumberOrBoolean(*found)) {
                defaultValue = numberValue(*found);
            } else if (found->is_string()) {
                defaultValue = decimalText(found->get<std::string>());
            }
        }
        combos_.push_back(Combo{.name = name,
                                .defaultValue = defaultValue,
                                .off = marker == "[COMBO_OFF]",
                                .annotationJSON = std::string(jsonText)});
        return;
    }

    // A cheap filter before lexing the line. The search for "combo" also matches "formatcombo", so
    // an annotation with only that key gets through.
    if (!rest.starts_with("{") || rest.find("combo") == std::string_view::npos) return;
    std::vector<WEToken> tokens;
    WELexer::tokenize(file.text(line), WEToken::blank, tokens);
    if (tokens.size() < 3 || tokens[0].text != "uniform" || !parseTextureKind(tokens[1].text) ||
        !tokens[2].isIdentifier()) {
        return;
    }
    const auto annotation = WEShaderProgram::readAnnotation(rest);
    if (!annotation) return;
    const std::string& sampler = tokens[2].text;
    // A sampler without a slot can still have a bound combo, but no format combo, because that
    // name is built from the slot number.
    const auto index = samplerSlot(sampler);
    if (const auto comboName = nonEmptyText(*annotation, "combo")) {
        addTextureCombo(TextureCombo{.sampler = sampler,
                                     .index = index,
                                     .combo = platform::asciiUppercased(*comboName),
                                     .kind = TextureCombo::Kind::bound});
    }
    if (const auto format = annotation->find("formatcombo");
        index && format != annotation->end() && isNumberOrBoolean(*format)) {
        // A nonzero number counts like true; a string such as "1" was already left out by the type
        // test.
        const bool truthy = format->is_boolean() ? format->get<bool>() : format->get<double>() != 0;
        if (truthy) {
            addTextureCombo(TextureCombo{.sampler = sampler,
                                         .index = index,
                                         .combo = formatComboName(*index),
                                         .kind = TextureCombo::Kind::format});
        }
    }
}

// One entry per sampler and kind: a second declaration of the same sampler is dropped even if it
// names another combo.
void WEDeclarationScanner::addTextureCombo(TextureCombo combo) {
    for (const auto& existing : textureCombos_) {
        if (existing.sampler == combo.sampler && existing.kind == combo.kind) return;
    }
    textureCombos_.push_back(std::move(combo));
}

void WEDeclarationScanner::addTestedFormats() {
    // Both sets are ordered, so the slots come in ascending order.
    for (const std::int64_t slot : declaredTextures_) {
        // Needs both a declaration and a test of the slot. If an annotation already gave this
        // sampler a format combo, `addTextureCombo` drops the repeat.
        if (!testedFormats_.contains(slot)) continue;
        addTextureCombo(TextureCombo{.sampler = "g_Texture" + std::to_string(slot),
                                     .index = slot,
                                     .combo = formatComboName(slot),
                                     .kind = TextureCombo::Kind::format});
    }
}

}  // namespace vorlith
