#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// The person's ~/.xscreensaver as XScreenSaver reads it: "name: value" entries, a value going
// on over the next line while its line ends in a backslash; the "programs" value lists one
// program per "\n". Only the three entries that choose what shows are ever edited ("mode",
// "selected", "programs"); every other byte of the file stays as the person has it.
class XScreenSaverSettings {
public:
    static constexpr std::string_view kMode = "mode";
    static constexpr std::string_view kSelected = "selected";
    static constexpr std::string_view kPrograms = "programs";
    // The name XScreenSaver's settings show for our program.
    static constexpr std::string_view kProgramLabel = "Vorlith";

    // One entry: its bytes [begin, end) in the file, the line break included, and its value
    // with the continuations joined and the surrounding blanks taken off.
    struct Entry {
        std::string name;
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string value;
    };

    struct Program {
        bool enabled = true;
        std::string label;
        // The command line, without the visual ("GL:") and the label.
        std::string command;
    };

    static std::vector<Entry> entries(std::string_view text);
    static std::optional<Entry> entry(std::string_view text, std::string_view name);
    // The programs of a "programs" value, in order, disabled ones included: "selected"
    // counts them all.
    static std::vector<Program> programs(std::string_view value);

    // Whether XScreenSaver shows `program` (an absolute path) and nothing else: mode "one"
    // and the selected entry runs that program.
    static bool selects(std::string_view text, std::string_view program);
    // The file with `program` chosen: mode "one", "selected" naming its entry in "programs"
    // (added at the end of the list when the list has none that runs it). The file as it is
    // when it already chooses it.
    static std::string selecting(std::string_view text, std::string_view program);
    // `current` with the three entries as `original` has them, each one's bytes exactly;
    // an entry `original` lacks is taken out.
    static std::string restoring(std::string_view current, std::string_view original);
};

}  // namespace vorlith
