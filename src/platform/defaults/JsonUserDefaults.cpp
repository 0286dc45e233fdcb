#include "platform/defaults/JsonUserDefaults.h"

#include "platform/base/BuildInfo.h"
#include "platform/json/Json.h"
#include "platform/json/JsonWriter.h"
#include "platform/log/Logger.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace vorlith::platform {

namespace {

const Logger& defaultsLog() {
    static const Logger logger(buildinfo::bundleIdentifier, "Defaults");
    return logger;
}

// Values of other JSON types (objects, nested or mixed arrays, null) are not ours and are
// skipped, so a hand-edited file cannot make a reader see a type it does not expect.
std::optional<DefaultsValue> decodeValue(const nlohmann::json& json) {
    if (json.is_boolean()) return DefaultsValue(json.get<bool>());
    if (json.is_number_integer()) return DefaultsValue(json.get<std::int64_t>());
    if (json.is_number_float()) return DefaultsValue(json.get<double>());
    if (json.is_string()) return DefaultsValue(json.get<std::string>());
    if (json.is_array()) {
        std::vector<std::string> list;
        for (const auto& element : json) {
            if (!element.is_string()) return std::nullopt;
            list.push_back(element.get<std::string>());
        }
        return DefaultsValue(std::move(list));
    }
    return std::nullopt;
}

// Reals keep a fraction, so 1.0 reads back as a real and not as the integer 1.
constexpr JsonWriteOptions kWriteOptions{.pretty = true, .realsKeepFraction = true};

nlohmann::json encodeValue(const DefaultsValue& value) {
    return std::visit([](const auto& typed) { return nlohmann::json(typed); }, value);
}

}  // namespace

JsonUserDefaults::JsonUserDefaults(std::filesystem::path file, AtomicWriteHooks hooks)
    : file_(std::move(file)), hooks_(std::move(hooks)) {
    load();
}

void JsonUserDefaults::load() {
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) return;
    try {
        auto bytes = readFile(file_, kMaxFileBytes);
        auto document = JsonDocument::parse(bytes);
        const auto& tree = document.tree();
        if (!tree.is_object()) throw JsonError("defaults", "the file does not hold an object");
        for (const auto& [key, json] : tree.items()) {
            if (auto value = decodeValue(json)) values_.emplace(key, std::move(*value));
        }
    } catch (const Error& failure) {
        values_.clear();
        defaultsLog().error("Could not read the defaults {}: {}", file_, failure.what());
    }
}

std::optional<DefaultsValue> JsonUserDefaults::value(std::string_view key) const {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void JsonUserDefaults::set(std::string_view key, DefaultsValue value) {
    // A value the file cannot hold (a non-finite number, text that is not UTF-8) is refused
    // here: kept, it would make every later write of the file fail.
    try {
        writeJson(encodeValue(value), kWriteOptions);
    } catch (const Error& failure) {
        defaultsLog().error("Not keeping the default {}: {}", key, failure.what());
        return;
    }
    values_.insert_or_assign(std::string(key), std::move(value));
    write();
}

void JsonUserDefaults::remove(std::string_view key) {
    auto found = values_.find(key);
    if (found == values_.end()) return;
    values_.erase(found);
    write();
}

void JsonUserDefaults::write() const {
    auto tree = nlohmann::json::object();
    for (const auto& [key, value] : values_) tree[key] = encodeValue(value);
    try {
        auto text = writeJson(tree, kWriteOptions);
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        writeFileCreatingFolder(file_, bytes, hooks_);
    } catch (const Error& failure) {
        defaultsLog().error("Could not write the defaults {}: {}", file_, failure.what());
    }
}

}  // namespace vorlith::platform
