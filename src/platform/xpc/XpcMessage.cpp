/*
 * Turns a message into bytes and back. The layout is a four-byte mark, a type byte, the serial,
 * the selector, a count and then the values, each a tag byte followed by its payload, with numbers
 * in little-endian order. `Writer` and `Reader` mirror each other kind by kind, so a change to one
 * layout has to be made in both. Both hold nesting, value count and container size to `XpcLimits`,
 * and throw `XpcCodecError` beyond it.
 */
#include "platform/xpc/XpcMessage.h"

#include "platform/base/Utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace vorlith::platform {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'V', 'X', 'P', '1'};

// Builds one message in `out_`. A single writer must serve the whole message, because `nodes_`
// adds up the values across all its arguments.
class Writer {
public:
    void byte(std::uint8_t value) { out_.push_back(value); }
    // The width on the wire is that of the argument's type, so callers cast where the type could
    // vary. A 32-bit 258 becomes the bytes 2, 1, 0, 0 on every machine.
    template <typename Number>
    void number(Number value) {
        std::uint8_t raw[sizeof(Number)];
        std::memcpy(raw, &value, sizeof raw);
        if constexpr (std::endian::native == std::endian::big) std::reverse(std::begin(raw), std::end(raw));
        out_.insert(out_.end(), std::begin(raw), std::end(raw));
        checkSize();
    }
    // A 32-bit byte length, then the bytes without a terminator: "ab" takes 4 + 2 = 6 bytes. A
    // size beyond 32 bits is cut by the cast, but `checkSizeAfter` sees the full size and throws.
    void text(std::string_view value) {
        number(static_cast<std::uint32_t>(value.size()));
        checkSizeAfter(value.size());
        out_.insert(out_.end(), value.begin(), value.end());
    }
    void raw(std::span<const std::uint8_t> value) {
        number(static_cast<std::uint32_t>(value.size()));
        checkSizeAfter(value.size());
        out_.insert(out_.end(), value.begin(), value.end());
    }
    void count(std::size_t value) {
        if (value > XpcLimits::maxContainerItems)
            throw XpcCodecError("A container of " + std::to_string(value) + " items is more than a message may hold");
        number(static_cast<std::uint32_t>(value));
    }
    // Writes a value and, by recursion, everything in it. Top-level values have depth 0, and each
    // container adds one.
    void value(const XpcValue& value, std::size_t depth) {
        if (depth > XpcLimits::maxDepth) throw XpcCodecError("The value nests deeper than a message may");
        if (++nodes_ > XpcLimits::maxValues) throw XpcCodecError("The message holds too many values");
        // The enum's number is the tag on the wire, so reordering `Kind` would change the format.
        byte(static_cast<std::uint8_t>(value.kind));
        switch (value.kind) {
            case XpcValue::Kind::null: break;
            case XpcValue::Kind::boolean: byte(value.boolean ? 1 : 0); break;
            case XpcValue::Kind::int64: number(value.integer); break;
            case XpcValue::Kind::uint32:
            // A descriptor is written as a number, which the reader checks against the count of
            // descriptors that came along.
            case XpcValue::Kind::descriptor: number(value.unsigned32); break;
            case XpcValue::Kind::real: number(value.real); break;
            // The first number of a size sits in `real`, the field that plain reals use too.
            case XpcValue::Kind::size:
                number(value.real);
                number(value.height);
                break;
            case XpcValue::Kind::string:
            case XpcValue::Kind::url: text(value.text); break;
            case XpcValue::Kind::bytes: raw(value.bytes); break;
            case XpcValue::Kind::uuid:
                // No length goes first, as a UUID has a fixed size.
                out_.insert(out_.end(), value.uuid.bytes().begin(), value.uuid.bytes().end());
                checkSize();
                break;
            case XpcValue::Kind::array:
                count(value.items.size());
                // `this->` is needed because the parameter hides the method of the same name.
                for (const auto& item : value.items) this->value(item, depth + 1);
                break;
            case XpcValue::Kind::object:
            // An object or enum case is laid out as a dictionary with its name in front, hence the
            // fall through.
            case XpcValue::Kind::enumCase: text(value.text); [[fallthrough]];
            case XpcValue::Kind::dictionary:
                count(value.fields.size());
                for (const auto& field : value.fields) {
                    text(field.label);
                    this->value(field.value, depth + 1);
                }
                break;
        }
    }
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    // Runs after the bytes are added, which is fine for numbers and UUIDs, as they overshoot by a
    // few bytes at most before the throw.
    void checkSize() const {
        if (out_.size() > XpcLimits::maxMessageBytes) throw XpcCodecError("The message is larger than 1 MiB");
    }
    // Runs before the bytes are added, so an oversized text is not copied first. With 10 bytes
    // left, 10 more pass and 11 throw. The `min` keeps the unsigned subtraction from wrapping.
    void checkSizeAfter(std::size_t more) const {
        if (more > XpcLimits::maxMessageBytes - std::min(out_.size(), XpcLimits::maxMessageBytes))
            throw XpcCodecError("The message is larger than 1 MiB");
    }

