#pragma once

#include "platform/json/Json.h"
#include "platform/values/IsoDate.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vorlith {

// The JSON coding that the manifest and the extension's state record share: pretty-printed
// output with sorted keys, dates as ISO 8601 text in UTC with whole seconds, empty
// optionals left out, files replaced atomically.
namespace LockScreenJSON {

// Neither file is ever near this size; a larger one is refused before it is read, so a
// hostile file cannot make either process allocate without bound.
inline constexpr std::uintmax_t maxFileBytes = 4 * 1024 * 1024;

// The file's bytes for `tree`. Throws `platform::JsonEncodeError`.
std::vector<std::uint8_t> encode(const nlohmann::json& tree);

// Creates the folder that contains `file` (with missing parents), then replaces `file`
// atomically. Throws `platform::FileError`.
void write(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

// Reads a whole file of at most `maxFileBytes`. Throws `platform::FileError` unchanged,
// so callers can tell a missing file (ENOENT) from other failures.
std::vector<std::uint8_t> readFile(const std::filesystem::path& file);

std::string encodeDate(Date date);
// Throws `platform::JsonError` at the value's path unless it is ISO 8601 date text.
Date decodeDate(const platform::JsonValue& value);

// The member `key` of `object`, where a JSON null counts as missing.
std::optional<platform::JsonValue> member(const platform::JsonValue& object, std::string_view key);

}  // namespace LockScreenJSON

}  // namespace vorlith
