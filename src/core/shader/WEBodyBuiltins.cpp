// Calls in function bodies: structure and numeric constructors, the stage's own
// functions with overload scoring and by-reference temporaries, and the builtin table.
#include "core/shader/WEBodyEmitter.h"
#include "core/shader/WEReservedWords.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

namespace vorlith {
namespace {

using Scalar = WEShaderType::Scalar;

// Results of these are floating point with as many components as the argument; a half argument
// keeps half.
constexpr std::array<std::string_view, 32> floatUnary{
    "sin",       "cos",   "tan",  "asin",  "acos",  "sinh",     "cosh",        "tanh",
    "exp",       "exp2",  "log",  "log2",  "sqrt",  "rsqrt",    "inversesqrt", "floor",
    "ceil",      "fract", "frac", "round", "trunc", "saturate", "radians",     "degrees",
    "normalize", "dFdx",  "dFdy", "ddx",   "ddy",   "fwidth",   "rcp",         "roundEven"};
// Unlike the functions above, these keep the argument's scalar type, so `abs` of an int3 is typed
// int3.
constexpr std::array<std::string_view, 2> keepUnary{"abs", "sign"};
// Operands of these are brought to one common vector size, which is also the size of the result.
// That is why `reflect` and `faceforward` are here although they don't work component by
// component.
constexpr std::array<std::string_view, 15> componentwise{"min",        "max",   "pow", "step",    "mod",
                                                         "fmod",       "atan2", "mix", "lerp",    "clamp",
                                                         "smoothstep", "mad",   "fma", "reflect", "faceforward"};
constexpr std::array<std::string_view, 4> scalarResult{"dot", "length", "distance", "determinant"};
constexpr std::array<std::string_view, 13> float4Result{
    "texSample2D",   "texSample2DLod", "texSample2DCompare", "texSample2DBackBuffer", "texSample3D", "texSample3DLod",
    "texSampleCube", "texLoad2D",      "texture2D",          "texture2DLod",          "texture",     "textureLod",
    "texelFetch"};
// The subset of texture reads whose second argument is cut to two components when it is longer.
// The 3D and cube reads are left out because their coordinates need three.
constexpr std::array<std::string_view, 7> twoDimensionalCoordinates{
    "texSample2D", "texSample2DLod", "texSample2DBackBuffer", "texture2D", "texture2DLod", "texture", "textureLod"};
constexpr std::array<std::string_view, 6> comparisons{"lessThan",         "lessThanEqual", "greaterThan",
                                                      "greaterThanEqual", "equal",         "notEqual"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view word) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

// Builds the swizzle that keeps the leading components: 2 gives "xy". A count above 4 still gives
// "xyzw", as `substr` stops at the end of the string.
std::string firstLetters(std::int64_t count) { return std::string("xyzw").substr(0, static_cast<std::size_t>(count)); }

// Vectors are described as one column with several rows, so fewer than two columns means a scalar
// or a vector. A matrix, a non-numeric type and an unknown type give null, which callers take as a
// reason not to convert.
const WEShaderType* vectorOrScalar(const WEBodyEmitter::Emitted& emitted) {
    const WEShaderType* numeric = numericOf(emitted.type);
    return numeric && numeric->columns < 2 ? numeric : nullptr;
}

// Rates one argument against one parameter: 3 for the same type, 2 for the same shape with another
// scalar, 1 for a scalar argument or one with more rows than the parameter, and 0 when either type
// is unknown. A float3 passed to a float2 scores 1, but a float2 passed to a float3 scores -4,
// which outweighs one exact match elsewhere in the call.
int score(const std::optional<WEGType>& parameter, const std::optional<WEGType>& argument) {
    if (!parameter || !argument) return 0;
    if (*parameter == *argument) return 3;
    if (parameter->isNumeric() && argument->isNumeric()) {
        const WEShaderType& p = parameter->numeric;
        const WEShaderType& a = argument->numeric;
        if (p.columns == a.columns && p.rows == a.rows) return 2;
        if (a.rows == 1 || p.rows < a.rows) return 1;
        return -4;
    }
    return -4;
}

// The GLSL function a builtin of the dialect is written as: GLSL's own, or the GLSL
// prelude's helper of that name.
std::string glslBuiltin(const std::string& name) {
    // Names missing from the map are written unchanged. `fmod` goes to a helper rather than to
    // GLSL's `mod`, which rounds the quotient down: `mod(-1.0, 3.0)` is 2.0, where `fmod` gives
    // -1.0.
    static const std::map<std::string, std::string, std::less<>> names{{"round", "roundEven"},
                                                                       {"rint", "roundEven"},
                                                                       {"frac", "fract"},
                                                                       {"lerp", "mix"},
                                                                       {"atan2", "atan"},
                                                                       {"rsqrt", "inversesqrt"},
                                                                       {"ddx", "dFdx"},
                                                                       {"ddy", "dFdy"},
                                                                       {"saturate", "_we_saturate"},
                                                                       {"fmod", "_we_fmod"},
                                                                       {"rcp", "_we_rcp"},
                                                                       {"mad", "_we_mad"},
                                                                       {"texture2D", "texture"},
                                                                       {"texture2DLod", "textureLod"},
                                                                       {"clip", "_we_clip"},
                                                                       {"CASTF", "float"},
                                                                       {"CASTI", "int"},
                                                                       {"CASTU", "uint"},
                                                                       {"CAST2", "vec2"},
                                                                       {"CAST3", "vec3"},
                                                                       {"CAST4", "vec4"},
                                                                       {"CAST2X2", "mat2"},
                                                                       {"CAST3X3", "mat3"},
                                                                       {"CAST4X4", "mat4"}};
    const auto found = names.find(name);
    return found == names.end() ? name : found->second;
}

}  // namespace

// Argument copies and call results draw on the same counter, so a name isn't handed out twice
// while the counter runs on.
std::string WEBodyEmitter::temporary() { return "_we_tmp" + std::to_string(temporaries_++); }

// Resolves a name in a fixed order: structure, numeric type, function of the stage, then builtin.
// A stage function therefore hides a builtin of the same name, but only for calls with a matching
// number of arguments.
WEBodyEmitter::Emitted WEBodyEmitter::call(const std::string& name, const std::vector<WEExprPtr>& arguments) {
    const std::string callee = nameOf(name);
    if (const auto structure = context_.structs.find(name); structure != context_.structs.end()) {
        Emitted result;
        // GLSL builds a structure with constructor parentheses, Metal with a braced list.
        result.text = callee + (glsl_ ? "(" : "{");
        for (std::size_t index = 0; index < arguments.size(); ++index) {
            // The field's type serves both as the expectation while the argument is emitted and as
            // the target of the conversion. Arguments beyond the last field have neither.
            std::optional<WEGType> field;
            if (index < structure->second.size()) field = structure->second[index].type;
            if (index > 0) result.text += ", ";
            result.text += convert(expression(*arguments[index], field), field);
        }
        result.text += glsl_ ? ")" : "}";
        result.type = WEGType::makeStructure(name);
        result.atomic = true;
        return result;
    }
    std::vector<Emitted> written;
    if (const auto numeric = WEShaderType::parse(name)) {
        for (const auto& argument : arguments) written.push_back(expression(*argument, std::nullopt));
        return constructor(name, *numeric, std::move(written));
    }
    // Tested before the arguments are emitted, because `userCall` emits them itself with types
    // expected from the signatures.
    if (const auto functions = context_.functions.find(name); functions != context_.functions.end()) {
        for (const auto& signature : functions->second) {
            // One signature of the right length is enough here. It also guarantees `userCall` a
            // candidate, which that method relies on without checking.
            if (signature.parameters.size() == arguments.size()) return userCall(name, callee, arguments);
        }
    }
    for (const auto& argument : arguments) written.push_back(expression(*argument, std::nullopt));
    // The dialect's name travels beside the written one because `builtin` picks the result type by
    // it: `frac` is looked up as `frac` but written `fract`.
    if (glsl_) return builtin(name, glslBuiltin(name), std::move(written));
    // Metal's `round` takes halves away from zero while `rint` takes them to the even neighbour,
    // so 2.5 becomes 2 here as it does with `roundEven` in GLSL.
    return builtin(name, name == "round" || name == "roundEven" ? "rint" : callee, std::move(written));
}

// Emits the arguments, picks the overload with the highest total score, then writes the call.
// By-reference arguments that can't be passed directly go through temporaries, which turns the
// call into a comma expression. At least one signature must have as many parameters as there are
// arguments.
WEBodyEmitter::Emitted WEBodyEmitter::userCall(const std::string& name, const std::string& callee,
                                               const std::vector<WEExprPtr>& arguments) {
    std::vector<const WETypeContext::Signature*> candidates;
    for (const auto& signature : context_.functions.at(name)) {
        if (signature.parameters.size() == arguments.size()) candidates.push_back(&signature);
    }
    std::vector<Emitted> written;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        // An expected type is passed on only where the candidates agree. With f(float2, int) and
        // f(float3, int) the second argument expects int, but the first is emitted without a hint,
        // so that its own type decides the score.
        std::optional<WEGType> expected = candidates.front()->parameters[index].type;
        for (const auto* candidate : candidates) {
            if (candidate->parameters[index].type != expected) {
                expected.reset();
                break;
            }
        }
        written.push_back(expression(*arguments[index], expected));
    }
    const WETypeContext::Signature* chosen = candidates.front();
    int best = 0;
    for (std::size_t candidate = 0; candidate < candidates.size(); ++candidate) {
        int total = 0;
        for (std::size_t index = 0; index < written.size(); ++index) {
            total += score(candidates[candidate]->parameters[index].type, written[index].type);
        }
        // The first candidate is taken whatever its total, so that a negative one replaces the
        // initial 0. After that only a strictly higher total wins, and a tie keeps the earlier
        // signature.
        if (candidate == 0 || total > best) {
            chosen = candidates[candidate];
            best = total;
        }
    }
    // Has three states: no value when the return type is unknown or of another kind, which rules
    // out temporaries; an empty string for void; otherwise the type used to declare the result's
    // temporary.
    std::optional<std::string> returnText;
    if (chosen->returnType) {
        switch (chosen->returnType->kind) {
            case WEGType::Case::numeric: returnText = typeName(chosen->returnType->numeric); break;
            case WEGType::Case::structure: returnText = nameOf(chosen->returnType->structure); break;
            case WEGType::Case::void_: returnText = ""; break;
            default: break;
        }
    }
    std::vector<std::string> copyIns;
    std::vector<std::string> copyBacks;
    std::string argumentTexts;
    for (std::size_t index = 0; index < written.size(); ++index) {
        const auto& parameter = chosen->parameters[index];
        const Emitted& argument = written[index];
        std::string text = argument.text;
        if (parameter.byReference) {
            const auto rootName = root(*arguments[index]);
            // Recorded even when no temporary is made, as the callee may store through the
            // reference.
            if (rootName) writtenNames_.insert(*rootName);
            bool needsTemporary = false;
            // Temporaries are declared ahead of the expression through `before_`, so without
            // permission to hoist, the argument is passed as written.
            if (hoistAllowed_ && returnText) {
                // Metal can't bind a reference to a single component of a vector, so such an
                // argument has to be copied.
                if (argument.vectorElement) {
                    needsTemporary = true;
                } else if (rootName) {
                    bool bound = false;
                    // A name found in an enclosing scope hides the global of that name, and such a
                    // variable is passed directly.
                    for (const auto& scope : scopes_) bound = bound || scope.contains(*rootName);
                    needsTemporary = !bound && context_.globals.contains(*rootName);
                }
            }
            // Falls back on the argument's type when the parameter's is unknown. If neither is
            // numeric, no temporary is declared and the text stays as it is.
            const std::optional<WEGType>& tempType = parameter.type ? parameter.type : argument.type;
            if (needsTemporary && tempType && tempType->isNumeric()) {
                const std::string temporaryName = temporary();
                // Only the declaration is hoisted. The value is assigned inside the expression, so
                // it is read when the call is evaluated and not at the start of the statement.
                before_.push_back(typeName(tempType->numeric) + " " + temporaryName + ";");
                copyIns.push_back(temporaryName + " = " + argument.text);
                copyBacks.push_back(argument.text + " = " + temporaryName);
                text = temporaryName;
            }
        } else if (argument.samplerPair) {
            text = *argument.samplerPair;
        } else if (!(parameter.type && parameter.type->kind == WEGType::Case::array)) {
            // Array parameters skip this conversion and get the argument's text unchanged.
            text = convert(argument, parameter.type);
        }
        if (index > 0) argumentTexts += ", ";
        argumentTexts += text;
    }
    Emitted result;
    result.text = callee + "(" + argumentTexts + ")";
    result.type = chosen->returnType;
    result.atomic = true;
    // For f(v.x) returning float the text becomes "(_we_tmp0 = v.x, _we_tmp1 = f(_we_tmp0), v.x =
    // _we_tmp0, _we_tmp1)". The comma operator runs left to right, so the copy back follows the
    // call, and the last part hands on the saved result.
    if (!copyIns.empty()) {
        std::vector<std::string> parts = copyIns;
        // `returnText` holds a value here, since a copy is recorded only when it does. A void call
        // needs no result variable and ends with the copies back.
        if (!returnText->empty()) {
            const std::string resultName = temporary();
            before_.push_back(*returnText + " " + resultName + ";");
            parts.push_back(resultName + " = " + result.text);
            parts.insert(parts.end(), copyBacks.begin(), copyBacks.end());
            parts.push_back(resultName);
        } else {
            parts.push_back(result.text);
            parts.insert(parts.end(), copyBacks.begin(), copyBacks.end());
        }
        std::string joined;
        for (const auto& part : parts) {
            if (!joined.empty()) joined += ", ";
            joined += part;
        }
        // The parentheses keep these commas from being read as argument separators when the call
        // is itself an argument.
        result.text = "(" + joined + ")";
    }
    return result;
}

