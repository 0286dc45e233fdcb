#pragma once

#include "platform/base/Error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vorlith::platform {

// The video and sound codecs (libav) could not be loaded: their module is missing beside the
// program or does not load.
class CodecsUnavailable : public Error {
public:
    using Error::Error;
};

// The file name of the module that holds every use of libav (decoding, encoding, probing),
// beside the program. A process that never decodes or encodes with libav never maps it.
inline constexpr const char* codecsModuleName = "libVorlithCodecs.so";

// The function `entryName` of the codecs module, loaded from `moduleFolder` (the running
// program's folder when none) on first use. Throws `CodecsUnavailable`.
void* codecsModuleEntry(const std::string& entryName,
                        const std::optional<std::filesystem::path>& moduleFolder = std::nullopt);

}  // namespace vorlith::platform
