#pragma once

#include "platform/plist/PropertyListValue.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vorlith {

using Plist = platform::PropertyListValue;
using PlistDictionary = Plist::Dictionary;
using PlistArray = Plist::Array;
using Bytes = std::vector<std::uint8_t>;

// The operations every part that handles the wallpaper store shares.
namespace PlistValue {

// Reads a binary or XML property list. Throws `platform::PropertyListError` as the reader
// reports it, and `WallpaperStoreError::malformed` ("the top level is not a dictionary").
PlistDictionary dictionary(std::span<const std::uint8_t> bytes);

// A binary property list, version 1.0. Throws `platform::PropertyListError`.
Bytes binary(const Plist& value);

// Structural equality of the store: integers equal reals of the same value, truth values
// equal no number, strings compare as Unicode text (canonically equivalent forms are
// equal), dates by instant, keyed-archive references by value.
bool equal(const Plist& first, const Plist& second);

// Drops every "LastSet" and "LastUse" entry and decodes data that begins with the binary
// property-list signature, so that time stamps and the layout of embedded property lists
// never make two nodes differ. Never fails.
Plist normalized(const Plist& value);

}  // namespace PlistValue

}  // namespace vorlith
