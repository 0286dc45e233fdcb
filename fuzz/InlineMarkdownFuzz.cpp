// Feeds arbitrary release notes to the inline Markdown reader. It never throws; its spans
// lie inside the text, in order and without overlap, never cut a UTF-8 sequence, and carry
// only https links.
#include "core/update/InlineMarkdown.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::InlineMarkdown;
    const InlineMarkdown parsed = InlineMarkdown::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    std::size_t previousEnd = 0;
    auto isContinuation = [&](std::size_t index) {
        return index < parsed.text.size() && (static_cast<unsigned char>(parsed.text[index]) & 0xC0) == 0x80;
    };
    for (const auto& span : parsed.spans) {
        if (span.start < previousEnd || span.end <= span.start || span.end > parsed.text.size()) std::abort();
        if (isContinuation(span.start) || isContinuation(span.end)) std::abort();
        if (!span.link.empty() && (span.link.size() < 6 || (span.link[0] | 0x20) != 'h' || span.link[5] != ':'))
            std::abort();
        previousEnd = span.end;
    }
    return 0;
}
