#include "platform/net/Url.h"

namespace vorlith::platform {

namespace {
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return std::nullopt;
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAsciiLetter(text[0])) return std::nullopt;
    for (char c : text.substr(0, colon))
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;

    Url url;
    url.text = std::string(text);
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) {
        url.path = std::string(rest);
        return url;
    }
    rest.remove_prefix(2);
    const auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    url.path = authorityEnd == std::string_view::npos ? std::string() : std::string(rest.substr(authorityEnd));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        url.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const auto portColon = authority.find(':');
        url.host = std::string(authority.substr(0, portColon));
        if (portColon != std::string_view::npos) port = authority.substr(portColon + 1);
    }
    for (char c : port)
        if (!isAsciiDigit(c)) return std::nullopt;
    return url;
}

}  // namespace vorlith::platform
