/*
 * Passes the lookup to the general module loader and turns its error into `CodecsUnavailable`,
 * with the loader's own message kept at the end.
 */
#include "platform/codecs/CodecsModule.h"

#include "platform/process/ProgramModule.h"

namespace vorlith::platform {

void* codecsModuleEntry(const std::string& entryName, const std::optional<std::filesystem::path>& moduleFolder) {
    try {
        return programModuleEntry(codecsModuleName, entryName, moduleFolder);
    } catch (const ProgramModuleError& error) {
        throw CodecsUnavailable(std::string("Video and sound codecs cannot be used: ") + error.what());
    }
}

}  // namespace vorlith::platform
