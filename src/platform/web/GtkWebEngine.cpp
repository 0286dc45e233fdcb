/*
 * Loads the WebKitGTK module, has its entry point build the engine, and turns a failed load into
 * WebEngineUnavailable.
 */
#include "platform/web/GtkWebEngine.h"

#include "platform/process/ProgramModule.h"

namespace vorlith::platform {

std::unique_ptr<WebEngine> makeGtkWebEngine(Scheduler& scheduler, std::optional<std::filesystem::path> dataFolder) {
    return makeGtkWebEngine(scheduler, std::move(dataFolder), std::nullopt);
}

std::unique_ptr<WebEngine> makeGtkWebEngine(Scheduler& scheduler, std::optional<std::filesystem::path> dataFolder,
                                            const std::optional<std::filesystem::path>& moduleFolder) {
    using MakeEngine = WebEngine* (*)(Scheduler&, const std::filesystem::path*);
    MakeEngine make = nullptr;
    try {
        // The cast checks nothing: the type must match the entry point's real signature.
        make =
            reinterpret_cast<MakeEngine>(programModuleEntry(webKitModuleName, "vorlithMakeWebKitEngine", moduleFolder));
    } catch (const ProgramModuleError& error) {
        throw WebEngineUnavailable(std::string("Web pages cannot be shown: ") + error.what());
    }
    // A null folder pointer stands for no data folder; the engine returned belongs to the caller
    // from here.
    return std::unique_ptr<WebEngine>(make(scheduler, dataFolder ? &*dataFolder : nullptr));
}

}  // namespace vorlith::platform
