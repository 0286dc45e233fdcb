/*
 * Splits an absolute address into scheme, user, host, port and tail, and refuses text that does
 * not fit the grammar. A `Url` is returned only after all parts pass, with scheme and host in
 * lower case and the host percent-decoded, so callers can compare hosts directly. The helpers
 * above `parse` decide which characters each part may hold. An empty host can pass, so a caller
 * that needs one must check for it.
 */
#include "core/update/Url.h"

#include "platform/base/Text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace vorlith {

namespace {

// Plain ASCII ranges, so the answer does not depend on the locale and bytes above 127 are refused.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Expects a character that `isHexDigit` accepts; "F" gives 15.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    return platform::asciiLowercased(c) - 'a' + 10;
}

// Whether every character of `text` is one `allowed` takes or a well-formed "%XX".
template <typename Allowed>
bool matchesWithPercents(std::string_view text, Allowed allowed) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%') {
            // Both digits must lie inside the text: "%4" has size 2, so index 0 + 2 reaches the
            // end and it is refused.
            if (index + 2 >= text.size() || !isHexDigit(text[index + 1]) || !isHexDigit(text[index + 2])) {
                return false;
            }
            index += 2;
        } else if (!allowed(text[index])) {
            return false;
        }
    }
    return true;
}

// Call only on text that `matchesWithPercents` accepted, since the two characters after "%" are
// read without a bounds check. Decoding is a single pass: "%2541" becomes "%41", and
// `isDomainName` then refuses the remaining "%".
std::string percentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%') {
            // For "%2F" this is 2 * 16 + 15 = 47, the code of "/".
            decoded += static_cast<char>(hexValue(text[index + 1]) * 16 + hexValue(text[index + 2]));
            index += 2;
        } else {
            decoded += text[index];
        }
    }
    return decoded;
}

bool isPathCharacter(char c) { return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/'; }
bool isQueryCharacter(char c) { return isPathCharacter(c) || c == '?'; }

bool isDomainName(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(),
                                        [](char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.'; });
}

bool isIpLiteral(std::string_view host) {
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    const std::string_view inside = host.substr(1, host.size() - 2);
    return std::all_of(inside.begin(), inside.end(),
                       [](char c) { return isUnreserved(c) || isSubDelimiter(c) || c == ':'; });
}

bool isPort(std::string_view port) {
    if (port.empty()) return true;  // "host:" is allowed and means the default
    // Five digits at most keep the value within 99999, so the conversion below cannot overflow an
    // int.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) return false;
    int value = 0;
    std::from_chars(port.data(), port.data() + port.size(), value);
    return value <= 65535;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    Url url;
    url.text_ = std::string(text);

    const std::size_t colon = text.find(':');
    // Finding a colon proves the text is not empty, so `front()` must come after that test.
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text.front())) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(),
                     [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; })) {
        return std::nullopt;
    }
    url.scheme_ = platform::asciiLowercased(scheme);

    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;  // an address without an authority names no host
    rest.remove_prefix(2);

    const std::size_t authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view tail =
        authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

    // The user part cannot hold "@", so the first "@" ends it; a second one is malformed.
    std::string_view hostAndPort = authority;
    if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        if (!matchesWithPercents(user, [](char c) { return isUnreserved(c) || isSubDelimiter(c) || c == ':'; })) {
            return std::nullopt;
        }
        // A second "@" stays in this part and is refused by the host or port check.
        hostAndPort = authority.substr(at + 1);
    }

    std::string_view host = hostAndPort;
    std::string_view port;
    // Brackets are handled first because an IPv6 address holds colons, which the other branch
    // would take for the start of a port.
    if (hostAndPort.starts_with('[')) {
        const std::size_t close = hostAndPort.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = hostAndPort.substr(0, close + 1);
        const std::string_view after = hostAndPort.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return std::nullopt;
        if (!after.empty()) port = after.substr(1);
        if (!isIpLiteral(host)) return std::nullopt;
        url.host_ = platform::asciiLowercased(host);
    } else {
        // The first colon splits host from port. In "a:1:2" the port is "1:2", which `isPort`
        // refuses.
        if (const std::size_t portColon = hostAndPort.find(':'); portColon != std::string_view::npos) {
            host = hostAndPort.substr(0, portColon);
            port = hostAndPort.substr(portColon + 1);
        }
        // The escapes are checked before decoding, as `percentDecoded` requires.
        if (!matchesWithPercents(host, [](char c) { return isUnreserved(c) || isSubDelimiter(c); })) {
            return std::nullopt;
        }
        const std::string decoded = percentDecoded(host);
        // An empty host is allowed by the grammar ("file:///"); anything else must be a
        // name a resolver would look up, so no decoded NUL, "/" or "@" can hide in it.
        if (!decoded.empty() && !isDomainName(decoded)) return std::nullopt;
        url.host_ = platform::asciiLowercased(decoded);
    }
    if (!isPort(port)) return std::nullopt;

    // Path, query and fragment: only their characters are checked.
    const std::size_t hash = tail.find('#');
    // The fragment is removed before "?" is searched for, so in "/a#b?c" the "?" belongs to the
    // fragment and starts no query. When there is no "#", npos makes this the whole tail.
    const std::string_view beforeFragment = tail.substr(0, hash);
    const std::size_t question = beforeFragment.find('?');
    if (!matchesWithPercents(beforeFragment.substr(0, question), isPathCharacter)) return std::nullopt;
    if (question != std::string_view::npos &&
        !matchesWithPercents(beforeFragment.substr(question + 1), isQueryCharacter)) {
        return std::nullopt;
    }
    if (hash != std::string_view::npos && !matchesWithPercents(tail.substr(hash + 1), isQueryCharacter)) {
        return std::nullopt;
    }
    return url;
}

}  // namespace vorlith
