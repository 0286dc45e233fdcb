/*
 * Reads the JSON annotations that a translated program keeps as text. Strict JSON is tried on the
 * text as given, and the looser reading of the repaired text runs only when that gives no object.
 * Each call of an annotation() method parses again, since nothing is cached.
 */
#include "core/shader/WEShaderProgram.h"

#include "platform/base/Utf8.h"

#include "core/shader/WELexer.h"
#include "core/we/WEJSON.h"

#include <nlohmann/json.hpp>

namespace vorlith {
namespace {

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }
bool isLetter(char byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }

std::optional<nlohmann::json> annotationOf(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return WEShaderProgram::readAnnotation(*text);
}

}  // namespace

std::optional<nlohmann::json> WEShaderProgram::readAnnotation(std::string_view text) {
    if (auto strict = WEJSON::object(text, WEJSON::Options::none); strict && strict->is_object()) return strict;
    if (auto lenient = WEJSON::object(droppingLeadingZeros(text), WEJSON::Options::json5);
        lenient && lenient->is_object()) {
        return lenient;
    }
    return std::nullopt;
}

std::string WEShaderProgram::droppingLeadingZeros(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    // Holds the quote character that opened the current string, so a ' inside double quotes does
    // not close it.
    char quote = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char byte = text[index];
        if (quote != 0) {
            result.push_back(byte);
            // An escaped character is copied together with its backslash, so an escaped quote
            // inside a string does not end it.
            if (byte == '\\' && index + 1 < text.size()) {
                result.push_back(text[++index]);
            } else if (byte == quote) {
                quote = 0;
            }
            continue;
        }
        if (byte == '"' || byte == '\'') {
            quote = byte;
            result.push_back(byte);
            continue;
        }
        if (byte == '0' && index + 1 < text.size() && isDigit(text[index + 1])) {
            const char last = result.empty() ? '\0' : result.back();
            // A zero goes only when a digit follows and no number or word runs up to it: 007
            // becomes 7, while 100 and 0.05 stay, as last is "1" and "." there.
            const bool partOfWord = isDigit(last) || isLetter(last) || last == '$' || last == '.' || last == '_';
            if (!partOfWord) continue;
        }
        result.push_back(byte);
    }
    return platform::repairUtf8(result);
}

std::optional<nlohmann::json> WEShaderProgram::Uniform::annotation() const { return annotationOf(annotationJSON); }
std::optional<nlohmann::json> WEShaderProgram::TextureSlot::annotation() const { return annotationOf(annotationJSON); }
std::optional<nlohmann::json> WEShaderProgram::Combo::annotation() const { return readAnnotation(annotationJSON); }

}  // namespace vorlith
