/*
 * Parses the text of an XScreenSaver settings file and makes edited copies of it, without touching
 * the disk or keeping state between calls. entries() cuts the text into entries with their byte
 * ranges, and programs() takes the list value apart. selecting() and restoring() use those ranges
 * to replace whole entries one after another, parsing the new text again each time because a
 * replacement can move the offsets behind it. What lies outside a replaced range is copied as it
 * is.
 */
#include "core/lockers/XScreenSaverSettings.h"

#include "platform/base/Error.h"

#include <algorithm>
#include <charconv>

namespace vorlith {

namespace {

// No line break here: entries() has already cut the lines when it takes blanks off.
constexpr std::string_view kBlanks = " \t\r";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// The pieces of a "programs" value between its "\n" marks, blanks taken off, empty ones left out.
std::vector<std::string> programPieces(std::string_view value) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= value.size()) {
        // The mark is two characters in the file, a backslash and an n, not a line break. A value
        // that ends in a mark leaves an empty last piece, which is dropped: "maze \n" gives one
        // piece.
        const auto mark = value.find("\\n", start);
        const auto piece = trimmed(value.substr(start, mark == std::string_view::npos ? value.npos : mark - start));
        if (!piece.empty()) pieces.emplace_back(piece);
        if (mark == std::string_view::npos) break;
        start = mark + 2;
    }
    return pieces;
}

std::string_view firstWord(std::string_view command) {
    command = trimmed(command);
    return command.substr(0, command.find_first_of(kBlanks));
}

// XScreenSaver hands the command line to a shell: a path with anything but these characters
// would need quoting that no reader of the file could match again.
bool isPlainPath(std::string_view path) {
    return path.starts_with('/') && std::all_of(path.begin(), path.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                      c == '.' || c == '_' || c == '+' || c == '-';
           });
}

// `text` with the entry `name` replaced by `bytes` (taken out when they are empty), or with
// `bytes` added at the end when it has no such entry.
std::string withEntry(std::string_view text, std::string_view name, std::string_view bytes) {
    std::string result(text);
    if (const auto entry = XScreenSaverSettings::entry(text, name)) {
        result.replace(entry->begin, entry->end - entry->begin, bytes);
        return result;
    }
    if (bytes.empty()) return result;
    // Without this break an unfinished last line would swallow the new entry: "timeout: 0:05:00"
    // would become "timeout: 0:05:00programs:".
    if (!result.empty() && result.back() != '\n') result += '\n';
    result += bytes;
    return result;
}

}  // namespace

std::vector<XScreenSaverSettings::Entry> XScreenSaverSettings::entries(std::string_view text) {
    std::vector<Entry> found;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t begin = position;
        std::string joined;
        bool first = true;
        bool continues = true;
        while (continues && position < text.size()) {
            const auto newline = text.find('\n', position);
            const std::size_t lineEnd = newline == std::string_view::npos ? text.size() : newline;
            std::string_view line = text.substr(position, lineEnd - position);
            position = newline == std::string_view::npos ? text.size() : newline + 1;
            // Taken off before the backslash test, or a continued line with a Windows line end
            // would not count as continued.
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (first) {
                const auto lead = trimmed(line);
                // Comments and blank lines belong to no entry.
                if (lead.empty() || lead.front() == '#' || lead.front() == '!') break;
                // Only the first line is tested for being a comment: inside a continued value a
                // line starting with # is part of the value, and a blank one ends it.
                first = false;
            }
            continues = line.ends_with('\\');
            if (continues) line.remove_suffix(1);
            joined += line;
        }
        if (first) continue;
        const auto colon = joined.find(':');
        // A line without a colon yields no entry, but its bytes stay in the text.
        if (colon == std::string::npos) continue;
        // The first colon splits name and value, so "timeout: 0:10:00" keeps "0:10:00" whole.
        found.push_back(Entry{std::string(trimmed(std::string_view(joined).substr(0, colon))), begin, position,
                              std::string(trimmed(std::string_view(joined).substr(colon + 1)))});
    }
    return found;
}

std::optional<XScreenSaverSettings::Entry> XScreenSaverSettings::entry(std::string_view text, std::string_view name) {
    // XScreenSaver takes the last of two entries with one name, as a later line overrides.
    std::optional<Entry> last;
    for (auto& each : entries(text))
        if (each.name == name) last = std::move(each);
    return last;
}

