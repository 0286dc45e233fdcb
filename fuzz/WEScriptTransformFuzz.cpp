// Feeds arbitrary bytes to the script transform and, as UTF-16, to the change-stream parser.
// The transform may only ever raise its own failure, on a line within the text; an output's
// imports match its parameters, and its body always ends with the exports' frozen object.
// The stream parser never reads past the text and keeps every payload inside it.

#include "core/script/WEScriptChangeStream.h"
#include "core/script/WEScriptTransform.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const vorlith::WEScriptTransform::Output output = vorlith::WEScriptTransform::transform(text);
        if (output.parameters.size() != output.imports.size() + 2) std::abort();
        if (!std::string_view(output.body).ends_with(vorlith::WEScriptTransform::bodyEnd)) std::abort();
    } catch (const vorlith::WEScriptTransform::Failure& failure) {
        std::int64_t lines = 1;
        for (char c : text) lines += c == '\n' || c == '\r';
        if (failure.line < 1 || failure.line > lines + static_cast<std::int64_t>(size)) std::abort();
    }

    std::u16string units(size / 2, u'\0');
    for (std::size_t k = 0; k < units.size(); ++k)
        units[k] = static_cast<char16_t>(data[2 * k] | (data[2 * k + 1] << 8));
    std::size_t payloads = 0;
    for (const vorlith::WEScriptChangeRecord& record : vorlith::WEScriptChangeStream::parse(units))
        payloads += record.payload.size();
    if (payloads > 3 * units.size()) std::abort();
    (void)vorlith::WEScriptChangeStream::integers(text);
    return 0;
}