    std::vector<std::uint8_t> out_;
    std::size_t nodes_ = 0;
};

// Reads forward through bytes it does not own, which must outlive it; the decoded values are
// copies and do not depend on them. `offset_` never passes the end, because it moves only in
// `take`.
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, std::size_t descriptorCount)
        : bytes_(bytes), descriptorCount_(descriptorCount) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw XpcCodecError("Malformed message at byte " + std::to_string(offset_) + ": " + what);
    }
    // Compares with what is left instead of adding to `offset_`, since a huge length could make
    // that sum wrap.
    std::span<const std::uint8_t> take(std::size_t length) {
        if (length > bytes_.size() - offset_) fail("it ends early");
        auto result = bytes_.subspan(offset_, length);
        offset_ += length;
        return result;
    }
    std::uint8_t byte() { return take(1)[0]; }
    template <typename Number>
    Number number() {
        auto raw = take(sizeof(Number));
        std::uint8_t copy[sizeof(Number)];
        // Copied out because a number may start at an address not aligned for its type.
        std::memcpy(copy, raw.data(), sizeof copy);
        if constexpr (std::endian::native == std::endian::big) std::reverse(std::begin(copy), std::end(copy));
        Number value;
        std::memcpy(&value, copy, sizeof value);
        return value;
    }
    std::string text(std::size_t limit = XpcLimits::maxMessageBytes) {
        auto length = number<std::uint32_t>();
        if (length > limit) fail("a text of " + std::to_string(length) + " bytes is too long");
        auto raw = take(length);
        std::string result(raw.begin(), raw.end());
        // The repaired copy serves as a test only: if repair would change something, the text is
        // refused, not mended.
        if (repairUtf8(result) != result) fail("a text is not UTF-8");
        return result;
    }
    // Both limits are checked before callers reserve memory, so a claim of 1000 items with 20
    // bytes left fails without allocating for them.
    std::size_t count() {
        auto value = number<std::uint32_t>();
        if (value > XpcLimits::maxContainerItems) fail("a container claims " + std::to_string(value) + " items");
        // Every item takes at least one byte, so a count the rest cannot hold is a lie.
        if (value > bytes_.size() - offset_) fail("a container claims more items than the message holds");
        return value;
    }
    // The counterpart of `Writer::value`. The depth test also bounds the recursion, and with it
    // the stack that a deeply nested message can use.
    XpcValue value(std::size_t depth) {
        if (depth > XpcLimits::maxDepth) fail("values nest too deep");
        if (++nodes_ > XpcLimits::maxValues) fail("too many values");
        auto tag = byte();
        // Tested before the cast, so the switch below meets known kinds only.
        if (tag >= XpcValue::kindCount) fail("unknown tag " + std::to_string(tag));
        XpcValue result;
        result.kind = static_cast<XpcValue::Kind>(tag);
        switch (result.kind) {
            case XpcValue::Kind::null: break;
            case XpcValue::Kind::boolean: {
                auto flag = byte();
                // Other values are refused, leaving one encoding for true and one for false.
                if (flag > 1) fail("a Boolean is neither 0 nor 1");
                result.boolean = flag == 1;
                break;
            }
            case XpcValue::Kind::int64: result.integer = number<std::int64_t>(); break;
            case XpcValue::Kind::uint32: result.unsigned32 = number<std::uint32_t>(); break;
            case XpcValue::Kind::descriptor:
                result.unsigned32 = number<std::uint32_t>();
                // With two descriptors, 0 and 1 are valid. The same number may occur more than
                // once.
                if (result.unsigned32 >= descriptorCount_) fail("a descriptor that did not come with the message");
                break;
            case XpcValue::Kind::real: result.real = number<double>(); break;
            case XpcValue::Kind::size:
                result.real = number<double>();
                result.height = number<double>();
                break;
            case XpcValue::Kind::string:
            case XpcValue::Kind::url: result.text = text(); break;
            case XpcValue::Kind::bytes: {
                auto length = number<std::uint32_t>();
                // The length needs no limit of its own, as `take` refuses more than the message
                // still holds.
                auto raw = take(length);
                result.bytes.assign(raw.begin(), raw.end());
                break;
            }
            case XpcValue::Kind::uuid: {
                Uuid::Bytes raw;
                auto span = take(raw.size());
                std::copy(span.begin(), span.end(), raw.begin());
                result.uuid = Uuid(raw);
                break;
            }
            case XpcValue::Kind::array: {
                auto items = count();
                result.items.reserve(items);
                for (std::size_t i = 0; i < items; ++i) result.items.push_back(value(depth + 1));
                break;
            }
            case XpcValue::Kind::object:
            case XpcValue::Kind::enumCase:
                result.text = text(XpcLimits::maxSelectorBytes);
                // The name must not be empty, though a field's label further down may be.
                if (result.text.empty()) fail("an object or case without a name");
                [[fallthrough]];
            case XpcValue::Kind::dictionary: {
                auto fields = count();
                result.fields.reserve(fields);
                for (std::size_t i = 0; i < fields; ++i) {
                    // The label precedes its value in the bytes, so it has to be read first.
                    // Fields keep their order, and repeated labels are kept as separate fields.
                    auto label = text(XpcLimits::maxSelectorBytes);
                    result.fields.push_back({std::move(label), value(depth + 1)});
                }
                break;
            }
        }
        return result;
    }
    bool atEnd() const { return offset_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t descriptorCount_;
    std::size_t offset_ = 0;
    std::size_t nodes_ = 0;
};

}  // namespace

