/*
 * Converts between property list bytes and PropertyListValue, with a libplist tree as the step
 * between. Reading rejects empty or oversized input, runs the check that suits the format, lets
 * libplist parse, and copies the tree into a value. Writing goes the other way: it builds a tree,
 * checking text and dates as it goes, and has libplist serialise it as binary or XML. Both tree
 * walks count the root as level 1 and throw past kMaxPropertyListDepth. Trees and buffers from
 * libplist are held by owning pointers, so an exception halfway through still frees them.
 */
#include "platform/plist/PropertyList.h"

#include "platform/base/Utf8.h"
#include "platform/plist/BinaryPropertyListNesting.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

namespace vorlith::platform {

namespace {

constexpr std::string_view kBinarySignature = "bplist";
constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;

// libplist frees and writes its trees recursively, so a deep enough XML tree crashes it
// even though its XML reader does not recurse. Every container it builds comes from an
// "<array" or "<dict" in the text; counting those wherever they appear bounds the depth
// without parsing. Real stores hold a few hundred.
constexpr std::size_t kMaxXmlContainers = 20'000;

void checkXmlContainerCount(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t containers = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const std::string_view rest = text.substr(at + 1);
        // Only the start of the tag is compared, so "<dict>" and "<array/>" count while "</array>"
        // does not, its bracket being followed by a slash. "<array><dict/></array>" counts as 2.
        if (rest.starts_with("array") || rest.starts_with("dict")) {
            // Exactly kMaxXmlContainers still passes; the next one throws and ends the scan.
            if (++containers > kMaxXmlContainers) {
                throw PropertyListError("the property list holds more than " + std::to_string(kMaxXmlContainers) +
                                        " arrays and dictionaries");
            }
        }
    }
}

// plist_free releases a node with everything below it, so a Node may hold only a root or a child
// not yet attached to a parent.
struct NodeDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

[[noreturn]] void tooDeep() {
    throw PropertyListError("the property list is nested deeper than " + std::to_string(kMaxPropertyListDepth) +
                            " levels");
}

// --- libplist tree -> value -------------------------------------------------------------

PropertyListValue fromNode(plist_t node, int depth);

// Calls back into fromNode for each value, one level deeper, which is how nested containers are
// reached and their depth is counted.
PropertyListValue::Dictionary dictionaryFromNode(plist_t node, int depth) {
    PropertyListValue::Dictionary dictionary;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    if (iterator == nullptr) throw PropertyListError("out of memory reading a property list");
    // The iterator and every key are malloc'd by libplist and freed with free().
    const std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iterator, &key, &value);
        // Takes the key before the end test and before the conversion, which can throw, so it is
        // freed on every way out of the loop body.
        const std::unique_ptr<char, decltype(&std::free)> keyOwner(key, &std::free);
        // A value left null marks the end of the dictionary. The value nodes still belong to the
        // tree and must not be freed here.
        if (value == nullptr) break;
        // If a key turns up twice, the later value replaces the earlier one.
        dictionary.insert_or_assign(key != nullptr ? std::string(key) : std::string(), fromNode(value, depth + 1));
    }
    return dictionary;
}

