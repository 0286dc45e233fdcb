/*
 * Reads and edits one key of an INI-style text held in memory; no file is opened here. Both public
 * functions rely on `find`, which splits the text into lines and notes where the group and its key
 * stand. `withImage` then makes its change on a copy, using offsets taken from the original text,
 * so each offset must be used before an edit shifts what lies behind it.
 */
#include "core/lockers/KScreenLockerSettings.h"

#include <vector>

namespace vorlith::KScreenLockerSettings {

namespace {

constexpr std::string_view kKey = "Image";

struct Line {
    std::size_t begin;
    // Past the line's text, before its newline.
    std::size_t textEnd;
    // Past its newline (or the file's end).
    std::size_t end;
};

// For "a\nb" this gives {0, 1, 2} and {2, 3, 3}. A final newline starts no further line, and an
// empty text has none.
std::vector<Line> lines(std::string_view text) {
    std::vector<Line> result;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto newline = text.find('\n', begin);
        const std::size_t textEnd = newline == std::string_view::npos ? text.size() : newline;
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        result.push_back({begin, textEnd, end});
        begin = end;
    }
    return result;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool isGroupLine(std::string_view line) { return trim(line).starts_with('['); }

// `group` and `key` are indices into `lines`. A key is only looked for after the group is found,
// so `key` being set means `group` is too.
struct Found {
    std::vector<Line> lines;
    // The group's line, and the line of the key within the group.
    std::optional<std::size_t> group;
    std::optional<std::size_t> key;
};

// Searches the first matching group, up to the next line that opens one. If the key is repeated
// there, the last one counts.
Found find(std::string_view text) {
    Found found{lines(text), std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < found.lines.size(); ++i) {
        const auto& line = found.lines[i];
        const std::string_view shown = text.substr(line.begin, line.textEnd - line.begin);
        if (!found.group) {
            if (trim(shown) == pictureGroup) found.group = i;
            continue;
        }
        if (isGroupLine(shown)) break;
        const auto equals = shown.find('=');
        if (equals != std::string_view::npos && trim(shown.substr(0, equals)) == kKey) found.key = i;
    }
    return found;
}

}  // namespace

std::optional<std::string> image(std::string_view text) {
    const Found found = find(text);
    if (!found.key) return std::nullopt;
    const auto& line = found.lines[*found.key];
    const std::string_view shown = text.substr(line.begin, line.textEnd - line.begin);
    // Cuts at the first '=', so the value may contain more of them. An empty value gives an empty
    // string, not none.
    return std::string(trim(shown.substr(shown.find('=') + 1)));
}

std::string withImage(std::string_view text, const std::optional<std::string>& value) {
    const Found found = find(text);
    std::string result(text);
    if (value) {
        const std::string entry = std::string(kKey) + "=" + *value;
        if (found.key) {
            const auto& line = found.lines[*found.key];
            // Stops at `textEnd`, so the newline stays while spacing around '=' and a '\r' are
            // replaced.
            result.replace(line.begin, line.textEnd - line.begin, entry);
        } else if (found.group) {
            const auto& line = found.lines[*found.group];
            // If the group's line ends the text without a newline, the break goes before the entry
            // instead of after it.
            const bool ended = line.end > line.textEnd;
            result.insert(line.end, (ended ? "" : "\n") + entry + (ended ? "\n" : ""));
        } else {
            if (!result.empty() && result.back() != '\n') result += '\n';
            if (!result.empty()) result += '\n';
            result += std::string(pictureGroup) + "\n" + entry + "\n";
        }
        return result;
    }
    if (!found.key) return result;
    const auto& key = found.lines[*found.key];
    const auto& group = found.lines[*found.group];
    // Empty means the key directly follows the group's line and is itself followed by another
    // group or the end. Even a blank line in between keeps the group.
    const bool groupLeftEmpty =
        *found.key == *found.group + 1 &&
        (*found.key + 1 == found.lines.size() ||
         isGroupLine(text.substr(found.lines[*found.key + 1].begin,
                                 found.lines[*found.key + 1].textEnd - found.lines[*found.key + 1].begin)));
    if (!groupLeftEmpty) {
        result.erase(key.begin, key.end - key.begin);
        return result;
    }
    std::size_t begin = group.begin;
    const bool atEnd = key.end == text.size();
    // The blank line that set the group apart at the file's end goes with it.
    if (atEnd && *found.group > 0) {
        const auto& before = found.lines[*found.group - 1];
        if (trim(text.substr(before.begin, before.textEnd - before.begin)).empty()) begin = before.begin;
    }
    // The lines are adjacent, so one erase takes the group, the key and any blank line chosen
    // above.
    result.erase(begin, key.end - begin);
    return result;
}

}  // namespace vorlith::KScreenLockerSettings
