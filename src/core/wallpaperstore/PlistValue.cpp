#include "core/wallpaperstore/PlistValue.h"

#include "core/wallpaperstore/WallpaperStoreError.h"
#include "platform/base/Text.h"
#include "platform/plist/PropertyList.h"

#include <cmath>
#include <memory>
#include <string>

namespace vorlith::PlistValue {

namespace {

// Embedded property lists may themselves embed property lists; each decode is bounded by
// the reader, and this bounds how many are unpacked inside one another.
constexpr int kMaxEmbeddedLevels = 8;

bool isAscii(const std::string& text) {
    for (const char character : text) {
        if (static_cast<unsigned char>(character) >= 0x80) return false;
    }
    return true;
}

bool sameText(const std::string& first, const std::string& second) {
    if (first == second) return true;
    if (isAscii(first) && isAscii(second)) return false;
    const auto firstForm = platform::canonicallyDecomposed(first);
    const auto secondForm = platform::canonicallyDecomposed(second);
    // Text that is not UTF-8 has no canonical form; it equals only itself.
    if (!firstForm || !secondForm) return false;
    return *firstForm == *secondForm;
}

bool sameNumber(std::int64_t integer, double real) {
    // Only a real with an integral value inside the 64-bit range can equal an integer.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (!std::isfinite(real) || std::trunc(real) != real || real < -kTwoTo63 || real >= kTwoTo63) return false;
    return static_cast<std::int64_t>(real) == integer;
}

Plist normalizedAt(const Plist& value, int embeddedLevel) {
    if (const auto* dictionary = value.dictionary()) {
        PlistDictionary result;
        for (const auto& [key, element] : *dictionary) {
            if (key == "LastSet" || key == "LastUse") continue;
            result.emplace(key, normalizedAt(element, embeddedLevel));
        }
        return result;
    }
    if (const auto* array = value.array()) {
        PlistArray result;
        result.reserve(array->size());
        for (const auto& element : *array) result.push_back(normalizedAt(element, embeddedLevel));
        return result;
    }
    if (const auto* data = value.data()) {
        if (embeddedLevel < kMaxEmbeddedLevels && platform::hasBinaryPropertyListSignature(*data)) {
            try {
                return normalizedAt(platform::readPropertyList(*data), embeddedLevel + 1);
            } catch (const platform::PropertyListError&) {
                // Bytes that only look like a property list stay bytes.
            }
        }
    }
    return value;
}

}  // namespace

PlistDictionary dictionary(std::span<const std::uint8_t> bytes) {
    Plist value = platform::readPropertyList(bytes);
    auto* result = value.dictionary();
    if (result == nullptr) throw WallpaperStoreError::malformed("the top level is not a dictionary");
    return std::move(*result);
}

Bytes binary(const Plist& value) { return platform::writeBinaryPropertyList(value); }

bool equal(const Plist& first, const Plist& second) {
    if (const auto* a = first.dictionary()) {
        const auto* b = second.dictionary();
        if (b == nullptr || a->size() != b->size()) return false;
        for (const auto& [key, element] : *a) {
            const auto found = b->find(key);
            if (found == b->end() || !equal(element, found->second)) return false;
        }
        return true;
    }
    if (const auto* a = first.array()) {
        const auto* b = second.array();
        if (b == nullptr || a->size() != b->size()) return false;
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (!equal((*a)[i], (*b)[i])) return false;
        }
        return true;
    }
    if (const auto* a = first.data()) return second.data() != nullptr && *a == *second.data();
    if (const auto* a = first.date()) return second.date() != nullptr && *a == *second.date();
    if (const auto* a = first.string()) return second.string() != nullptr && sameText(*a, *second.string());
    if (const auto* a = first.uid()) return second.uid() != nullptr && *a == *second.uid();
    if (const auto* a = first.boolean()) return second.boolean() != nullptr && *a == *second.boolean();
    if (second.boolean() != nullptr) return false;
    if (const auto* a = first.integer()) {
        if (const auto* b = second.integer()) return *a == *b;
        if (const auto* b = second.real()) return sameNumber(*a, *b);
        return false;
    }
    if (const auto* a = first.real()) {
        if (const auto* b = second.real()) return *a == *b;
        if (const auto* b = second.integer()) return sameNumber(*b, *a);
        return false;
    }
    return false;
}

Plist normalized(const Plist& value) { return normalizedAt(value, 0); }

}  // namespace vorlith::PlistValue
