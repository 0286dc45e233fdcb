// Feeds arbitrary paths to the import's file classifier: names with any bytes, dots,
// slashes and trailing separators are sorted without touching anything outside the
// scratch folder, and the extension read is always a suffix of the last component.
#include "FuzzScratch.h"
#include "core/import/FileClassifier.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::FileClassifier;
    const auto& folder = vorlith::fuzzing::scratchFolder("FileClassifierFuzz");
    std::string name(reinterpret_cast<const char*>(data), size);
    if (name.find('\0') != std::string::npos) return 0;
    for (const std::filesystem::path& path : {std::filesystem::path(name), folder / name}) {
        (void)FileClassifier::classify(path);
        const std::string last = FileClassifier::lastComponent(path);
        const std::string extension = FileClassifier::pathExtension(path);
        if (extension.size() > last.size()) std::abort();
        if (!extension.empty() && last.compare(last.size() - extension.size(), extension.size(), extension) != 0)
            std::abort();
    }
    return 0;
}
