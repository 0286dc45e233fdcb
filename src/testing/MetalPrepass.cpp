/*
 * Rewrites shader source in one left-to-right pass, copying to the output whatever it does not
 * recognise. Preprocessor lines and line comments go through verbatim, identifiers are checked for
 * vector constructor calls, and numeric literals go to a helper that settles their suffix. Each
 * branch of the loop consumes its whole token and moves the index past it, so no later turn starts
 * in the middle of a word or number.
 */
#include "testing/MetalPrepass.h"

#include <set>
#include <string>

namespace vorlith::testing {
namespace {

bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Built once, on the first call. The transparent std::less<> lets contains take a string_view
// without making a std::string.
const std::set<std::string, std::less<>>& vectorNames() {
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> made;
        for (const char* base : {"float", "half", "int", "uint", "bool", "short", "vec", "ivec", "uvec", "bvec"}) {
            for (int n = 2; n <= 4; ++n) made.insert(std::string(base) + std::to_string(n));
        }
        return made;
    }();
    return names;
}

std::string number(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Hex leaves before the suffix tests because f is also a hex digit: 0xff would otherwise be
    // cut to 0xf.
    if (lower.starts_with("0x")) return std::string(text);
    const bool floating = lower.find('.') != std::string::npos || lower.find('e') != std::string::npos;
    // 0.5h becomes metal::half(0.5f) and 2h becomes metal::half(2.0f); C++ rejects an f suffix on
    // a bare integer, hence the added .0.
    if (lower.ends_with("h")) {
        std::string value(text.substr(0, text.size() - 1));
        if (!floating) value += ".0";
        return "metal::half(" + value + "f)";
    }
    if (lower.ends_with("f")) {
        std::string value(text.substr(0, text.size() - 1));
        if (!floating) value += ".0";
        return value + "f";
    }
    // An unsuffixed 1.5 would be a double in C++, so it becomes 1.5f, while an integer such as 3
    // stays as it is.
    if (floating) return std::string(text) + "f";
    return std::string(text);
}

}  // namespace

std::string metalPrepass(std::string_view msl) {
    std::string out;
    out.reserve(msl.size() + msl.size() / 4);
    std::size_t i = 0;
    bool lineStart = true;
    while (i < msl.size()) {
        const char c = msl[i];
        // lineStart survives leading blanks, so indented directives count too. The newline is left
        // for the next turn.
        if (lineStart && c == '#') {
            const std::size_t end = msl.find('\n', i);
            const std::string_view line =
                msl.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
            out += line;
            i += line.size();
            continue;
        }
        if (c == '\n') {
            lineStart = true;
            out.push_back(c);
            ++i;
            continue;
        }
        if (c != ' ' && c != '\t') lineStart = false;
        if (c == '/' && i + 1 < msl.size() && msl[i + 1] == '/') {
            const std::size_t end = msl.find('\n', i);
            const std::size_t stop = end == std::string_view::npos ? msl.size() : end;
            out.append(msl.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (isIdentifierStart(c)) {
            std::size_t end = i;
            while (end < msl.size() && isIdentifierPart(msl[end])) ++end;
            const std::string_view word = msl.substr(i, end - i);
            // Tests the last character written, so a.float2( is left alone as a member.
            const bool afterMember = !out.empty() && (out.back() == '.' || out.back() == ':');
            if (!afterMember && vectorNames().contains(word) && end < msl.size() && msl[end] == '(') {
                out += "_we_make<" + std::string(word) + ">";
            } else if (!afterMember && word == "vec" && end < msl.size() && msl[end] == '<') {
                // vec<float, 3>(x) becomes _we_make<vec<float, 3>>(x). Without a parenthesis after
                // the bracket, as in a declaration, only the word is copied.
                const std::size_t close = msl.find('>', end);
                if (close != std::string_view::npos && close + 1 < msl.size() && msl[close + 1] == '(') {
                    out += "_we_make<" + std::string(msl.substr(i, close + 1 - i)) + ">";
                    i = close + 1;
                    continue;
                }
                out.append(word);
            } else {
                out.append(word);
            }
            i = end;
            continue;
        }
        if (isDigit(c) || (c == '.' && i + 1 < msl.size() && isDigit(msl[i + 1]))) {
            std::size_t end = i + 1;
            // A sign joins the literal only after an exponent: 1e-3 is one token, 1-3 is three. In
            // 0xe+1 the e is a digit, so hex is excluded.
            while (end < msl.size() &&
                   (isIdentifierPart(msl[end]) || msl[end] == '.' ||
                    ((msl[end] == '+' || msl[end] == '-') && (msl[end - 1] == 'e' || msl[end - 1] == 'E') &&
                     !(msl[i] == '0' && i + 1 < msl.size() && (msl[i + 1] == 'x' || msl[i + 1] == 'X'))))) {
                ++end;
            }
            out += number(msl.substr(i, end - i));
            i = end;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

}  // namespace vorlith::testing
