#pragma once

#include "platform/base/Error.h"
#include "platform/plist/PropertyListValue.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorlith::platform {

// Bytes that are no property list we read, or a value the format cannot hold. The
// description says which.
class PropertyListError : public Error {
public:
    using Error::Error;
};

// Property lists nested deeper than this are refused, on reading and on writing, so that
// hostile input cannot exhaust the stack of the reader or of whatever walks the tree.
inline constexpr int kMaxPropertyListDepth = 256;

// Larger inputs are refused before parsing. The wallpaper store is a few kilobytes.
inline constexpr std::size_t kMaxPropertyListBytes = 32 * 1024 * 1024;

// Reads a binary ("bplist00") or XML property list. Throws `PropertyListError`.
PropertyListValue readPropertyList(std::span<const std::uint8_t> bytes);

// Whether the bytes begin with the binary property-list signature "bplist".
bool hasBinaryPropertyListSignature(std::span<const std::uint8_t> bytes);

// The binary format, version 1.0 (the output begins with "bplist00"), and the XML
// format. Throw `PropertyListError` for what the format cannot hold: text or keys with a
// NUL character or invalid UTF-8, dates outside the format's range, nesting deeper than
// kMaxPropertyListDepth.
std::vector<std::uint8_t> writeBinaryPropertyList(const PropertyListValue& value);
std::string writeXmlPropertyList(const PropertyListValue& value);

}  // namespace vorlith::platform
