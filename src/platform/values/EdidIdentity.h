#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vorlith::platform {

// A stable display UUID from a monitor's EDID: a name-based (version 5) UUID of the EDID's
// 128-byte base block, upper-case 8-4-4-4-12. The same monitor keeps its id across
// connectors and reboots; two monitors of one model differ by their serial numbers. None
// for a block shorter than 128 bytes or without the EDID header.
std::optional<std::string> displayUuidFromEdid(std::span<const std::uint8_t> edid);

}  // namespace vorlith::platform
