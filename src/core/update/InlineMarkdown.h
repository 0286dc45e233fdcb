#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// Release notes read as Markdown's inline syntax only: emphasis ("*" or "_"), strong
// emphasis ("**" or "__"), code ("`"), strike-through ("~~"), links ("[text](address)")
// and backslash escapes. Everything else, block syntax included, stays as written, and
// white space and line breaks are kept. A delimiter without its partner stays literal
// text, as in CommonMark. Styles are ranges of the plain text, for a view to turn into
// attributes of its own: nothing here is markup for another parser.
struct InlineMarkdown {
    struct Span {
        // Byte offsets into `text`, start inclusive, end exclusive.
        std::size_t start = 0;
        std::size_t end = 0;
        bool strong = false;
        bool emphasis = false;
        bool code = false;
        bool strikethrough = false;
        // A link's address; only https addresses are kept (any case of the scheme), any
        // other link is shown as its text alone.
        std::string link;
        friend bool operator==(const Span&, const Span&) = default;
    };

    std::string text;
    std::vector<Span> spans;
    friend bool operator==(const InlineMarkdown&, const InlineMarkdown&) = default;

    // Nesting deeper than this is kept as literal text, so hostile notes cannot exhaust
    // the stack.
    static constexpr int kMaxDepth = 16;

    // Invalid UTF-8 is not Markdown: such notes come back as their bytes unstyled, with
    // each invalid byte replaced by U+FFFD.
    static InlineMarkdown parse(std::string_view source);
    // The text alone.
    static InlineMarkdown plain(std::string_view source);
};

}  // namespace vorlith
