#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

// An absolute web address, read strictly after RFC 3986. Only what the update code asks
// of an address is kept: its scheme and its host.
//
// Strict on purpose: a character outside the URI grammar (space, "\", "<", non-ASCII and
// so on) refuses the whole text, so no two parsers - ours when judging an address and
// the downloader's when fetching it - can read different hosts out of the same text.
class Url {
public:
    // None unless `text` is scheme ":" "//" authority, then an optional path, query and
    // fragment. The host must be a domain name (ASCII letters, digits, "-" and "."),
    // after percent-decoding, or a bracketed IP literal; a user part before "@" is
    // allowed and ignored; a port must be decimal and at most 65535.
    static std::optional<Url> parse(std::string_view text);

    const std::string& text() const { return text_; }
    // Lower-cased.
    const std::string& scheme() const { return scheme_; }
    // Percent-decoded and lower-cased; empty when the authority names none.
    const std::string& host() const { return host_; }

    friend bool operator==(const Url&, const Url&) = default;

private:
    Url() = default;
    std::string text_;
    std::string scheme_;
    std::string host_;
};

}  // namespace vorlith
