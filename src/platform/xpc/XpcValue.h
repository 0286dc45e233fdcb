#pragma once

#include "platform/values/Uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform {

struct XpcField;

// One value crossing the agent link: a tagged tree standing in for the property-list and
// payload objects that an XPC connection carries. Objects keep their class name and their
// fields in declaration order, so a receiver can read them the way a reflection over a
// private class would; an enumeration case keeps its name and any associated fields.
struct XpcValue {
    enum class Kind : std::uint8_t {
        null = 0,
        boolean,
        int64,
        uint32,
        real,
        size,
        string,
        bytes,
        uuid,
        url,
        array,
        dictionary,
        object,
        enumCase,
        descriptor,  // the index of a file descriptor sent beside the message
    };
    static constexpr std::uint8_t kindCount = static_cast<std::uint8_t>(Kind::descriptor) + 1;

    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;      // int64
    std::uint32_t unsigned32 = 0;  // uint32, descriptor
    double real = 0;               // real; size's width
    double height = 0;             // size's height
    std::string text;              // string, url, object's class name, enumeration case's name
    std::vector<std::uint8_t> bytes;
    Uuid uuid;
    std::vector<XpcValue> items;   // array
    std::vector<XpcField> fields;  // dictionary, object, enumeration case

    // Declared here and defaulted below, where `XpcField` is complete.
    XpcValue();
    XpcValue(const XpcValue&);
    XpcValue(XpcValue&&) noexcept;
    XpcValue& operator=(const XpcValue&);
    XpcValue& operator=(XpcValue&&) noexcept;
    ~XpcValue();

    static XpcValue null();
    static XpcValue ofBool(bool value);
    static XpcValue ofInt64(std::int64_t value);
    static XpcValue ofUInt32(std::uint32_t value);
    static XpcValue ofReal(double value);
    static XpcValue ofSize(double width, double height);
    static XpcValue ofString(std::string value);
    static XpcValue ofBytes(std::vector<std::uint8_t> value);
    static XpcValue ofUuid(const Uuid& value);
    static XpcValue ofUrl(std::string value);
    static XpcValue ofArray(std::vector<XpcValue> items);
    static XpcValue ofDictionary(std::vector<XpcField> fields);
    static XpcValue object(std::string className);
    static XpcValue object(std::string className, std::vector<XpcField> fields);
    static XpcValue enumCase(std::string name);
    static XpcValue enumCase(std::string name, std::vector<XpcField> fields);
    static XpcValue ofDescriptor(std::uint32_t index);
    // The error object of a reply: its domain and code, nothing else.
    static XpcValue error(std::string domain, std::int64_t code);

    bool isNull() const { return kind == Kind::null; }
    // The value of the field `label` of a dictionary, object or case, or null.
    const XpcValue* field(std::string_view label) const;

    bool operator==(const XpcValue&) const;
};

struct XpcField {
    std::string label;
    XpcValue value;

    bool operator==(const XpcField&) const = default;
};

inline XpcValue::XpcValue() = default;
inline XpcValue::XpcValue(const XpcValue&) = default;
inline XpcValue::XpcValue(XpcValue&&) noexcept = default;
inline XpcValue& XpcValue::operator=(const XpcValue&) = default;
inline XpcValue& XpcValue::operator=(XpcValue&&) noexcept = default;
inline XpcValue::~XpcValue() = default;
inline XpcValue XpcValue::null() { return XpcValue(); }

std::string_view toString(XpcValue::Kind kind);

}  // namespace vorlith::platform
