#pragma once

#include "platform/values/IsoDate.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlith {

// How every store of the data folder encodes and writes its JSON file: the whole content
// each time, pretty-printed with sorted keys, dates as ISO 8601 with whole seconds, empty
// optionals left out, written atomically.
namespace StoreCoding {

// The store's bytes for `tree` (see platform::writeJson).
std::vector<std::uint8_t> encode(const nlohmann::json& tree);

// Creates the folder that will hold `file` (with missing parents), then writes `bytes`
// atomically. Errors of either step are thrown unchanged as `platform::FileError`; this
// logs nothing.
void write(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& file);

// Moves a file that could not be read or decoded out of the way, inside its folder, as
// "<name>.corrupt-yyyyMMdd-HHmmss" in local time; while a file or folder has that name,
// "-2", "-3" … is appended. Returns where the file went; throws `platform::FileError`.
std::filesystem::path moveAside(const std::filesystem::path& file, Date now);

}  // namespace StoreCoding

}  // namespace vorlith
