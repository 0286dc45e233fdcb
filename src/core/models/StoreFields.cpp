/*
 * Turns JSON values into the types the stores use and decides whether a store's file exists. The
 * converters first take the value as a string, then parse it, and raise any failure on the value
 * itself. One bad element therefore ends the reading of a whole list.
 */
#include "core/models/StoreFields.h"

#include <string>
#include <system_error>

namespace vorlith::storefields {

std::optional<platform::JsonValue> present(const platform::JsonValue& object, std::string_view key) {
    auto member = object.find(key);
    if (!member || member->isNull()) return std::nullopt;
    return member;
}

namespace {

// Short texts are quoted in errors; long ones would only flood the log.
constexpr std::size_t kMaxQuotedBytes = 48;

// The limit counts bytes, not characters: 48 bytes are still quoted, 49 are not.
std::string found(const std::string& text) {
    if (text.size() > kMaxQuotedBytes) return "a longer string";
    return "\"" + text + "\"";
}

}  // namespace

Uuid uuid(const platform::JsonValue& value) {
    const std::string text = value.asString();
    auto parsed = Uuid::fromString(text);
    // `fail` throws, so the dereference below is reached only with a parsed value.
    if (!parsed) value.fail("expected a UUID, found " + found(text));
    return *parsed;
}

Date date(const platform::JsonValue& value) {
    const std::string text = value.asString();
    auto parsed = parseIsoDate(text);
    if (!parsed) value.fail("expected an ISO 8601 date with whole seconds, found " + found(text));
    return *parsed;
}

std::vector<Uuid> uuids(const platform::JsonValue& value) {
    std::vector<Uuid> result;
    result.reserve(value.size());
    for (const auto& element : value.elements()) result.push_back(uuid(element));
    return result;
}

bool fileIsThere(const std::filesystem::path& file) {
    std::error_code error;
    // The overload with an error code doesn't throw. A refused lookup gives a type other than
    // not_found and so counts as there.
    const auto status = std::filesystem::status(file, error);
    return status.type() != std::filesystem::file_type::not_found;
}

}  // namespace vorlith::storefields
