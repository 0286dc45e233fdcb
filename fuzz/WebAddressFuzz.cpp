// Feeds arbitrary text to the reader of web addresses a person types or pastes. What it
// accepts is an http or https address in ASCII that the strict reader takes as it stands and
// that reads the same again; what it refuses comes with a message.
#include "core/import/WebAddress.h"
#include "core/update/Url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::WebAddress;
    // Longer than any address typed into a field.
    if (size > 4096) return 0;
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    const auto parsed = WebAddress::parse(typed);
    if (const auto* refusal = std::get_if<WebAddress::Refusal>(&parsed)) {
        if (refusal->message.empty()) std::abort();
        return 0;
    }
    const auto& address = std::get<WebAddress::Parsed>(parsed);
    for (unsigned char c : address.text)
        if (c >= 0x80 || c <= 0x20) std::abort();
    const auto url = vorlith::Url::parse(address.text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) std::abort();
    if (address.displayHost.empty()) std::abort();
    const auto again = WebAddress::parse(address.text);
    const auto* reread = std::get_if<WebAddress::Parsed>(&again);
    if (!reread || reread->text != address.text) std::abort();
    return 0;
}
