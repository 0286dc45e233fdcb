// Feeds arbitrary bytes to the JSON reader, maps whatever it accepts through every strict
// accessor, and writes it back. Bad input may only ever raise vorlith::Error; what the
// writer produces must read back to the same tree.

#include "platform/json/Json.h"
#include "platform/json/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using vorlith::platform::JsonValue;

// Calls `read` and accepts either a value or a typed error.
template <typename Read>
void tolerate(Read read) {
    try {
        (void)read();
    } catch (const vorlith::platform::JsonError&) {
    }
}

void walk(const JsonValue& value) {
    (void)value.typeName();
    (void)value.path();
    tolerate([&] { return value.asBool(); });
    tolerate([&] { return value.asDouble(); });
    tolerate([&] { return value.asInt64(); });
    tolerate([&] { return value.asInt(); });
    tolerate([&] { return value.asString(); });
    tolerate([&] { return value.size(); });
    tolerate([&] { return value.at(0); });
    tolerate([&] { return value.has("name"); });

    if (value.isObject()) {
        for (const auto& key : value.keys()) {
            tolerate([&] { return value.optionalBoolean(key); });
            tolerate([&] { return value.optionalNumber(key); });
            tolerate([&] { return value.optionalInt64(key); });
            tolerate([&] { return value.optionalInteger(key); });
            tolerate([&] { return value.optionalString(key); });
            // The tree is at most kMaxJsonDepth deep, so recursion is bounded.
            walk(value[key]);
        }
    } else if (value.isArray()) {
        for (const auto& element : value.elements()) walk(element);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<vorlith::platform::JsonDocument> document;
    try {
        document.emplace(vorlith::platform::JsonDocument::parse(std::span<const std::uint8_t>(data, size)));
    } catch (const vorlith::Error&) {
        return 0;
    }
    walk(document->root());

    for (const bool pretty : {true, false}) {
        std::string text;
        try {
            text = vorlith::platform::writeJson(document->tree(), {.pretty = pretty});
        } catch (const vorlith::platform::JsonEncodeError&) {
            // Every tree the reader builds is writable; anything else is a bug.
            std::abort();
        }
        if (vorlith::platform::JsonDocument::parse(text).tree() != document->tree()) std::abort();
    }
    return 0;
}
