#pragma once

#include "platform/runtime/Scheduler.h"
#include "platform/web/WebView.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace vorlith::platform {

// WebKitGTK web views sharing one web context. Pages keep what they store (local storage,
// caches) under `dataFolder`, or nowhere past the engine's life when it is none. GTK must be
// initialised; `scheduler` times the requests and must outlive the engine and its views.
std::unique_ptr<WebEngine> makeGtkWebEngine(Scheduler& scheduler, std::optional<std::filesystem::path> dataFolder);

}  // namespace vorlith::platform
