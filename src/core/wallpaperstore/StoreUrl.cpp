/*
 * Reads a URL only as far as a picture path needs: the scheme is measured up to its colon, and for
 * a "file" scheme the authority, query and fragment are dropped and the rest is percent-decoded.
 * Text that doesn't fit yields zero, false or nullopt rather than an error.
 */
#include "core/wallpaperstore/StoreUrl.h"

#include "platform/base/Text.h"

namespace vorlith::StoreUrl {

namespace {

int hexValue(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    return -1;
}

// Index of the colon, or 0 for no scheme; 0 is unambiguous because the first character must be a
// letter.
std::size_t schemeLength(std::string_view url) {
    if (url.empty() || !platform::isAsciiLetter(url[0])) return 0;
    for (std::size_t i = 1; i < url.size(); ++i) {
        const char character = url[i];
        if (character == ':') return i;
        const bool schemeCharacter = platform::isAsciiLetter(character) || platform::isAsciiDigit(character) ||
                                     character == '+' || character == '-' || character == '.';
        if (!schemeCharacter) return 0;
    }
    return 0;
}

}  // namespace

bool hasScheme(std::string_view url) { return schemeLength(url) > 0; }

std::optional<std::filesystem::path> filePath(std::string_view url) {
    const std::size_t length = schemeLength(url);
    if (length != 4) return std::nullopt;
    if (!platform::equalsIgnoringAsciiCase(url.substr(0, 4), "file")) return std::nullopt;
    std::string_view rest = url.substr(5);
    if (rest.starts_with("//")) {
        // An authority ("localhost" or empty) precedes the path.
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(slash);
    }
    // Cut before decoding, so an escaped %3F or %23 stays part of the file name.
    const std::size_t end = rest.find_first_of("?#");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    std::string decoded;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Both digits must be present and hex, or the percent sign is kept as it stands: "%20"
        // gives 2 * 16 + 0 = 32, a space, while "%2" and "%zz" pass through.
        if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
            i += 2;
        } else {
            decoded += rest[i];
        }
    }
    if (decoded.empty() || decoded[0] != '/' || decoded.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(decoded);
}

}  // namespace vorlith::StoreUrl
