#pragma once

#include "platform/system/FileRevealer.h"

#include <filesystem>
#include <vector>

namespace vorlith::platform {

// Records what it was asked to show.
class FakeFileRevealer final : public FileRevealer {
public:
    void reveal(const std::filesystem::path& path) override { revealed.push_back(path); }
    std::vector<std::filesystem::path> revealed;
};

}  // namespace vorlith::platform
