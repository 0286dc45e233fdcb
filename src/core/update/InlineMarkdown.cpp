/*
 * Turns a line of Markdown into plain text plus a list of styled byte ranges. `parse` sends text
 * that is not valid UTF-8 to `plain`, which repairs it and reads no markup; the rest goes through
 * one `Parser`. Its `parseRange` scans from left to right, collects literal text, and calls itself
 * on the inside of each matched pair with the style extended. All text reaches the result through
 * `append` in source order, so the offsets of the spans can be taken from the length of the text
 * so far.
 */
#include "core/update/InlineMarkdown.h"

#include "platform/base/Utf8.h"

#include <array>
#include <cctype>
#include <map>

namespace vorlith {

namespace {

// The range excludes the space and the bytes of multi-byte UTF-8 characters, so a backslash before
// either stays in the text.
bool isAsciiPunctuation(char c) { return c >= 0x21 && c <= 0x7e && !std::isalnum(static_cast<unsigned char>(c)); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The formatting in force at one point of the recursion. Each level passes a changed copy down, so
// leaving a pair restores the outer style by itself.
struct Style {
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strikethrough = false;
    std::string link;
    bool plain() const { return !strong && !emphasis && !code && !strikethrough && link.empty(); }
};

class Parser {
public:
    explicit Parser(std::string_view source) : source_(source) {}

    InlineMarkdown run() {
        parseRange(0, source_.size(), Style{}, 0);
        return std::move(result_);
    }

private:
    // The next `delimiter` at or after `from` and before `end`; npos when none. Remembers
    // where a delimiter stops occurring, so unmatched openers cost one scan in all.
    std::size_t next(std::string_view delimiter, std::size_t from, std::size_t end) {
        auto& noneAfter = noneAfter_[std::string(delimiter)];
        if (noneAfter != 0 && from >= noneAfter - 1) return std::string_view::npos;
        for (std::size_t at = source_.find(delimiter, from); at != std::string_view::npos;
             at = source_.find(delimiter, at + 1)) {
            if (at > 0 && source_[at - 1] == '\\' && !escapedBackslash(at - 1)) continue;
            // A match beyond `end` is not recorded as absent, because an enclosing range may still
            // reach it.
            if (at + delimiter.size() > end) return std::string_view::npos;
            return at;
        }
        // The search ran to the end of the source and not just to `end`, so the answer holds for
        // any range. It is stored plus one because 0 means nothing is known yet: a miss from 5
        // stores 6, and later calls from 5 onwards return at once.
        noneAfter = from + 1;
        return std::string_view::npos;
    }

    // Whether the backslash at `index` is itself escaped.
    bool escapedBackslash(std::size_t index) const {
        std::size_t count = 0;
        // An odd number of backslashes before this one means it is escaped. In two backslashes and
        // a star, the second has one before it, so the star still counts as a delimiter; with
        // three backslashes the star is literal.
        while (index > 0 && source_[index - 1] == '\\') {
            --index;
            ++count;
        }
        return count % 2 == 1;
    }

    void append(std::string_view piece, const Style& style) {
        if (piece.empty()) return;
        const std::size_t start = result_.text.size();
        result_.text += piece;
        if (style.plain()) return;
        auto& spans = result_.spans;
        // An escape splits a styled stretch into several pieces. For "*a\*b*" the pieces "a" and
        // "*b" arrive one after the other, and the span 0 to 1 grows to 0 to 3 instead of a second
        // one being added.
        if (!spans.empty() && spans.back().end == start && sameStyle(spans.back(), style)) {
            spans.back().end = result_.text.size();
            return;
        }
        spans.push_back(InlineMarkdown::Span{start, result_.text.size(), style.strong, style.emphasis, style.code,
                                             style.strikethrough, style.link});
    }

    static bool sameStyle(const InlineMarkdown::Span& span, const Style& style) {
        return span.strong == style.strong && span.emphasis == style.emphasis && span.code == style.code &&
               span.strikethrough == style.strikethrough && span.link == style.link;
    }

    // Tries a pair of `delimiter`s at `at`: the opener followed, and the closer preceded,
    // by something other than white space. Returns the closer's index or npos.
    std::size_t closing(std::string_view delimiter, std::size_t at, std::size_t end) {
        const std::size_t inner = at + delimiter.size();
        if (inner >= end || isSpace(source_[inner])) return std::string_view::npos;
        // In "*a **b** c*" the search for a single star skips the pairs at 3 and 6 and settles on
        // the star at 10.
        std::size_t closer = next(delimiter, inner, end);
        // A single "*" or "_" does not close on half of a double one.
        while (closer != std::string_view::npos && delimiter.size() == 1 && closer + 1 < end &&
               source_[closer + 1] == delimiter[0]) {
            closer = next(delimiter, closer + 2, end);
        }
        // A double one closes on the last two of a longer run, so "**a *b***" nests.
        while (closer != std::string_view::npos && delimiter.size() == 2 && closer + 2 < end &&
               source_[closer + 2] == delimiter[0])
            ++closer;
        // An empty pair, or a closer after white space, fails outright without a search for a
        // later closer. In "*a *b*" the first star therefore stays literal, and the second one
        // pairs with the last.
        if (closer == std::string_view::npos || closer == inner || isSpace(source_[closer - 1]))
            return std::string_view::npos;
        return closer;
    }

    // `literal` marks the start of text that is scanned but not yet appended, and `at` the scan
    // position. In "a **b** c" the opener at 2 flushes "a ", the recursion appends "b" as the
    // strong span 2 to 3, and scanning resumes at 7. The flush has to come before the recursion,
    // or the text would end up out of order.
    void parseRange(std::size_t begin, std::size_t end, const Style& style, int depth) {
        std::size_t literal = begin;
        auto flush = [&](std::size_t upTo) {
            append(source_.substr(literal, upTo - literal), style);
            literal = upTo;
        };
        std::size_t at = begin;
        while (at < end) {
            const char c = source_[at];
            if (c == '\\' && at + 1 < end && isAsciiPunctuation(source_[at + 1])) {
                flush(at);
                // The pending text now begins after the backslash, which drops it, and the scan
                // skips the escaped character so that it cannot open anything.
                literal = at + 1;
                at += 2;
                continue;
            }
            if (c == '`') {
                std::size_t run = at;
                while (run < end && source_[run] == '`') ++run;
                const std::string_view ticks = source_.substr(at, run - at);
                std::size_t closer = source_.find(ticks, run);
                while (closer != std::string_view::npos && closer + ticks.size() < end &&
                       source_[closer + ticks.size()] == '`')
                    closer = source_.find(ticks, closer + ticks.size() + 1);
                if (closer == std::string_view::npos || closer + ticks.size() > end) {
                    // Without a closer the backticks stay in the pending text, since `literal` has
                    // not moved.
                    at = run;
                    continue;
                }
                flush(at);
                Style code = style;
                code.code = true;
                // The content is appended as it stands, without recursion, so markup and
                // backslashes inside code remain visible.
                append(source_.substr(run, closer - run), code);
                at = literal = closer + ticks.size();
                continue;
            }
            // At the depth limit brackets, stars, underscores and tildes are ordinary text, which
            // bounds the recursion. Escapes and code spans do not recurse and are still read.
            if (depth < InlineMarkdown::kMaxDepth && c == '[') {
                const std::size_t close = next("]", at + 1, end);
                if (close != std::string_view::npos && close + 1 < end && source_[close + 1] == '(') {
                    const std::size_t paren = next(")", close + 2, end);
                    if (paren != std::string_view::npos) {
                        std::string_view address = source_.substr(close + 2, paren - close - 2);
                        while (!address.empty() && isSpace(address.front())) address.remove_prefix(1);
                        while (!address.empty() && isSpace(address.back())) address.remove_suffix(1);
                        if (address.size() >= 2 && address.front() == '<' && address.back() == '>')
                            address = address.substr(1, address.size() - 2);
                        if (address.find_first_of(" \t\n\r") == std::string_view::npos) {
                            flush(at);
                            Style linked = style;
                            const bool https = address.size() > 6 && (address[0] | 0x20) == 'h' &&
                                               (address[1] | 0x20) == 't' && (address[2] | 0x20) == 't' &&
                                               (address[3] | 0x20) == 'p' && (address[4] | 0x20) == 's' &&
                                               address[5] == ':';
                            // Only an https address with something after the colon is kept; OR-ing
                            // 0x20 folds the case, so "HTTPS:" passes too. For other addresses the
                            // label is still shown, but it carries no link.
                            linked.link = https ? std::string(address) : std::string();
                            parseRange(at + 1, close, linked, depth + 1);
                            at = literal = paren + 1;
                            continue;
                        }
                    }
                }
            }
            if (depth < InlineMarkdown::kMaxDepth && (c == '*' || c == '_' || c == '~')) {
                const bool doubled = at + 1 < end && source_[at + 1] == c;
                if (c == '~' && !doubled) {
                    ++at;
                    continue;
                }
                const std::string_view delimiter = source_.substr(at, doubled ? 2 : 1);
                const std::size_t closer = closing(delimiter, at, end);
                if (closer != std::string_view::npos) {
                    flush(at);
                    Style inner = style;
                    if (c == '~')
                        inner.strikethrough = true;
                    else if (doubled)
                        inner.strong = true;
                    else
                        inner.emphasis = true;
                    parseRange(at + delimiter.size(), closer, inner, depth + 1);
                    at = literal = closer + delimiter.size();
                    continue;
                }
                // An opener without a closer is passed over whole, so a failed "**" is not tried
                // again as two single stars.
                at += delimiter.size();
                continue;
            }
            ++at;
        }
        flush(end);
    }

    std::string_view source_;
    InlineMarkdown result_;
    std::map<std::string, std::size_t> noneAfter_;
};

bool isValidUtf8(std::string_view text) {
    for (std::size_t index = 0; index < text.size();) {
        const std::size_t length = platform::utf8SequenceLength(text, index);
        if (length == 0) return false;
        index += length;
    }
    return true;
}

}  // namespace

InlineMarkdown InlineMarkdown::parse(std::string_view source) {
    // Delimiters are ASCII, and in valid UTF-8 such bytes do not occur inside a longer character,
    // so cutting at them cannot split one. Invalid input gives no such guarantee.
    if (!isValidUtf8(source)) return plain(source);
    return Parser(source).run();
}

InlineMarkdown InlineMarkdown::plain(std::string_view source) {
    InlineMarkdown result;
    // The result has text but no spans, so markup characters show as they were written.
    result.text = platform::repairUtf8(source);
    return result;
}

}  // namespace vorlith