// A message with a 64-bit serial, the selector "ping" and no values takes 4 + 1 + 8 + (4 + 4) + 4
// = 25 bytes.
std::vector<std::uint8_t> encodeXpcMessage(const XpcMessage& message) {
    // Checked here because `Writer::text` limits just the total size, while the decoder holds
    // selectors to this bound.
    if (message.selector.size() > XpcLimits::maxSelectorBytes) throw XpcCodecError("The selector is too long");
    Writer writer;
    for (auto byte : kMagic) writer.byte(byte);
    writer.byte(static_cast<std::uint8_t>(message.type));
    writer.number(message.serial);
    writer.text(message.selector);
    writer.count(message.values.size());
    for (const auto& value : message.values) writer.value(value, 0);
    return writer.take();
}

// Returns a complete message or throws. The two limits on the input come first, before a byte is
// parsed.
XpcMessage decodeXpcMessage(std::span<const std::uint8_t> bytes, std::size_t descriptorCount) {
    if (bytes.size() > XpcLimits::maxMessageBytes)
        throw XpcCodecError("A message of " + std::to_string(bytes.size()) + " bytes is larger than 1 MiB");
    if (descriptorCount > XpcLimits::maxDescriptors) throw XpcCodecError("A message came with too many descriptors");
    Reader reader(bytes, descriptorCount);
    // Input shorter than the mark fails inside `take`, so the comparison has four bytes to look
    // at.
    auto magic = reader.take(kMagic.size());
    if (!std::equal(magic.begin(), magic.end(), kMagic.begin())) reader.fail("not a message of this link");
    XpcMessage message;
    auto type = reader.byte();
    // Compared as a number first, so `message.type` holds either a call or a reply.
    if (type != static_cast<std::uint8_t>(XpcMessage::Type::call) &&
        type != static_cast<std::uint8_t>(XpcMessage::Type::reply))
        reader.fail("unknown message type " + std::to_string(type));
    message.type = static_cast<XpcMessage::Type>(type);
    message.serial = reader.number<std::uint64_t>();
    message.selector = reader.text(XpcLimits::maxSelectorBytes);
    // A reply may leave its selector empty.
    if (message.type == XpcMessage::Type::call && message.selector.empty()) reader.fail("a call without a selector");
    auto values = reader.count();
    message.values.reserve(values);
    // The same reader handles all values, so its value limit covers the message as a whole.
    for (std::size_t i = 0; i < values; ++i) message.values.push_back(reader.value(0));
    // Leftover bytes mean that the counts and the contents disagree, so the whole message is
    // refused.
    if (!reader.atEnd()) reader.fail("bytes after the last value");
    return message;
}

}  // namespace vorlith::platform