// Chooses the result type by `name`, adjusts arguments where the target language needs it, and
// writes `callee`. The first matching group decides. Calls that can't be typed are still written,
// but without a type, and later steps then treat them as unknown.
WEBodyEmitter::Emitted WEBodyEmitter::builtin(const std::string& name, const std::string& callee,
                                              std::vector<Emitted> arguments) const {
    if (glsl_ && (callee.starts_with("texSample") || callee.starts_with("texLoad") || callee == "_we_texelFetch")) {
        // The prelude's texture reads take a sampler as its texture and sampler state.
        for (auto& argument : arguments) {
            if (argument.samplerPair) argument.text = *argument.samplerPair;
        }
    }
    // Joins the argument texts as they are at the time of the call, so conversions have to be done
    // before it.
    const auto make = [&](const std::vector<Emitted>& written, std::optional<WEGType> type) {
        Emitted result;
        result.text = callee + "(";
        for (std::size_t index = 0; index < written.size(); ++index) {
            if (index > 0) result.text += ", ";
            result.text += written[index].text;
        }
        result.text += ")";
        result.type = std::move(type);
        result.atomic = true;
        return result;
    };
    // The text is converted before the type is replaced, because `convert` is given the argument
    // and needs its old type to see what must change.
    const auto convertArgument = [&](Emitted& argument, WEShaderType type) {
        argument.text = convert(argument, WEGType::makeNumeric(type));
        argument.type = WEGType::makeNumeric(type);
    };
    const std::size_t count = arguments.size();
    // `atan` belongs here with one argument; with two it is handled among the componentwise
    // functions below.
    if (contains(floatUnary, name) || (name == "atan" && count == 1)) {
        if (count == 1 && vectorOrScalar(arguments[0])) {
            const WEShaderType& type = *vectorOrScalar(arguments[0]);
            // Integer arguments are typed as float results: `sqrt` of an int3 counts as float3.
            const Scalar kind = type.scalar == Scalar::half ? Scalar::half : Scalar::float_;
            return make(arguments, WEGType::makeNumeric(kind, 1, type.rows));
        }
        return make(arguments, std::nullopt);
    }
    if (contains(keepUnary, name)) {
        if (count == 1 && vectorOrScalar(arguments[0])) {
            const WEShaderType& type = *vectorOrScalar(arguments[0]);
            return make(arguments, WEGType::makeNumeric(type.scalar, 1, type.rows));
        }
        return make(arguments, std::nullopt);
    }
    if (contains(componentwise, name) || (name == "atan" && count == 2)) {
        bool usable = count >= 1;
        // One operand of unknown or matrix type is enough to leave the whole call unconverted and
        // untyped.
        for (const auto& argument : arguments) usable = usable && vectorOrScalar(argument) != nullptr;
        if (!usable) return make(arguments, std::nullopt);
        std::int64_t n = 0;
        bool anyFloat = false;
        bool anyHalf = false;
        for (const auto& argument : arguments) {
            const WEShaderType& type = *vectorOrScalar(argument);
            // The common size is that of the shortest vector, and scalars have no say: a float4, a
            // float3 and a scalar give 3. If there are only scalars, `n` stays 0 and becomes 1
            // below.
            if (type.rows >= 2) n = n == 0 ? type.rows : std::min(n, type.rows);
            anyFloat = anyFloat || type.scalar == Scalar::float_;
            anyHalf = anyHalf || type.scalar == Scalar::half;
        }
        if (n == 0) n = 1;
        Scalar kind = Scalar::float_;
        // `min`, `max` and `clamp` stay integral when no operand is floating point, taking the
        // scalar type of the first. Otherwise half wins only in the absence of float, and the
        // remaining cases, such as `pow` of two ints, compute in float.
        if ((name == "min" || name == "max" || name == "clamp") && !anyFloat && !anyHalf) {
            kind = vectorOrScalar(arguments[0])->scalar;
        } else if (anyHalf && !anyFloat) {
            kind = Scalar::half;
        }
        for (std::size_t index = 0; index < arguments.size(); ++index) {
            Emitted& argument = arguments[index];
            // A copy and not a reference, because `convertArgument` replaces the type it would
            // refer to.
            const WEShaderType type = *vectorOrScalar(argument);
            if (type.rows >= 2 && (type.rows != n || type.scalar != kind)) convertArgument(argument, {kind, 1, n});
            if (!glsl_ || type.rows >= 2) continue;
            // GLSL takes a scalar beside vectors only in some places, and converts none.
            const bool scalarAllowed =
                n < 2 || ((name == "min" || name == "max" || name == "clamp" || name == "mod") && index > 0) ||
                ((name == "mix" || name == "lerp") && index == 2) || (name == "step" && index == 0) ||
                (name == "smoothstep" && index < 2);
            if (!scalarAllowed) {
                // Spreads the scalar over a vector: beside a vec3, the 2 in pow(v, 2) becomes
                // vec3(2). In max(v, 0) the scalar may stay, so the branch below only makes it
                // float(0). The argument's recorded type isn't updated, as `make` reads nothing
                // but the text from here on.
                argument.text = typeName(WEShaderType{kind, 1, n}) + "(" + argument.text + ")";
            } else if (type.scalar != kind) {
                argument.text = typeName(WEShaderType{kind, 1, 1}) + "(" + argument.text + ")";
            }
        }
        return make(arguments, WEGType::makeNumeric(kind, 1, n));
    }
    if (contains(scalarResult, name)) {
        if ((name == "dot" || name == "distance") && count == 2 && vectorOrScalar(arguments[0]) &&
            vectorOrScalar(arguments[1])) {
            const std::int64_t a = vectorOrScalar(arguments[0])->rows;
            const std::int64_t b = vectorOrScalar(arguments[1])->rows;
            // Two vectors of different length are both cut to the shorter, so the dot product of a
            // float4 and a float3 uses three components. Vectors of equal length are left as they
            // are.
            if (a >= 2 && b >= 2 && a != b) {
                const std::int64_t n = std::min(a, b);
                convertArgument(arguments[0], {Scalar::float_, 1, n});
                convertArgument(arguments[1], {Scalar::float_, 1, n});
            }
        }
        return make(arguments, WEGType::makeNumeric(Scalar::float_, 1, 1));
    }
    if (contains(float4Result, name)) {
        if (contains(twoDimensionalCoordinates, name) && count >= 2) {
            // Shaders may pass a packed float4 as the coordinate; its first two components are
            // what the 2D read takes.
            if (const WEShaderType* uv = vectorOrScalar(arguments[1]); uv && uv->rows >= 3) {
                convertArgument(arguments[1], {Scalar::float_, 1, 2});
            }
        }
        return make(arguments, WEGType::makeNumeric(Scalar::float_, 1, 4));
    }
    if (name == "cross") {
        // The cross product exists for three components only, so a float4 operand is cut to float3
        // first.
        for (auto& argument : arguments) convertArgument(argument, {Scalar::float_, 1, 3});
        return make(arguments, WEGType::makeNumeric(Scalar::float_, 1, 3));
    }
    if (name == "mul" && count == 2 && numericOf(arguments[0].type) && numericOf(arguments[1].type)) {
        const WEShaderType a = *numericOf(arguments[0].type);
        const WEShaderType b = *numericOf(arguments[1].type);
        std::optional<WEGType> type;
        // The product has the columns of the first operand and the rows of the second, which fits
        // the swapped multiplication written for GLSL below.
        if (a.columns >= 2 && b.columns >= 2) {
            type = WEGType::makeNumeric(Scalar::float_, a.columns, b.rows);
        } else if (a.columns >= 2 && b.rows >= 2) {
            // With a matrix of 4 columns and 3 rows as the first operand, the vector needs 3
            // components and the result has 4. A longer vector is cut; a shorter one is left
            // alone.
            if (b.rows > a.rows) convertArgument(arguments[1], {Scalar::float_, 1, a.rows});
            type = WEGType::makeNumeric(Scalar::float_, 1, a.columns);
        } else if (a.rows >= 2 && b.columns >= 2) {
            // With the vector first, it is matched to the matrix's columns instead, and the result
            // has as many components as the matrix has rows.
            if (a.rows > b.columns) convertArgument(arguments[0], {Scalar::float_, 1, b.columns});
            type = WEGType::makeNumeric(Scalar::float_, 1, b.rows);
        } else if (a.rows < 2) {
            // A scalar operand only scales, so the result takes the other operand's type; the next
            // branch is its mirror image.
            type = arguments[1].type;
        } else if (b.rows < 2) {
            type = arguments[0].type;
        } else {
            type = WEGType::makeNumeric(Scalar::float_, 1, 1);
        }
        if (glsl_) {
            // HLSL's row-vector product is the operands swapped; two vectors make a dot product.
            Emitted result;
            result.type = type;
            result.atomic = true;
            // The same case as the last branch of the typing above. GLSL's `*` would multiply two
            // vectors component by component, so the dot product has to be written out.
            if (a.columns < 2 && b.columns < 2 && a.rows >= 2 && b.rows >= 2) {
                result.text = "dot(" + arguments[0].text + ", " + arguments[1].text + ")";
            } else {
                result.text = "(" + arguments[1].wrapped() + " * " + arguments[0].wrapped() + ")";
            }
            return result;
        }
        return make(arguments, type);
    }
    if (name == "transpose" && count >= 1 && arguments[0].type && arguments[0].type->isMatrix()) {
        const WEShaderType m = arguments[0].type->numeric;
        // `makeNumeric` takes columns before rows, so passing them in reverse is the
        // transposition: 4 columns by 3 rows becomes 3 by 4.
        return make(arguments, WEGType::makeNumeric(m.scalar, m.rows, m.columns));
    }
    if (name == "inverse") return make(arguments, count > 0 ? arguments[0].type : std::nullopt);
    if (name == "any" || name == "all") return make(arguments, WEGType::makeNumeric(Scalar::bool_, 1, 1));
    if (name == "isnan" || name == "isinf") {
        const WEShaderType* first = count > 0 ? numericOf(arguments[0].type) : nullptr;
        return make(arguments, WEGType::makeNumeric(Scalar::bool_, 1, first ? first->rows : 1));
    }
    if (contains(comparisons, name)) {
        std::int64_t n = 1;
        for (const auto& argument : arguments) {
            // The widest operand sets the size of the boolean result, and operands of unknown type
            // don't count.
            if (const auto* numeric = numericOf(argument.type)) n = std::max(n, numeric->rows);
        }
        // With two scalars, lessThan(a, b) is written as (a < b).
        if (glsl_ && n == 1 && count == 2) {
            // GLSL's comparison functions take vectors only.
            static const std::map<std::string, std::string, std::less<>> operators{
                {"lessThan", "<"},          {"lessThanEqual", "<="}, {"greaterThan", ">"},
                {"greaterThanEqual", ">="}, {"equal", "=="},         {"notEqual", "!="}};
            Emitted result;
            result.text = "(" + arguments[0].text + " " + operators.at(name) + " " + arguments[1].text + ")";
            result.type = WEGType::makeNumeric(Scalar::bool_, 1, 1);
            result.atomic = true;
            return result;
        }
        return make(arguments, WEGType::makeNumeric(Scalar::bool_, 1, n));
    }
    if (name == "CAST2" || name == "CAST3" || name == "CAST4") {
        // The digit that ends the name is the component count: "CAST3" gives 3.
        return make(arguments, WEGType::makeNumeric(Scalar::float_, 1, name.back() - '0'));
    }
    if (name == "CASTF") return make(arguments, WEGType::makeNumeric(Scalar::float_, 1, 1));
    if (name == "CASTI") return make(arguments, WEGType::makeNumeric(Scalar::int_, 1, 1));
    if (name == "CASTU") return make(arguments, WEGType::makeNumeric(Scalar::uint, 1, 1));
    if (name == "CAST2X2" || name == "CAST3X3" || name == "CAST4X4") {
        // Index 4 is the first digit after "CAST", so "CAST3X3" gives a 3 by 3 matrix.
        const std::int64_t size = name[4] - '0';
        return make(arguments, WEGType::makeNumeric(Scalar::float_, size, size));
    }
    if (name == "textureSize") return make(arguments, WEGType::makeNumeric(Scalar::int_, 1, 2));
    if (name == "clip") return make(arguments, WEGType::makeVoid());
    // Without a type, `score` rates such a result 0 when it is passed to an overloaded function,
    // so it favours no candidate.
    return make(arguments, std::nullopt);
}

