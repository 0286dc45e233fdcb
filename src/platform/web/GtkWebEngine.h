#pragma once

#include "platform/base/Error.h"
#include "platform/runtime/Scheduler.h"
#include "platform/web/WebView.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace vorlith::platform {

// WebKitGTK could not be loaded: its module is missing beside the program or does not load.
class WebEngineUnavailable : public Error {
public:
    using Error::Error;
};

// The file name of the module that holds the WebKitGTK engine, beside the program.
inline constexpr const char* webKitModuleName = "libVorlithWebKit.so";

// WebKitGTK web views sharing one web context. Pages keep what they store (local storage,
// caches) under `dataFolder`, or nowhere past the engine's life when it is none. GTK must be
// initialised; `scheduler` times the requests and must outlive the engine and its views.
// WebKitGTK lives in a module loaded by the first call, from the folder of the running
// program only; throws `WebEngineUnavailable` when it cannot be loaded.
std::unique_ptr<WebEngine> makeGtkWebEngine(Scheduler& scheduler, std::optional<std::filesystem::path> dataFolder);

// Loads the module from `moduleFolder` (the running program's folder when none) and makes
// its engine; what `makeGtkWebEngine` does, with the folder open to tests.
std::unique_ptr<WebEngine> makeGtkWebEngine(Scheduler& scheduler, std::optional<std::filesystem::path> dataFolder,
                                            const std::optional<std::filesystem::path>& moduleFolder);

}  // namespace vorlith::platform
