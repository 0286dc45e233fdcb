/*
 * Turns raw shader text into lines with stable numbers in two passes. The first joins spliced
 * lines, and the second copies bytes while it cuts lines and takes comments out. Splices must go
 * first, because a line comment ending in a backslash continues on the next line.
 */
#include "core/shader/WESourceFile.h"

#include "platform/base/Utf8.h"

#include "core/shader/WELexer.h"

namespace vorlith {
namespace {

// Joins lines continued with a backslash and pads each joined line with as many empty
// lines as it swallowed, so every later line keeps its number.
std::string joiningSplices(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    std::string joined;
    joined.reserve(text.size());
    std::size_t splices = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        const char byte = text[index];
        if (byte == '\\' && index + 1 < text.size() && text[index + 1] == '\n') {
            ++splices;
            index += 2;
            continue;
        }
        if (byte == '\\' && index + 2 < text.size() && text[index + 1] == '\r' && text[index + 2] == '\n') {
            ++splices;
            index += 3;
            continue;
        }
        joined.push_back(byte);
        // The padding waits for the real end of the joined line. Splices still pending when the
        // text ends are dropped, so "a\" and a line feed give one line.
        if (byte == '\n' && splices > 0) {
            joined.append(splices, '\n');
            splices = 0;
        }
        ++index;
    }
    return joined;
}

}  // namespace

WESourceFile WESourceFile::make(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::string source = joiningSplices(text);

    WESourceFile file;
    file.bytes.reserve(source.size());
    std::size_t lineStart = 0;
    // The range is recorded before the line feed is stored, which keeps the line feed out of it.
    const auto endLine = [&] {
        file.lines.push_back(Line{lineStart, file.bytes.size()});
        file.bytes.push_back('\n');
        lineStart = file.bytes.size();
    };
    std::size_t index = 0;
    while (index < source.size()) {
        const char byte = source[index];
        if (byte == '\n') {
            endLine();
            ++index;
        } else if (byte == '/' && index + 1 < source.size() && source[index + 1] == '*') {
            file.bytes.push_back(' ');
            const std::size_t close = source.find("*/", index + 2);
            const std::size_t stop = close == std::string::npos ? source.size() : close;
            for (std::size_t inside = index + 2; inside < stop; ++inside) {
                if (source[inside] == '\n') endLine();
            }
            index = close == std::string::npos ? source.size() : close + 2;
        } else if (byte == '/' && index + 1 < source.size() && source[index + 1] == '/') {
            const std::size_t lineFeed = source.find('\n', index + 2);
            const std::size_t stop = lineFeed == std::string::npos ? source.size() : lineFeed;
            // The current line is not in the list yet, so the list's size is its index.
            file.comments[file.lines.size()] =
                platform::repairUtf8(std::string_view(source).substr(index + 2, stop - index - 2));
            // Stops on the line feed itself, so the next round ends the line.
            index = stop;
        } else {
            file.bytes.push_back(byte);
            ++index;
        }
    }
    file.lines.push_back(Line{lineStart, file.bytes.size()});
    return file;
}

}  // namespace vorlith
