/*
 * Gathers the file and value conventions for the lock-screen JSON in thin helpers over the
 * platform layer, so that code using them reads and writes alike.
 */
#include "lockscreen/LockScreenJSON.h"

#include "platform/files/AtomicFile.h"
#include "platform/json/JsonWriter.h"

#include <nlohmann/json.hpp>

namespace vorlith::LockScreenJSON {

std::vector<std::uint8_t> encode(const nlohmann::json& tree) {
    const std::string text = platform::writeJson(tree);
    return {text.begin(), text.end()};
}

void write(std::span<const std::uint8_t> bytes, const std::filesystem::path& file) {
    platform::writeFileCreatingFolder(file, bytes);
}

// The size limit is passed down to the platform reader, so callers need no check of their own.
std::vector<std::uint8_t> readFile(const std::filesystem::path& file) { return platform::readFile(file, maxFileBytes); }

std::string encodeDate(Date date) { return formatIsoDate(date); }

Date decodeDate(const platform::JsonValue& value) {
    const std::string text = value.asString();
    const auto date = parseIsoDate(text);
    // `fail` is called on the value itself so that the error can name its path in the document.
    if (!date) value.fail("expected an ISO 8601 date with whole seconds, found other text");
    return *date;
}

// Missing and null look the same to callers, so an optional field needs one test only.
std::optional<platform::JsonValue> member(const platform::JsonValue& object, std::string_view key) {
    auto found = object.find(key);
    if (!found || found->isNull()) return std::nullopt;
    return found;
}

}  // namespace vorlith::LockScreenJSON
