#pragma once

#include "core/shader/WEToken.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

enum class WEShaderStage { vertex, fragment };

// "vertex" or "fragment": also the first word of every declaration-parser message.
inline std::string_view toString(WEShaderStage stage) { return stage == WEShaderStage::vertex ? "vertex" : "fragment"; }

// The top-level declarations of one stage, sorted for the emitters. Bodies, array sizes
// and initializers stay token runs, parsed where they are written out.
struct WEParsedStage {
    struct Variable {
        std::set<std::string> qualifiers;
        std::string type;
        std::string name;
        std::optional<std::vector<WEToken>> arraySize;    // empty for "[]"
        std::optional<std::vector<WEToken>> initializer;  // the tokens after "="
    };

    struct Parameter {
        enum class Direction { in = 0, out = 1, inout = 2 };
        Direction direction = Direction::in;
        bool isConst = false;
        std::string type;
        std::string name;  // empty for an unnamed parameter
        std::optional<std::vector<WEToken>> arraySize;
    };

    struct Function {
        std::string returnType;
        std::string name;
        std::vector<Parameter> parameters;
        std::vector<WEToken> body;  // from "{" to "}", both included
    };

    // A structure holds typed fields only: no functions, constructors or anything else.
    struct Field {
        std::string type;
        std::string name;
        std::optional<std::vector<WEToken>> arraySize;  // never empty
    };

    struct StructDefinition {
        std::string name;
        std::vector<Field> fields;
    };

    WEShaderStage stage = WEShaderStage::vertex;
    std::vector<Variable> uniforms;
    std::vector<Variable> samplers;
    std::vector<Variable> attributes;
    std::vector<Variable> varyings;
    std::vector<Variable> outputs;
    std::vector<Variable> globals;
    std::vector<StructDefinition> structs;
    std::vector<Function> functions;  // overloads are separate entries
    std::set<std::string> usedIdentifiers;
};

}  // namespace vorlith
