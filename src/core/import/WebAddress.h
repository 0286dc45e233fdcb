#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace vorlith {

// A web address the user typed or pasted, read as a browser's address bar reads it: white
// space and line breaks around it are dropped (Unicode's, so a pasted no-break or
// ideographic space too), "https://" is assumed when no scheme is given, an
// internationalised host name is converted with IDNA 2008 (UTS #46, non-transitional, as
// browsers do) and characters outside the address grammar in the path, query and fragment
// are percent-encoded.
class WebAddress {
public:
    struct Parsed {
        // The address in ASCII, as it is loaded: the host in its "xn--" form.
        std::string text;
        // The host as the user reads it: its Unicode form.
        std::string displayHost;
    };
    // Why an address was refused, as a text for the user in the current language.
    struct Refusal {
        std::string message;
    };

    static std::variant<Parsed, Refusal> parse(std::string_view typed);

    // `text` without the Unicode white space and line breaks at both ends.
    static std::string trimmed(std::string_view text);
};

}  // namespace vorlith
