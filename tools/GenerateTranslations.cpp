// Build-time tool: turns the translation tables (one "Chinese<TAB>English" pair a line,
// '#' starts a comment line) into a C++ source holding one array sorted by key.
// Texts are written into C string literals as they stand, so a table writes escapes
// such as \n the way C++ does; a bare double quote is escaped here. A key that two lines
// define, or a line without a tab, fails the build with the file and line.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            out += c;
            out += text[++i];
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: GenerateTranslations OUTPUT [TABLE...]\n";
        return 2;
    }
    std::map<std::string, std::string> table;
    for (int index = 2; index < argc; ++index) {
        std::ifstream input(argv[index], std::ios::binary);
        if (!input) {
            std::cerr << argv[index] << ": cannot be read\n";
            return 1;
        }
        std::string line;
        int lineNumber = 0;
        while (std::getline(input, line)) {
            ++lineNumber;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line.front() == '#') continue;
            auto tab = line.find('\t');
            if (tab == std::string::npos || tab == 0) {
                std::cerr << argv[index] << ":" << lineNumber << ": expected \"Chinese<TAB>English\"\n";
                return 1;
            }
            std::string key = line.substr(0, tab);
            std::string value = line.substr(tab + 1);
            if (!table.emplace(key, value).second) {
                std::cerr << argv[index] << ":" << lineNumber << ": \"" << key << "\" is translated twice\n";
                return 1;
            }
        }
    }

    std::ostringstream out;
    out << "// Generated from resources/translations; do not edit.\n"
           "#include \"platform/i18n/TranslationTable.h\"\n\n"
           "namespace vorlith::platform {\n\nnamespace {\n"
           "const TranslationEntry entries[] = {\n    {\"\", \"\"},\n";
    for (const auto& [key, value] : table) out << "    {" << quoted(key) << ", " << quoted(value) << "},\n";
    out << "};\n}  // namespace\n\n"
           "std::span<const TranslationEntry> builtInTranslations() {\n"
           "    return {entries + 1, std::size(entries) - 1};\n}\n\n"
           "}  // namespace vorlith::platform\n";

    std::string text = out.str();
    std::ifstream existing(argv[1], std::ios::binary);
    std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
    if (old == text) return 0;
    std::ofstream output(argv[1], std::ios::binary | std::ios::trunc);
    output << text;
    return output ? 0 : 1;
}
