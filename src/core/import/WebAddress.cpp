/*
 * Turns typed text into an address to load and a host name to show, or into a message saying why
 * not. `parse` trims the text, settles the scheme, cuts out user info, host, port and tail, and
 * treats each by its own rule: the host goes through ICU's IDNA conversion, the tail through
 * percent-encoding. The pieces are then joined again and Url::parse has the last word. The ICU
 * converter is the one piece of shared state, opened on first use and kept.
 */
#include "core/import/WebAddress.h"

#include "core/update/Url.h"
#include "platform/base/Text.h"
#include "platform/base/Utf8.h"
#include "platform/i18n/Localization.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <memory>
#include <optional>

namespace vorlith {

namespace {

// ICU hands out a C handle, which must go back through uidna_close and not through `delete`.
struct IdnaDeleter {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// What browsers leave unchecked (the URL standard's CheckHyphens and VerifyDnsLength are
// off), so a name they open is not refused here.
constexpr std::uint32_t toleratedIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* idna() {
    // Opened once, on the first host that needs it; C++ makes this initialisation thread-safe. A
    // failure is kept too: the pointer stays null and later conversions give nothing. The
    // non-transitional options keep letters such as "ß" apart from "ss", so "faß.de" becomes
    // "xn--fa-hia.de" and not "fass.de".
    static const std::unique_ptr<UIDNA, IdnaDeleter> converter = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, IdnaDeleter> made(uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return converter.get();
}

// One direction of the conversion of a whole host name; nothing when it fails.
template <typename Convert>
std::optional<std::string> converted(std::string_view name, Convert convert) {
    const UIDNA* converter = idna();
    // The limit keeps the casts to int32_t in range and the buffer below at 1024 * 4 + 64 = 4160
    // bytes or less. A result that does not fit makes ICU report an overflow, which ends as a
    // failure too.
    if (!converter || name.size() > 1024) return std::nullopt;
    std::string result(name.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = convert(converter, name.data(), static_cast<int32_t>(name.size()), result.data(),
                                   static_cast<int32_t>(result.size()), &info, &status);
    // ICU reports trouble with the name itself in `info.errors` while the status can still read
    // success, so both have to be checked.
    if (U_FAILURE(status) || (info.errors & ~toleratedIdnaErrors) != 0 || length < 0) return std::nullopt;
    result.resize(static_cast<std::size_t>(length));
    return result;
}

bool isAscii(std::string_view text) {
    // The unsigned type matters: where plain char is signed, bytes from 0x80 up are negative and
    // would pass as ASCII.
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

bool hasPunycodeLabel(std::string_view host) {
    const auto lower = platform::asciiLowercased(std::string(host));
    return lower.rfind("xn--", 0) == 0 || lower.find(".xn--") != std::string::npos;
}

// The path, query and fragment with what lies outside the address grammar percent-encoded,
// as a browser sends them.
std::string encodedTail(std::string_view tail) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : tail) {
        // "%" is not in the list, so an escape already typed, such as "%20", is not encoded twice.
        // "/", "?" and "#" stay as well, since they divide the tail. Encoding goes byte by byte:
        // "é" is C3 A9 in UTF-8 and becomes "%C3%A9".
        const bool outside = c >= 0x80 || c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' ||
                             c == '^' || c == '`' || c == '{' || c == '|' || c == '}';
        if (!outside) {
            encoded.push_back(static_cast<char>(c));
            continue;
        }
        encoded.push_back('%');
        encoded.push_back(digits[c >> 4]);
        encoded.push_back(digits[c & 15]);
    }
    return encoded;
}

std::string invalidText() { return tr("请输入有效的网址（http 或 https）"); }

}  // namespace

std::string WebAddress::trimmed(std::string_view text) {
    // The U8 macros want unsigned bytes and step over whole characters, so an ideographic space,
    // three bytes long, goes in one step. A malformed sequence gives a negative code point and
    // ends the trimming there.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    // Stopping at `start` keeps the backward walk out of what the first loop removed. Text of
    // white space alone leaves nothing to walk and gives an empty string.
    while (end > start) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::variant<WebAddress::Parsed, WebAddress::Refusal> WebAddress::parse(std::string_view typed) {
    std::string text = trimmed(typed);
    if (text.empty()) return Refusal{invalidText()};
    // "://" decides, not a colon alone, so "localhost:8080" is taken as host and port and not as a
    // scheme.
    if (text.find("://") == std::string::npos) text = "https://" + text;
    const auto separator = text.find("://");
    const std::string typedScheme = text.substr(0, separator);
    const auto scheme = platform::asciiLowercased(typedScheme);
    if (scheme != "http" && scheme != "https") {
        // An address inside another ("view-source:https://…") has the outer one's scheme:
        // what comes before the first colon.
        const std::string outer = scheme.substr(0, scheme.find(':'));
        return Refusal{tr("只能添加 http 或 https 网址，这个网址是 %@", platform::repairUtf8(outer))};
    }
    const std::string rest = text.substr(separator + 3);
    // npos is the largest value there is, so the minimum turns "not found" into the end of the
    // text.
    const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string authority = rest.substr(0, authorityEnd);
    // The last "@" divides, so "a@b@host" has the host "host". The sign stays with the user info,
    // which lets the joining below work with or without it.
    const auto at = authority.rfind('@');
    const std::string userInfo = at == std::string::npos ? std::string() : authority.substr(0, at + 1);
    const std::string hostAndPort = at == std::string::npos ? authority : authority.substr(at + 1);
    std::size_t hostEnd = hostAndPort.size();
    if (!hostAndPort.empty() && hostAndPort.front() == '[') {
        // Colons inside the brackets belong to an IPv6 address: "[::1]:8080" is cut after five
        // characters. Without a closing bracket the whole text counts as host.
        hostEnd = std::min(hostAndPort.find(']'), hostAndPort.size() - 1) + 1;
    } else if (const auto colon = hostAndPort.rfind(':'); colon != std::string::npos) {
        hostEnd = colon;
    }
    std::string host = hostAndPort.substr(0, hostEnd);
    if (host.empty()) return Refusal{tr("网址里没有主机名")};

    std::optional<std::string> displayHost;
    if (!isAscii(host) || hasPunycodeLabel(host)) {
        // A host that the repair would change is not valid UTF-8. It is refused without asking
        // ICU, and the repaired form serves the message.
        const auto shown = platform::repairUtf8(host);
        const auto ascii = shown == host ? converted(host, &uidna_nameToASCII_UTF8) : std::nullopt;
        if (!ascii) return Refusal{tr("网址里的主机名无效：%@", shown)};
        // Decoded from the converted name and not copied from the input, so the user sees the host
        // that will be loaded: "BÜCHER.example" is shown as "bücher.example". The ASCII form steps
        // in if decoding fails.
        displayHost = converted(*ascii, &uidna_nameToUnicodeUTF8).value_or(*ascii);
        host = *ascii;
    }
    // What follows the host, from `hostEnd` on, still has its colon, so the port needs no
    // separator of its own.
    const std::string address = typedScheme + "://" + userInfo + host + hostAndPort.substr(hostEnd) +
                                encodedTail(std::string_view(rest).substr(authorityEnd));
    const auto url = Url::parse(address);
    if (!url) return Refusal{invalidText()};
    if (url->host().empty()) return Refusal{tr("网址里没有主机名")};
    return Parsed{url->text(), displayHost.value_or(url->host())};
}

}  // namespace vorlith
