/*
 * Names enumeration values through one toString overload per type. The switches have no default,
 * and the return after each catches a number cast into the type that matches no enumerator. Every
 * view returned points at a string literal, so it stays valid for the whole run and the caller
 * owns nothing.
 */
#include "platform/gpu/GpuTypes.h"

namespace vorlith::platform::gpu {

std::string_view toString(LoadAction value) {
    switch (value) {
        case LoadAction::dontCare: return "dontCare";
        case LoadAction::load: return "load";
        case LoadAction::clear: return "clear";
    }
    // Reached only by a value outside the enumeration, such as 3 cast to LoadAction.
    return "invalid";
}

std::string_view toString(StoreAction value) {
    switch (value) {
        case StoreAction::dontCare: return "dontCare";
        case StoreAction::store: return "store";
    }
    return "invalid";
}

std::string_view toString(StorageMode value) {
    switch (value) {
        case StorageMode::shared: return "shared";
        case StorageMode::managed: return "managed";
        // The enumerator needs its underscore because private is a keyword; the text drops it.
        case StorageMode::private_: return "private";
        case StorageMode::memoryless: return "memoryless";
    }
    return "invalid";
}

std::string_view toString(PrimitiveType value) {
    switch (value) {
        case PrimitiveType::point: return "point";
        case PrimitiveType::line: return "line";
        case PrimitiveType::lineStrip: return "lineStrip";
        case PrimitiveType::triangle: return "triangle";
        case PrimitiveType::triangleStrip: return "triangleStrip";
    }
    return "invalid";
}

std::string_view toString(IndexType value) {
    switch (value) {
        case IndexType::uint16: return "uint16";
        case IndexType::uint32: return "uint32";
    }
    return "invalid";
}

std::string_view toString(Winding value) {
    switch (value) {
        case Winding::clockwise: return "clockwise";
        case Winding::counterClockwise: return "counterClockwise";
    }
    return "invalid";
}

std::string_view toString(CullMode value) {
    switch (value) {
        case CullMode::none: return "none";
        case CullMode::front: return "front";
        case CullMode::back: return "back";
    }
    return "invalid";
}

// There is no "invalid" here: whatever is not vertex reads as fragment.
std::string_view toString(ShaderStage value) { return value == ShaderStage::vertex ? "vertex" : "fragment"; }

// Likewise two-way: a further language would read as glsl450 until it gets a branch of its own.
std::string_view toString(ShaderLanguage value) { return value == ShaderLanguage::metal ? "metal" : "glsl450"; }

}  // namespace vorlith::platform::gpu
