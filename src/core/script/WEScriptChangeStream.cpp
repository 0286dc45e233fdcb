/*
 * Walks a stream of length-prefixed records with one cursor that counted() and parse() both
 * advance, and turns a comma-separated list into integers. A bad record ends parsing and keeps the
 * records already read, while a bad list part is skipped and the rest still read. Payloads are cut
 * while still UTF-16, because their lengths count UTF-16 units, and converted afterwards.
 */
#include "core/script/WEScriptChangeStream.h"

#include "core/script/WEScriptText.h"

#include <charconv>
#include <optional>

namespace vorlith {

namespace {

// 1 to 12 decimal digits and a ":"; `at` moves past them.
std::optional<std::int64_t> counted(std::u16string_view text, std::size_t& at) {
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
        // Twelve digits reach 999999999999 at most, so the multiplication below can't overflow.
        if (++digits > WEScriptChangeStream::maxDigits) return std::nullopt;
        value = value * 10 + (text[at] - u'0');
        ++at;
    }
    if (digits == 0 || at >= text.size() || text[at] != u':') return std::nullopt;
    ++at;
    return value;
}

}  // namespace

std::vector<WEScriptChangeRecord> WEScriptChangeStream::parse(std::u16string_view stream) {
    std::vector<WEScriptChangeRecord> records;
    std::size_t at = 0;
    // The cursor never passes the size, so this unsigned subtraction can't wrap.
    while (stream.size() - at >= 2) {
        const char16_t letter = stream[at];
        if (letter != u't' && letter != u'p' && letter != u'o' && letter != u'd' && letter != u'h' && letter != u'x')
            break;
        ++at;
        const std::optional<std::int64_t> number = counted(stream, at);
        if (!number) break;
        const std::optional<std::int64_t> length = counted(stream, at);
        if (!length || static_cast<std::uint64_t>(*length) > stream.size() - at) break;
        records.push_back({static_cast<char>(letter), *number, scriptUtf8(stream.substr(at, *length))});
        at += *length;
    }
    return records;
}

std::vector<std::int64_t> WEScriptChangeStream::integers(std::string_view list) {
    std::vector<std::int64_t> values;
    std::size_t start = 0;
    // With <=, an empty list or a trailing comma gives one last empty part, which is dropped
    // below.
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        const std::string_view part = list.substr(start, comma - start);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The whole part must be used up, so "3x" and " 3" are dropped, as is a number too big for
        // 64 bits.
        if (!part.empty() && error == std::errc() && end == part.data() + part.size()) values.push_back(value);
        start = comma + 1;
    }
    return values;
}

}  // namespace vorlith
