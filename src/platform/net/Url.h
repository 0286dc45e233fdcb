#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlith::platform {

// A web address split into the parts our checks look at. Parsing is strict where a lenient
// reading could let one part pass for another: no spaces or control characters anywhere,
// and the host is what lies between "//" (after any user information) and the port, path,
// query or fragment.
struct Url {
    std::string text;    // as given
    std::string scheme;  // as written: checks compare it case-sensitively
    std::string host;    // as written, without brackets for an IPv6 literal; empty when none
    std::string path;    // everything after the authority, query and fragment included

    // Nothing when `text` is not an absolute address (a scheme followed by ':').
    static std::optional<Url> parse(std::string_view text);

    friend bool operator==(const Url&, const Url&) = default;
};

}  // namespace vorlith::platform
