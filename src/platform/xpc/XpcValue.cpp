/*
 * Builds, searches and compares the values that messages carry. A value is a kind plus a set of
 * plain members, and the kind says which of them count. Each factory starts from a default value
 * and sets the kind with its own members, and some kinds share a member: `text` holds strings,
 * URLs, class names and case names. Equality reads the same members back, so a new kind needs a
 * factory, a case there and a name in `toString`.
 */
#include "platform/xpc/XpcValue.h"

#include <array>

namespace vorlith::platform {

XpcValue XpcValue::ofBool(bool value) {
    XpcValue result;
    result.kind = Kind::boolean;
    result.boolean = value;
    return result;
}

XpcValue XpcValue::ofInt64(std::int64_t value) {
    XpcValue result;
    result.kind = Kind::int64;
    result.integer = value;
    return result;
}

XpcValue XpcValue::ofUInt32(std::uint32_t value) {
    XpcValue result;
    result.kind = Kind::uint32;
    result.unsigned32 = value;
    return result;
}

XpcValue XpcValue::ofReal(double value) {
    XpcValue result;
    result.kind = Kind::real;
    result.real = value;
    return result;
}

// The width goes into `real`, which plain reals use too; only the height has a member of its own.
XpcValue XpcValue::ofSize(double width, double height) {
    XpcValue result;
    result.kind = Kind::size;
    result.real = width;
    result.height = height;
    return result;
}

XpcValue XpcValue::ofString(std::string value) {
    XpcValue result;
    result.kind = Kind::string;
    result.text = std::move(value);
    return result;
}

XpcValue XpcValue::ofBytes(std::vector<std::uint8_t> value) {
    XpcValue result;
    result.kind = Kind::bytes;
    result.bytes = std::move(value);
    return result;
}

XpcValue XpcValue::ofUuid(const Uuid& value) {
    XpcValue result;
    result.kind = Kind::uuid;
    result.uuid = value;
    return result;
}

// The text is stored as given, without being parsed as a URL.
XpcValue XpcValue::ofUrl(std::string value) {
    XpcValue result;
    result.kind = Kind::url;
    result.text = std::move(value);
    return result;
}

XpcValue XpcValue::ofArray(std::vector<XpcValue> items) {
    XpcValue result;
    result.kind = Kind::array;
    result.items = std::move(items);
    return result;
}

// Fields keep their order, and equality compares them in order: {a, b} and {b, a} are different
// values.
XpcValue XpcValue::ofDictionary(std::vector<XpcField> fields) {
    XpcValue result;
    result.kind = Kind::dictionary;
    result.fields = std::move(fields);
    return result;
}

XpcValue XpcValue::object(std::string className, std::vector<XpcField> fields) {
    XpcValue result;
    result.kind = Kind::object;
    result.text = std::move(className);
    result.fields = std::move(fields);
    return result;
}

XpcValue XpcValue::object(std::string className) { return object(std::move(className), {}); }

XpcValue XpcValue::enumCase(std::string name) { return enumCase(std::move(name), {}); }

XpcValue XpcValue::enumCase(std::string name, std::vector<XpcField> fields) {
    XpcValue result;
    result.kind = Kind::enumCase;
    result.text = std::move(name);
    result.fields = std::move(fields);
    return result;
}

// Stores a position in the list of descriptors sent beside the message, not a descriptor number of
// this process.
XpcValue XpcValue::ofDescriptor(std::uint32_t index) {
    XpcValue result;
    result.kind = Kind::descriptor;
    result.unsigned32 = index;
    return result;
}

// An error is an ordinary object, so it needs no kind of its own: `error("com.example", 1)`
// becomes an NSError with the fields "domain" and "code".
XpcValue XpcValue::error(std::string domain, std::int64_t code) {
    return object("NSError", {{"domain", ofString(std::move(domain))}, {"code", ofInt64(code)}});
}

// Searches this value's own fields, not nested ones, and the first of several equal labels wins.
// The pointer leads into this value, so it is good only until the fields change or the value goes
// away.
const XpcValue* XpcValue::field(std::string_view label) const {
    for (const auto& field : fields)
        if (field.label == label) return &field.value;
    return nullptr;
}

bool XpcValue::operator==(const XpcValue& other) const {
    // The kind decides first, so the number 1 as an int64 differs from 1 as a uint32.
    if (kind != other.kind) return false;
    switch (kind) {
        case Kind::null: return true;
        case Kind::boolean: return boolean == other.boolean;
        case Kind::int64: return integer == other.integer;
        case Kind::uint32:
        case Kind::descriptor: return unsigned32 == other.unsigned32;
        // Ordinary floating-point comparison: NaN differs from itself, and 0.0 equals -0.0.
        case Kind::real: return real == other.real;
        case Kind::size: return real == other.real && height == other.height;
        case Kind::string:
        case Kind::url: return text == other.text;
        case Kind::bytes: return bytes == other.bytes;
        case Kind::uuid: return uuid == other.uuid;
        // Containers compare element by element, which comes back to this operator for nested
        // values.
        case Kind::array: return items == other.items;
        case Kind::dictionary: return fields == other.fields;
        case Kind::object:
        case Kind::enumCase: return text == other.text && fields == other.fields;
    }
    return false;
}

std::string_view toString(XpcValue::Kind kind) {
    // Indexed by the number of the kind, so the names must stand in the order of `Kind`. A name
    // too many won't compile, but one too few leaves an empty name at the end.
    static constexpr std::array<std::string_view, XpcValue::kindCount> names{
        "null", "bool", "int64", "uint32",     "double", "size",      "string",    "bytes",
        "uuid", "url",  "array", "dictionary", "object", "enum case", "descriptor"};
    return names[static_cast<std::size_t>(kind)];
}

}  // namespace vorlith::platform