PropertyListValue fromNode(plist_t node, int depth) {
    if (depth > kMaxPropertyListDepth) tooDeep();
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: return dictionaryFromNode(node, depth);
        case PLIST_ARRAY: {
            PropertyListValue::Array array;
            const std::uint32_t size = plist_array_get_size(node);
            array.reserve(size);
            for (std::uint32_t i = 0; i < size; ++i)
                array.push_back(fromNode(plist_array_get_item(node, i), depth + 1));
            return array;
        }
        // Key nodes and string nodes both become plain strings. The length is passed along, so the
        // copy does not stop at a NUL.
        case PLIST_STRING:
        case PLIST_KEY: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return PropertyListValue::ofString(text != nullptr ? std::string(text, static_cast<std::size_t>(length))
                                                               : std::string());
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
            return PropertyListValue::ofData(bytes != nullptr ? PropertyListValue::Data(begin, begin + length)
                                                              : PropertyListValue::Data());
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0;
            std::int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            // libplist hands out the magnitude of the fraction; it belongs on the side of the
            // whole seconds. (A date less than a second before 2001 loses its sign there.)
            const std::int64_t fraction = seconds < 0 ? -std::int64_t{microseconds} : std::int64_t{microseconds};
            // The seconds are widened before multiplying, as microseconds soon outgrow 32 bits.
            // With -3 seconds and a fraction of 500000 the result is -3500000.
            return PropertyListValue::ofDate({std::int64_t{seconds} * kMicrosecondsPerSecond + fraction});
        }
        case PLIST_UINT: {
            // libplist keeps every integer in 64 unsigned bits; binary property lists store
            // them signed, so negative numbers come back two's complement.
            std::uint64_t number = 0;
            plist_get_uint_val(node, &number);
            // The cast keeps the bit pattern: a number with all 64 bits set comes back as -1.
            return PropertyListValue::ofInteger(static_cast<std::int64_t>(number));
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return PropertyListValue::ofReal(number);
        }
        case PLIST_BOOLEAN: {
            std::uint8_t truth = 0;
            plist_get_bool_val(node, &truth);
            return PropertyListValue::ofBoolean(truth != 0);
        }
        case PLIST_UID: {
            std::uint64_t reference = 0;
            plist_get_uid_val(node, &reference);
            return PropertyListValue::ofUid({reference});
        }
        // Leaves the switch for the throw below, where any node type without a case ends up as
        // well.
        case PLIST_NONE: break;
    }
    throw PropertyListError("the property list holds a value of an unknown kind");
}

// --- value -> libplist tree -------------------------------------------------------------

// libplist takes C strings: a NUL would cut the text short, and invalid UTF-8 would be
// written as garbage.
const std::string& checkedText(const std::string& text) {
    if (text.find('\0') != std::string::npos) {
        throw PropertyListError("a property list can't hold text with a NUL character");
    }
    // Steps from one UTF-8 sequence to the next. A length of 0 marks an invalid one and has to
    // throw, since the index would otherwise never advance.
    for (std::size_t index = 0; index < text.size();) {
        const std::size_t length = utf8SequenceLength(text, index);
        if (length == 0) throw PropertyListError("a property list can't hold text that is not UTF-8");
        index += length;
    }
    // Hands back the caller's own string, so a pointer taken from the result stays valid only as
    // long as that string does.
    return text;
}

// Wraps a freshly created node at once, so that a null result is caught in one place and the node
// is freed if a later step throws.
Node owned(plist_t node) {
    if (node == nullptr) throw PropertyListError("out of memory writing a property list");
    return Node(node);
}

