#pragma once

#include <filesystem>
#include <string>

namespace vorlith::testing {

// Writes `name` in `folder` through the atomic writer and stops where a kill would, before
// the rename: the temporary file stays, whole, under the name the writer gave it, and the
// target keeps its old content. Returns the temporary file's name.
std::string killedAtomicWrite(const std::filesystem::path& folder, const std::string& name);

}  // namespace vorlith::testing
