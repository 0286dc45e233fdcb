/*
 * Turns a loosely shaped XPC value tree into the few typed settings a surface needs, and pulls
 * surface ids out of id objects. The constructor runs one depth-first search per field: first for
 * the destination, then for the three fields that count only beneath it, while preview, mode and
 * activity are searched from the root. The field search and the id search share one child walk,
 * and each stops at its own depth limit, which bounds the recursion.
 */
#include "extension/AgentRequest.h"

#include <charconv>

namespace vorlith {

using platform::XpcValue;

namespace {

// The children of a value in declaration order: an object's, dictionary's or case's
// fields with their labels, an array's items without.
template <typename Visit>
const XpcValue* firstChild(const XpcValue& value, Visit visit) {
    for (const auto& field : value.fields)
        if (auto* found = visit(&field.label, field.value)) return found;
    for (const auto& item : value.items)
        if (auto* found = visit(nullptr, item)) return found;
    return nullptr;
}

}  // namespace

const XpcValue* AgentRequest::find(std::string_view name, const XpcValue& value, std::size_t depth) {
    // The children a call tests sit at `depth` + 1, so the call at depth 5 still finds a field six
    // levels down, and the call at depth 6 gives up.
    if (depth > maxFieldDepth) return nullptr;
    return firstChild(value, [&](const std::string* label, const XpcValue& child) -> const XpcValue* {
        if (label && *label == name) return &child;
        return find(name, child, depth + 1);
    });
}

std::string AgentRequest::caseName(const XpcValue& value) {
    switch (value.kind) {
        case XpcValue::Kind::enumCase:
        case XpcValue::Kind::string:
        case XpcValue::Kind::url: return value.text;
        case XpcValue::Kind::boolean: return value.boolean ? "true" : "false";
        case XpcValue::Kind::int64: return std::to_string(value.integer);
        case XpcValue::Kind::uint32: return std::to_string(value.unsigned32);
        case XpcValue::Kind::uuid: return value.uuid.toString();
        default: return std::string(toString(value.kind));
    }
}

std::optional<Uuid> AgentRequest::firstUUID(const XpcValue& value, std::size_t depth) {
    if (depth > maxUuidDepth) return std::nullopt;
    if (value.kind == XpcValue::Kind::uuid) return value.uuid;
    std::optional<Uuid> result;
    firstChild(value, [&](const std::string*, const XpcValue& child) -> const XpcValue* {
        result = firstUUID(child, depth + 1);
        // The child's address is only the signal to stop; the id itself leaves through `result`,
        // which is empty again after each child without one.
        return result ? &child : nullptr;
    });
    return result;
}

std::optional<Uuid> AgentRequest::surfaceID(const XpcValue* id) {
    if (!id) return std::nullopt;
    return firstUUID(*id);
}

AgentRequest::AgentRequest(const XpcValue* request) {
    if (!request) return;
    if (auto* destination = find("destination", *request)) {
        // `find` matches by name alone and returns the first hit, so a first hit of another kind
        // leaves the member absent, even if a later field of that name had the right kind.
        if (auto* found = find("size", *destination); found && found->kind == XpcValue::Kind::size)
            size = Size{found->real, found->height};
        if (auto* found = find("scaleFactor", *destination); found && found->kind == XpcValue::Kind::real)
            scale = found->real;
        if (auto* found = find("directDisplayID", *destination); found && found->kind == XpcValue::Kind::uint32)
            displayID = found->unsigned32;
    }
    if (auto* found = find("isPreview", *request); found && found->kind == XpcValue::Kind::boolean)
        isPreview = found->boolean;
    if (auto* found = find("presentationMode", *request)) mode = PresentationMode::fromCaseName(caseName(*found));
    if (auto* found = find("activityState", *request)) activity = activityStateFromCaseName(caseName(*found));
}

}  // namespace vorlith