// Writes a numeric type's constructor, first cutting arguments that are larger than the type,
// because neither language's constructors accept every oversized form.
WEBodyEmitter::Emitted WEBodyEmitter::constructor(const std::string& name, WEShaderType type,
                                                  std::vector<Emitted> arguments) const {
    const std::string written = glsl_ ? type.glsl() : weMetalName(name);
    Emitted result;
    result.type = WEGType::makeNumeric(type);
    result.atomic = true;
    // Runs when called, not here, so the text it returns includes swizzles added to the arguments
    // further down.
    const auto joined = [&]() {
        std::string text;
        for (std::size_t index = 0; index < arguments.size(); ++index) {
            if (index > 0) text += ", ";
            text += arguments[index].text;
        }
        return text;
    };
    if (arguments.size() == 1 && numericOf(arguments[0].type)) {
        const WEShaderType source = *numericOf(arguments[0].type);
        // Covers a square matrix made from one at least as large. GLSL's constructor keeps the
        // upper left part, mat3 of a mat4 for instance, while Metal has no such constructor and
        // gets the CAST helper. A source of exactly the same type goes on to the plain
        // constructor.
        if (type.columns >= 2 && type.columns == type.rows && source.columns >= type.columns &&
            source.rows >= type.rows && !(source == type)) {
            const std::string size = std::to_string(type.columns);
            result.text = (glsl_ ? "mat" + size + "(" : "CAST" + size + "X" + size + "(") + arguments[0].text + ")";
            return result;
        }
        // A longer vector is cut by swizzle: float2 of a float4 `v` becomes float2(v.xy), and a
        // scalar type takes ".x".
        if (type.columns < 2 && source.columns < 2 && source.rows > type.rows) {
            result.text = written + "(" + arguments[0].wrapped() + "." + firstLetters(type.rows) + ")";
            return result;
        }
    }
    // As many arguments as columns means the matrix is built column by column. Three float4
    // columns for a float3x3 each get ".xyz". The cut happens only if every argument is a vector
    // longer than a column; otherwise the texts stay untouched.
    if (type.columns >= 2 && static_cast<std::int64_t>(arguments.size()) == type.columns) {
        bool allLonger = true;
        for (const auto& argument : arguments) {
            const WEShaderType* numeric = numericOf(argument.type);
            allLonger = allLonger && numeric && numeric->columns < 2 && numeric->rows >= 2 && numeric->rows > type.rows;
        }
        if (allLonger) {
            for (auto& argument : arguments) argument.text = argument.wrapped() + "." + firstLetters(type.rows);
        }
    }
    result.text = written + "(" + joined() + ")";
    return result;
}

}  // namespace vorlith
