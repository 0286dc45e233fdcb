#pragma once

#include "platform/json/Json.h"
#include "platform/values/IsoDate.h"
#include "platform/values/Uuid.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vorlith::storefields {

// The stores read their whole file into memory; a file larger than this is treated as
// unreadable rather than allowed to take the process's memory. A library of 10,000
// entries is about 3 MiB.
inline constexpr std::uintmax_t kMaxStoreFileBytes = 64ull * 1024 * 1024;

// The member `key` of `object`, or empty when it is missing or null: the stores treat a
// null optional the same as a key left out. Throws `platform::JsonError` when `object`
// is not an object.
std::optional<platform::JsonValue> present(const platform::JsonValue& object, std::string_view key);

// A string holding a UUID in its canonical form (either case).
Uuid uuid(const platform::JsonValue& value);
// A string holding an ISO 8601 internet date-time with whole seconds.
Date date(const platform::JsonValue& value);
// An array of UUID strings.
std::vector<Uuid> uuids(const platform::JsonValue& value);

// Whether a store's file is there to be read: false only when nothing (following
// symbolic links) exists at the path; an error asking counts as there, so that the read
// reports it.
bool fileIsThere(const std::filesystem::path& file);

}  // namespace vorlith::storefields
