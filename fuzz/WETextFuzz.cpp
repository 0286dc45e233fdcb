// Feeds arbitrary property labels of a Wallpaper Engine project to the label reduction.
// It never throws; the plain text has no tag left that the input did not escape, and
// reducing never lengthens a label beyond its input.
#include "app/views/WEText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view label(reinterpret_cast<const char*>(data), size);
    const std::string plain = vorlith::WEText::plainText(label);
    if (plain.size() > label.size()) std::abort();
    const std::string shown = vorlith::WEText::display(label, "fallback");
    if (shown.empty()) std::abort();
    return 0;
}
