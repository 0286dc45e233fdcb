#pragma once

#include "harness/VirtualScreen.h"

#include <chrono>
#include <filesystem>
#include <vector>

namespace vorlith::integration {

// Drags files from outside onto a point of a window, as a file manager does: the XDND
// protocol's enter, position and drop, the file list handed over through the selection, and
// the target's answer awaited. Says whether the window took the drop.
bool dropFiles(const VirtualScreen& screen, XWindow target, int x, int y,
               const std::vector<std::filesystem::path>& files,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace vorlith::integration