// Builds the tree from the leaves up: a container is created first, but each child is complete
// before it is attached. If a child throws, the Node of every container still under construction
// frees what it has gathered.
Node toNode(const PropertyListValue& value, int depth) {
    if (depth > kMaxPropertyListDepth) tooDeep();
    switch (value.kind()) {
        case PropertyListValue::Kind::dictionary: {
            Node node = owned(plist_new_dict());
            for (const auto& [key, element] : *value.dictionary()) {
                const std::string& checkedKey = checkedText(key);
                Node child = toNode(element, depth + 1);
                // The dictionary takes over the child, so the child is released here; keeping it
                // in its Node as well would free it twice.
                plist_dict_set_item(node.get(), checkedKey.c_str(), child.release());
            }
            return node;
        }
        case PropertyListValue::Kind::array: {
            Node node = owned(plist_new_array());
            // Elements are appended in order, and each passes to the array in the same way as a
            // dictionary's values.
            for (const auto& element : *value.array())
                plist_array_append_item(node.get(), toNode(element, depth + 1).release());
            return node;
        }
        case PropertyListValue::Kind::string: return owned(plist_new_string(checkedText(*value.string()).c_str()));
        case PropertyListValue::Kind::data: {
            const auto& bytes = *value.data();
            return owned(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        case PropertyListValue::Kind::date: {
            // Division truncates toward zero, so an instant before 2001 can leave a negative
            // remainder. For -3500000 this gives -3 and -500000, which the adjustment below turns
            // into -4 seconds and 500000 microseconds.
            std::int64_t seconds = value.date()->microseconds / kMicrosecondsPerSecond;
            std::int64_t microseconds = value.date()->microseconds % kMicrosecondsPerSecond;
            if (microseconds < 0) {
                // Keep the fraction non-negative so that libplist's sum is the instant.
                microseconds += kMicrosecondsPerSecond;
                seconds -= 1;
            }
            // Tested after the adjustment, because borrowing a second can push the value just
            // below the 32-bit minimum.
            if (seconds < std::numeric_limits<std::int32_t>::min() ||
                seconds > std::numeric_limits<std::int32_t>::max()) {
                throw PropertyListError("a property list can't hold a date that far from 2001");
            }
            return owned(plist_new_date(static_cast<std::int32_t>(seconds), static_cast<std::int32_t>(microseconds)));
        }
        case PropertyListValue::Kind::integer:
            return owned(plist_new_uint(static_cast<std::uint64_t>(*value.integer())));
        case PropertyListValue::Kind::real: return owned(plist_new_real(*value.real()));
        case PropertyListValue::Kind::boolean: return owned(plist_new_bool(*value.boolean() ? 1 : 0));
        case PropertyListValue::Kind::uid: return owned(plist_new_uid(value.uid()->value));
    }
    throw PropertyListError("a property-list value of an unknown kind");
}

}  // namespace

// The size is compared first so that memcmp does not read past a shorter input. The version digits
// after the signature are not looked at.
bool hasBinaryPropertyListSignature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kBinarySignature.size() &&
           std::memcmp(bytes.data(), kBinarySignature.data(), kBinarySignature.size()) == 0;
}

PropertyListValue readPropertyList(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) throw PropertyListError("the property list is empty");
    // This limit must itself fit in 32 bits, because the size is narrowed to that width for
    // libplist below.
    if (bytes.size() > kMaxPropertyListBytes) throw PropertyListError("the property list is too large");
    // libplist takes the binary reader for "bplist" and the XML reader otherwise. The binary
    // reader recurses per level, so its depth is checked first; the XML tree's size is
    // bounded, and the conversion below caps the depth it walks.
    if (hasBinaryPropertyListSignature(bytes)) {
        (void)binaryPropertyListDepth(bytes, kMaxPropertyListDepth);
    } else {
        checkXmlContainerCount(bytes);
    }

    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    // Failure is recognised by the root staying null; the status that plist_from_memory returns is
    // not used.
    if (root == nullptr) throw PropertyListError("the data isn't a binary or XML property list");
    // Owned before the conversion, since fromNode can throw. The result is built before this owner
    // goes out of scope and frees the tree.
    const Node owner(root);
    return fromNode(root, 1);
}

// All checks on depth, text and dates happen in toNode, so a value that can't be represented
// throws before any output is produced.
std::vector<std::uint8_t> writeBinaryPropertyList(const PropertyListValue& value) {
    const Node node = toNode(value, 1);
    char* output = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node.get(), &output, &length);
    if (output == nullptr) throw PropertyListError("couldn't write the binary property list");
    // The buffer has to go back through libplist's own free function. The returned vector copies
    // the bytes before this owner releases them.
    const std::unique_ptr<char, decltype(&plist_to_bin_free)> outputOwner(output, &plist_to_bin_free);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(output);
    return {begin, begin + length};
}

std::string writeXmlPropertyList(const PropertyListValue& value) {
    const Node node = toNode(value, 1);
    char* output = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node.get(), &output, &length);
    if (output == nullptr) throw PropertyListError("couldn't write the XML property list");
    const std::unique_ptr<char, decltype(&plist_to_xml_free)> outputOwner(output, &plist_to_xml_free);
    // The length is given explicitly, so the string does not depend on a terminator in libplist's
    // buffer.
    return {output, length};
}

}  // namespace vorlith::platform