std::vector<XScreenSaverSettings::Program> XScreenSaverSettings::programs(std::string_view value) {
    std::vector<Program> list;
    for (const auto& piece : programPieces(value)) {
        std::string_view rest = piece;
        Program program;
        if (rest.starts_with('-')) {
            program.enabled = false;
            rest = trimmed(rest.substr(1));
        }
        // A visual such as "GL:" before the rest.
        const auto word = firstWord(rest);
        // A first word counts as a visual when it ends in a colon and has no slash or quote. One
        // that follows the label, as in "Bouncing Cow" GL: bouncingcow, stays in the command.
        if (word.size() > 1 && word.ends_with(':') && word.find_first_of("/\"") == std::string_view::npos)
            rest = trimmed(rest.substr(word.size()));
        if (rest.starts_with('"')) {
            const auto close = rest.find('"', 1);
            // Without a closing quote the label stays empty and the text stays in the command.
            if (close != std::string_view::npos) {
                program.label = std::string(rest.substr(1, close - 1));
                rest = trimmed(rest.substr(close + 1));
            }
        }
        program.command = std::string(rest);
        list.push_back(std::move(program));
    }
    return list;
}

bool XScreenSaverSettings::selects(std::string_view text, std::string_view program) {
    const auto mode = entry(text, kMode);
    const auto selected = entry(text, kSelected);
    const auto list = entry(text, kPrograms);
    if (!mode || mode->value != "one" || !selected || !list) return false;
    std::size_t index = 0;
    const auto& number = selected->value;
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), index);
    // The whole value must be an unsigned number: "-1" and "three" fail to parse, and "3x" stops
    // before its end.
    if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size()) return false;
    const auto listed = programs(list->value);
    return index < listed.size() && firstWord(listed[index].command) == program;
}

std::string XScreenSaverSettings::selecting(std::string_view text, std::string_view program) {
    if (selects(text, program)) return std::string(text);
    if (!isPlainPath(program))
        throw Error("XScreenSaver's settings can't name the program at " + std::string(program) +
                    ": its path needs quoting");
    const auto list = entry(text, kPrograms);
    const auto listed = list ? programs(list->value) : std::vector<Program>();
    std::string result(text);
    std::size_t index = 0;
    const auto ours = std::find_if(listed.begin(), listed.end(), [&](const Program& each) {
        // A disabled entry does not count even when it runs the program; a new one is then added
        // at the end.
        return each.enabled && firstWord(each.command) == program;
    });
    if (ours != listed.end()) {
        index = static_cast<std::size_t>(ours - listed.begin());
    } else {
        // Written the way XScreenSaver's settings write the list: one program a line.
        std::string bytes = "programs:\t\t\\\n";
        // The pieces are copied raw rather than rebuilt from Program, so the "-" marks, visuals
        // and labels of the others survive.
        for (const auto& piece : programPieces(list ? std::string_view(list->value) : std::string_view()))
            bytes += "\t\t" + piece + " \\n\\\n";
        // The empty line after the last backslash ends the value; without it the next entry in the
        // file would be joined to the list.
        bytes += "\t\t\"" + std::string(kProgramLabel) + "\"  " + std::string(program) + " \\n\\\n\n";
        // programs() makes one Program per piece, so the old count is the zero-based place of the
        // new entry: after maze and xmatrix it is 2.
        index = listed.size();
        result = withEntry(result, kPrograms, bytes);
    }
    result = withEntry(result, kMode, "mode:\t\tone\n");
    return withEntry(result, kSelected, "selected:\t" + std::to_string(index) + "\n");
}

std::string XScreenSaverSettings::restoring(std::string_view current, std::string_view original) {
    std::string result(current);
    for (const auto name : {kPrograms, kMode, kSelected}) {
        // Left empty when the original lacks the entry, which makes withEntry take it out.
        std::string bytes;
        if (const auto kept = entry(original, name)) {
            bytes = std::string(original.substr(kept->begin, kept->end - kept->begin));
            // The entry may land in the middle of the current text, where the following line would
            // otherwise run into it.
            if (!bytes.ends_with('\n')) bytes += '\n';
        }
        result = withEntry(result, name, bytes);
    }
    return result;
}

}  // namespace vorlith
