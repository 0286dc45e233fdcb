#include "platform/system/XdgAutostart.h"

#include "platform/base/Text.h"
#include "platform/files/AtomicFile.h"

#include <cstdlib>
#include <system_error>

namespace vorlith::platform {

namespace {

// Characters the desktop entry rules reserve inside an Exec argument.
bool needsQuotes(std::string_view argument) {
    if (argument.empty()) return true;
    return argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// Quoting first, then the string-value escapes, as the rules order them.
std::string quotedArgument(std::string_view argument) {
    std::string result;
    bool quotes = needsQuotes(argument);
    if (quotes) result += '"';
    for (char c : argument) {
        if (c == '%') {
            result += "%%";
            continue;
        }
        if (quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) result += '\\';
        result += c;
    }
    if (quotes) result += '"';
    return result;
}

std::string escapedValue(std::string_view text) {
    std::string result;
    for (char c : text) {
        switch (c) {
            case '\\': result += "\\\\"; break;
            case '\n': result += "\\n"; break;
            case '\t': result += "\\t"; break;
            case '\r': result += "\\r"; break;
            default: result += c;
        }
    }
    return result;
}

std::string_view trimmedLine(std::string_view line) {
    // Lines are split at "\n"; one written as "\r\n" keeps its "\r" at the end.
    constexpr WhiteSpaceSet lineEnd{" \t\r"};
    return trimmedStart(trimmedEnd(line, lineEnd), kSpacesAndTabs);
}

}  // namespace

XdgAutostart::XdgAutostart(std::filesystem::path folder, std::string identifier, std::filesystem::path executable,
                           std::string name)
    : folder_(std::move(folder)),
      identifier_(std::move(identifier)),
      executable_(std::move(executable)),
      name_(std::move(name)) {}

std::filesystem::path XdgAutostart::defaultFolder() {
    // A relative value is invalid by the base directory rules and is ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return std::filesystem::path(config) / "autostart";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".config" / "autostart";
}

std::string XdgAutostart::execLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty()) line += ' ';
        line += quotedArgument(argument);
    }
    return escapedValue(line);
}

std::string XdgAutostart::entryText(std::string_view name, const std::filesystem::path& executable) {
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + escapedValue(name) + "\n";
    text += "Exec=" + execLine({executable.string()}) + "\n";
    text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

bool XdgAutostart::isEnabled() const {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = readFile(file(), kMaxEntryBytes);
    } catch (const FileError&) {
        return false;
    }
    // Desktops hide an entry, rather than delete it, when the user turns it off in their
    // own settings.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = trimmedLine(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

void XdgAutostart::setEnabled(bool enabled) {
    // A hidden entry counts as off: enabling replaces it, disabling leaves it.
    if (enabled == isEnabled()) return;
    if (enabled) {
        auto text = entryText(name_, executable_);
        try {
            writeFileCreatingFolder(file(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        } catch (const FileError& error) {
            throw LaunchAtLoginError(error.what());
        }
        return;
    }
    std::error_code error;
    std::filesystem::remove(file(), error);
    if (error) {
        throw LaunchAtLoginError("Could not remove the login item " + file().string() + ": " + error.message());
    }
}

}  // namespace vorlith::platform
