#pragma once

// The change stream is the text every prelude entry returns: records of a letter, a decimal
// number, ":", the payload's length in UTF-16 units, ":" and the payload, with nothing in
// between. It comes from script-controlled JavaScript, so the parser trusts nothing in it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

struct WEScriptChangeRecord {
    char letter = 0;  // one of t, p, o, d, h, x
    std::int64_t number = 0;
    std::string payload;  // UTF-8; invalid UTF-16 replaced

    bool operator==(const WEScriptChangeRecord&) const = default;
};

struct WEScriptChangeStream {
    static constexpr std::size_t maxDigits = 12;

    // The records up to the first one that is malformed, runs past the end or has an
    // unknown letter; what follows it is ignored.
    static std::vector<WEScriptChangeRecord> parse(std::u16string_view stream);
    // The decimal integers of a comma-separated list; empty and unreadable parts are left out.
    static std::vector<std::int64_t> integers(std::string_view list);
};

}  // namespace vorlith
