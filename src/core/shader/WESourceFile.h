#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// One source text ready for line-wise work: byte-order mark dropped, spliced lines joined
// (keeping line numbers), block comments replaced by a space and line comments kept apart.
struct WESourceFile {
    struct Line {
        std::size_t begin = 0;
        std::size_t end = 0;  // exclusive, before the line feed
        bool operator==(const Line&) const = default;
    };

    std::string bytes;
    std::vector<Line> lines;                      // the last line is listed even when empty
    std::map<std::size_t, std::string> comments;  // line index -> text after the "//"

    static WESourceFile make(std::string_view text);

    [[nodiscard]] std::string_view text(const Line& line) const {
        return std::string_view(bytes).substr(line.begin, line.end - line.begin);
    }
};

}  // namespace vorlith
