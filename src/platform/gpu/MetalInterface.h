#pragma once

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/MetalTokens.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::platform::gpu {

// A Metal attribute such as [[buffer(1)]]: its name and, when it has one, its number.
struct MetalAttribute {
    std::string name;
    std::optional<int> index;
    bool operator==(const MetalAttribute&) const = default;
};

// A declared name with its type, as the entry wrappers need it: a parameter of an entry
// function or a member of a structure passed between stages.
struct MetalDeclaration {
    // The type as written, qualifiers and reference included ("constant WEUniforms &").
    std::string type;
    // The type without address space, const and reference ("WEUniforms").
    std::string valueType;
    std::string name;
    std::optional<MetalAttribute> attribute;
    bool isReference = false;
    bool isArray = false;
    bool operator==(const MetalDeclaration&) const = default;
};

struct MetalEntryFunction {
    ShaderStage stage = ShaderStage::vertex;
    std::string name;
    std::string returnType;
    std::vector<MetalDeclaration> parameters;
};

// The stage interface of a program: its entry functions and the structures declared at
// file scope, found in the tokens of its (guarded) text.
struct MetalInterface {
    std::vector<MetalEntryFunction> entryFunctions;
    std::map<std::string, std::vector<MetalDeclaration>, std::less<>> structures;

    static MetalInterface scan(const MetalTokens& tokens);
    const MetalEntryFunction* entryFunction(std::string_view name) const;
};

}  // namespace vorlith::platform::gpu
