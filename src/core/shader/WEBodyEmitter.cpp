/*
 * Turns the tokens of a shader function body or initializer into Metal or GLSL source text, with
 * glsl_ choosing the language. WEBodyParser builds a tree, statement() walks it, and expression()
 * returns text together with a type and flags that its caller uses to convert, clamp or
 * parenthesize. Types come from scopes_, a stack of local names, and then from the globals in
 * context_. Both entry points reset scopes_ and localConstants_ before emitting, because the two
 * are matched by scope depth. Lines that must precede a statement collect in before_, which is
 * cleared and read around that one statement.
 */
#include "core/shader/WEBodyEmitter.h"

#include "core/shader/WEBodyParser.h"
#include "core/shader/WEConditionParser.h"
#include "core/shader/WEMSLNames.h"
#include "core/shader/WEReservedWords.h"

#include <string_view>

namespace vorlith {
namespace {

using Scalar = WEShaderType::Scalar;

// HLSL accepts "2f"; Metal wants a point or an exponent before the suffix.
std::string literalText(const std::string& text) {
    // Only a run of digits with a suffix is changed: "2f" becomes "2.0f", while "1.5f" and "1e3f"
    // stop at the point or the exponent and come back as they were.
    if (text.size() < 2 || (text.back() != 'f' && text.back() != 'F')) return text;
    // In hex the last f is a digit, not a suffix: 0x1f has to stay whole.
    if (text.starts_with("0x") || text.starts_with("0X")) return text;
    for (std::size_t index = 0; index + 1 < text.size(); ++index) {
        if (text[index] < '0' || text[index] > '9') return text;
    }
    return text.substr(0, text.size() - 1) + ".0" + text.back();
}

// Index of a swizzle letter, or -1.
int swizzleIndex(char letter) {
    // Three spellings share one index, so xyzw, rgba and stpq all reach the same components. Note
    // that p stands for the third one.
    switch (letter) {
        case 'x':
        case 'r':
        case 's': return 0;
        case 'y':
        case 'g':
        case 't': return 1;
        case 'z':
        case 'b':
        case 'p': return 2;
        case 'w':
        case 'a':
        case 'q': return 3;
        default: return -1;
    }
}

// Metal knows xyzw and rgba but not stpq, so only the last set is rewritten: "st" turns into "xy",
// and "rg" stays.
char swizzleLetter(char letter) {
    switch (letter) {
        case 's': return 'x';
        case 't': return 'y';
        case 'p': return 'z';
        case 'q': return 'w';
        default: return letter;
    }
}

}  // namespace

// A declaration and its uses must both go through here, or a renamed identifier would no longer
// match itself. The scope maps keep the source spelling instead.
std::string WEBodyEmitter::nameOf(std::string_view name) const { return glsl_ ? weGLSLName(name) : weMetalName(name); }

// Numeric types have GLSL spellings of their own, so in that language they are parsed and
// rewritten. Struct names, and every type name when writing Metal, take the same path as other
// identifiers.
std::string WEBodyEmitter::declaredType(const std::string& name) const {
    if (glsl_) {
        if (const auto numeric = WEShaderType::parse(name)) return numeric->glsl();
    }
    return nameOf(name);
}

// Emits a body with its braces, indented to sit one level inside an enclosing scope: the opening
// brace has no indent and the closing one has four spaces and no newline. Parameters share the
// outermost scope with the body's top-level locals. The parsed statements live only for this call.
// writtenNames_ is not reset here, so it goes on gathering across bodies.
std::string WEBodyEmitter::function(std::span<const WEToken> body, const Parameters& parameters,
                                    const std::optional<WEGType>& returnType) {
    WEBodyParser parser(body, context_);
    const std::vector<WEStmtPtr> statements = parser.parseBody();
    returnType_ = returnType;
    scopes_.clear();
    localConstants_.clear();
    scopes_.emplace_back();
    for (const auto& [name, type] : parameters) {
        // A parameter of unknown type is stored as void. The entry still hides a global of the
        // same name, and lookup() reports it as having no type.
        scopes_.back().emplace(name, type.value_or(WEGType::makeVoid()));
    }
    indent_ = 1;
    std::string text = "{\n";
    for (const auto& stmt : statements) text += statement(*stmt);
    text += "    }";
    return text;
}

// Emits a single initializer, either a brace list or one expression, converted to the declared
// type. Tokens left over after it are an error. With the scopes emptied, names can only resolve to
// globals and to the constants in context_.
std::string WEBodyEmitter::initializer(std::span<const WEToken> tokens, const std::optional<WEGType>& type) {
    WEBodyParser parser(tokens, context_);
    const WEExprPtr expr =
        !tokens.empty() && tokens.front().isPunctuator("{") ? parser.initializerList() : parser.assignment();
    if (!parser.atEnd()) throw WEShaderError("unexpected tokens in an initializer");
    scopes_.clear();
    localConstants_.clear();
    scopes_.emplace_back();
    return convert(expression(*expr, type), type);
}

// Body of an if or a loop. A block writes its braces at the current indent and deepens its own
// contents, so only a lone statement is indented here.
std::string WEBodyEmitter::nested(const WEStmt& stmt) {
    if (stmt.kind == WEStmt::Kind::block) return statement(stmt);
    ++indent_;
    std::string text = statement(stmt);
    --indent_;
    return text;
}

// Returns whole lines, each with its indent and newline. hoistAllowed_ is raised only while a
// declaration, an expression statement or a return value is emitted. Conditions and loop headers
// keep it down, since a line placed once before a loop would not run again on each pass.
std::string WEBodyEmitter::statement(const WEStmt& stmt) {
    const std::string lead = prefix();
    switch (stmt.kind) {
        case WEStmt::Kind::block: {
            scopes_.emplace_back();
            std::string text = lead + "{\n";
            ++indent_;
            for (const auto& inner : stmt.statements) text += statement(*inner);
            --indent_;
            scopes_.pop_back();
            return text + lead + "}\n";
        }
        case WEStmt::Kind::declaration: {
            // Lines from before_ go ahead of the declaration at the same level, without braces
            // around them: braces would end the scope of the declared name before later statements
            // could use it.
            before_.clear();
            hoistAllowed_ = true;
            const std::string written = declaration(stmt);
            hoistAllowed_ = false;
            std::string text;
            for (const auto& entry : before_) text += lead + entry + "\n";
            return text + lead + written + ";\n";
        }
        case WEStmt::Kind::expression: {
            before_.clear();
            hoistAllowed_ = true;
            const std::string written = expression(*stmt.expression, std::nullopt).text;
            hoistAllowed_ = false;
            if (before_.empty()) return lead + written + ";\n";
            // Braces keep the extra lines and the expression together as one statement. Without
            // them, an unbraced if or loop would govern only the first line. They also confine
            // names introduced by those lines.
            std::string text = lead + "{\n";
            for (const auto& entry : before_) text += lead + "    " + entry + "\n";
            return text + lead + "    " + written + ";\n" + lead + "}\n";
        }
        case WEStmt::Kind::ifElse: {
            std::string text = lead + "if (" + expression(*stmt.expression, std::nullopt).reduced() + ")\n";
            text += nested(*stmt.body);
            if (stmt.elseBody) text += lead + "else\n" + nested(*stmt.elseBody);
            return text;
        }
        case WEStmt::Kind::forLoop: {
            // The loop's scope opens before the init part, and init is emitted first, so that the
            // condition, the step and the body can look up the type of the loop variable. It
            // closes after the body, and the name is then unknown again.
            scopes_.emplace_back();
            std::string init;
            if (stmt.init && stmt.init->kind == WEStmt::Kind::expression) {
                init = expression(*stmt.init->expression, std::nullopt).text;
            } else if (stmt.init && stmt.init->kind == WEStmt::Kind::declaration) {
                init = declaration(*stmt.init);
            }
            const std::string condition = stmt.expression ? expression(*stmt.expression, std::nullopt).reduced() : "";
            const std::string step = stmt.step ? expression(*stmt.step, std::nullopt).text : "";
            std::string text = lead + "for (" + init + "; " + condition + "; " + step + ")\n";
            text += nested(*stmt.body);
            scopes_.pop_back();
            return text;
        }
        case WEStmt::Kind::whileLoop: {
            std::string text = lead + "while (" + expression(*stmt.expression, std::nullopt).reduced() + ")\n";
            return text + nested(*stmt.body);
        }
        case WEStmt::Kind::doWhile: {
            // The body is emitted first and its scope is closed by then, so the condition cannot
            // see names declared inside it, as in C.
            std::string text = lead + "do\n" + nested(*stmt.body);
            return text + lead + "while (" + expression(*stmt.expression, std::nullopt).reduced() + ");\n";
        }
        case WEStmt::Kind::switchCase: {
            std::string text =
                lead + "switch (" + expression(*stmt.expression, std::nullopt).text + ")\n" + lead + "{\n";
            // All labels of a switch share one scope, so a name declared under one case is still
            // known under the next. The selector was emitted before the scope opened.
            scopes_.emplace_back();
            ++indent_;
            for (const auto& inner : stmt.statements) text += statement(*inner);
            --indent_;
            scopes_.pop_back();
            return text + lead + "}\n";
        }
        case WEStmt::Kind::label:
            if (stmt.expression) return lead + "case " + expression(*stmt.expression, std::nullopt).text + ":\n";
            return lead + "default:\n";
        case WEStmt::Kind::jump: {
            // discard is a statement in GLSL but a function call in Metal. Other jumps without a
            // value, such as break, are written as they stand.
            if (stmt.text == "discard") return lead + (glsl_ ? "discard;\n" : "discard_fragment();\n");
            if (stmt.text != "return") return lead + stmt.text + ";\n";
            if (!stmt.expression) return lead + "return;\n";
            before_.clear();
            hoistAllowed_ = true;
            // The return type serves twice: as a hint while the value is emitted, then as the
            // target of the conversion.
            const std::string value = convert(expression(*stmt.expression, returnType_), returnType_);
            hoistAllowed_ = false;
            if (before_.empty()) return lead + "return " + value + ";\n";
            // As with an expression statement, the braces make the extra lines and the return a
            // single statement for an if without braces.
            std::string text = lead + "{\n";
            for (const auto& entry : before_) text += lead + "    " + entry + "\n";
            return text + lead + "    return " + value + ";\n" + lead + "}\n";
        }
        case WEStmt::Kind::empty: return lead + ";\n";
    }
    return "";
}

// Returns the declaration without indent or semicolon, so that it fits both a statement line and a
// for header. Declarators are handled left to right and each is registered before the next one: in
// "const int n = 4, m = n * 2" the second finds n and is recorded as 8.
std::string WEBodyEmitter::declaration(const WEStmt& stmt) {
    std::string declarators;
    for (const auto& declarator : stmt.declarators) {
        std::string text = nameOf(declarator.name);
        // The outer optional tells whether the declarator is an array at all, the inner one holds
        // its size. A plain variable leaves the outer one empty.
        std::optional<std::optional<std::int64_t>> count;
        if (declarator.arraySize) {
            // Sizes are constants written as numbers: a size the program computes would make
            // an array of the stack's choosing, and every index is clamped to the size.
            std::optional<std::int64_t> items;
            if (*declarator.arraySize) {
                items = constantValue(**declarator.arraySize);
                if (!items) throw WEShaderError("the size of array " + declarator.name + " is not a constant");
            } else if (declarator.initializer && declarator.initializer->kind == WEExpr::Kind::list) {
                // Empty brackets take their size from the brace list: three items give [3]. Any
                // other initializer leaves the size unknown and is refused.
                items = static_cast<std::int64_t>(declarator.initializer->operands.size());
            } else {
                throw WEShaderError("array " + declarator.name + " needs a size");
            }
            if (*items < 1 || *items > maxArrayElements) {
                throw WEShaderError("array " + declarator.name + " has unsupported size " + std::to_string(*items));
            }
            text += "[" + std::to_string(*items) + "]";
            count = items;
        }
        const std::optional<WEGType> type = context_.type(stmt.text, count);
        if (declarator.initializer) {
            text += " = " + convert(expression(*declarator.initializer, type), type);
        }
        // Registered even when the type is unknown, as void, so that the local still hides a
        // global or an outer local of the same name.
        scopes_.back().insert_or_assign(declarator.name, type.value_or(WEGType::makeVoid()));
        std::optional<std::int64_t> value;
        if (stmt.isConst && !count && declarator.initializer) {
            // A local integer constant may size arrays declared after it.
            const auto* numeric = numericOf(type);
            // Only single int and uint values are recorded. A const float, vector or array gives
            // no value here and so cannot size an array.
            if (numeric && numeric->columns == 1 && numeric->rows == 1 &&
                (numeric->scalar == Scalar::int_ || numeric->scalar == Scalar::uint)) {
                value = constantValue(*declarator.initializer);
            }
        }
        // Closing a scope leaves its entries in localConstants_, so each declaration must either
        // set or erase its key. After "{ const int n = 4; }", a sibling block that declares a
        // non-constant n lands on the same depth and name, and without the erase it would be read
        // as 4.
        const std::pair<std::size_t, std::string> key{scopes_.size() - 1, declarator.name};
        if (value) {
            localConstants_.insert_or_assign(key, *value);
        } else {
            localConstants_.erase(key);
        }
        if (!declarators.empty()) declarators += ", ";
        declarators += text;
    }
    return (stmt.isConst ? "const " : "") + declaredType(stmt.text) + " " + declarators;
}

// Folds literals, names, parentheses and the four basic operators on integers; with n recorded as
// 4, "(n + 2) * 3" gives 18. Everything else yields nothing, including a prefix minus, so callers
// must treat an empty result as "not known" and not as "not constant". Array sizes, index bounds
// and divisors all depend on it.
std::optional<std::int64_t> WEBodyEmitter::constantValue(const WEExpr& expr) const {
    try {
        switch (expr.kind) {
            case WEExpr::Kind::literal: return WEConditionParser::number(expr.text);
            case WEExpr::Kind::name: {
                // A local of that name hides any global constant: only a local constant folds.
                for (std::size_t depth = scopes_.size(); depth-- > 0;) {
                    if (!scopes_[depth].contains(expr.text)) continue;
                    const auto local = localConstants_.find({depth, expr.text});
                    if (local == localConstants_.end()) return std::nullopt;
                    return local->second;
                }
                const auto found = context_.constants.find(expr.text);
                if (found == context_.constants.end()) return std::nullopt;
                return found->second;
            }
            case WEExpr::Kind::paren: return constantValue(*expr.operands[0]);
            case WEExpr::Kind::binary: {
                if (expr.text != "+" && expr.text != "-" && expr.text != "*" && expr.text != "/") return std::nullopt;
                const auto left = constantValue(*expr.operands[0]);
                const auto right = constantValue(*expr.operands[1]);
                if (!left || !right) return std::nullopt;
                return WEConditionParser::apply(expr.text, *left, *right);
            }
            default: return std::nullopt;
        }
    } catch (const WEShaderError&) {
        // An error while folding only means that there is no constant. The caller decides whether
        // that matters: an array size is refused, an index is clamped.
        return std::nullopt;
    }
}

// Searches from the innermost scope outwards, then the globals. Callers must expect an empty
// result, which stands for an unknown name as well as for a local of unknown type.
std::optional<WEGType> WEBodyEmitter::lookup(const std::string& name) const {
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
        const auto found = scope->find(name);
        if (found == scope->end()) continue;
        // Void marks a declared name without a known type. Stopping here keeps the search from
        // answering with the type of an outer name that this one hides.
        if (found->second.kind == WEGType::Case::void_) return std::nullopt;
        return found->second;
    }
    const auto global = context_.globals.find(name);
    if (global == context_.globals.end()) return std::nullopt;
    return global->second;
}

// Finds the variable that an assignable expression starts from: "a.b[2].x" leads to a. Expressions
// with no such variable, such as a call, give nothing.
std::optional<std::string> WEBodyEmitter::root(const WEExpr& expr) {
    switch (expr.kind) {
        case WEExpr::Kind::name: return expr.text;
        case WEExpr::Kind::paren:
        case WEExpr::Kind::index:
        case WEExpr::Kind::member: return root(*expr.operands[0]);
        default: return std::nullopt;
    }
}

// Records the source spelling of a variable when it, or a part of it, is changed by an assignment,
// an increment or a decrement. A new kind of expression that writes to its operand has to call
// this too.
void WEBodyEmitter::noteWritten(const WEExpr& target) {
    if (const auto name = root(target)) writtenNames_.insert(*name);
}

// The expected type is only a hint, passed through parentheses, prefix operators and ternary
// branches for the sake of brace lists. The result may have another type or none, so callers that
// need a given type still convert. The atomic flag marks text that binds tighter than any
// operator, such as a name or an indexed value.
WEBodyEmitter::Emitted WEBodyEmitter::expression(const WEExpr& expr, const std::optional<WEGType>& expected) {
    Emitted result;
    switch (expr.kind) {
        case WEExpr::Kind::literal:
            result.text = literalText(expr.text);
            // GLSL has no half literals: the value is a float there.
            if (glsl_ && !result.text.starts_with("0x") && !result.text.starts_with("0X") &&
                (result.text.ends_with("h") || result.text.ends_with("H"))) {
                result.text.pop_back();
                if (result.text.find_first_of(".eE") == std::string::npos) result.text += ".0";
            }
            result.type = expr.literalType;
            return result;
        case WEExpr::Kind::name:
            result.text = nameOf(expr.text);
            result.type = lookup(expr.text);
            result.atomic = true;
            if (glsl_ && result.type && result.type->kind == WEGType::Case::sampler) {
                // A sampler is its texture and its sampler state: passed as the two, combined
                // where a built-in reads it.
                const std::string name = nameOf(expr.text);
                result.samplerPair = name + "_we_t, " + name + "_we_s";
                result.text =
                    std::string(glslCombinedSampler(result.type->sampler)) + "(" + name + "_we_t, " + name + "_we_s)";
            }
            if (glsl_) {
                // Vulkan's names for the inputs; gl_FragColor is gone from GLSL 4.50.
                if (expr.text == "gl_FragColor") result.text = "_we_FragColor";
                // Vulkan's index inputs are signed in GLSL, so the cast gives the rest of the
                // expression an unsigned value.
                if (expr.text == "gl_VertexID") result.text = "uint(gl_VertexIndex)";
                if (expr.text == "gl_InstanceID") result.text = "uint(gl_InstanceIndex)";
                if (expr.text == "gl_Position" || expr.text == "gl_FragCoord" || expr.text == "gl_FrontFacing" ||
                    expr.text == "gl_PointSize") {
                    // These built-ins keep their exact names, whatever nameOf() made of them
                    // above.
                    result.text = expr.text;
                }
            }
            return result;
        case WEExpr::Kind::paren: {
            Emitted inner = expression(*expr.operands[0], expected);
            inner.text = "(" + inner.text + ")";
            inner.atomic = true;
            return inner;
        }
        case WEExpr::Kind::prefix: {
            if (expr.text == "++" || expr.text == "--") noteWritten(*expr.operands[0]);
            const Emitted operand = expression(*expr.operands[0], expected);
            const std::string operandText = expr.text == "!" ? operand.reduced() : operand.text;
            result.text = expr.text;
            // Without the space, a minus before "-x" would join up into "--x", a decrement.
            if (!operandText.empty() && operandText.front() == expr.text.front()) result.text += " ";
            result.text += operandText;
            // The operand of ! was reduced first, so the result is one bool whatever the operand's
            // type. Other prefix operators keep the type of their operand.
            result.type =
                expr.text == "!" ? std::optional<WEGType>(WEGType::makeNumeric(Scalar::bool_, 1, 1)) : operand.type;
            return result;
        }
        case WEExpr::Kind::postfix: {
            noteWritten(*expr.operands[0]);
            const Emitted operand = expression(*expr.operands[0], std::nullopt);
            result.text = operand.text + expr.text;
            result.type = operand.type;
            return result;
        }
        case WEExpr::Kind::binary: {
            Emitted left = expression(*expr.operands[0], std::nullopt);
            Emitted right = expression(*expr.operands[1], std::nullopt);
            // The right side is folded here, while its tree is still at hand: binary() receives
            // only emitted text and types and could not work out a constant divisor from those.
            return binary(expr.text, std::move(left), std::move(right), constantValue(*expr.operands[1]));
        }
        case WEExpr::Kind::assign: return assignment(expr);
        case WEExpr::Kind::ternary: return ternary(expr, expected);
        case WEExpr::Kind::call: return call(expr.text, expr.operands);
        case WEExpr::Kind::cast: return cast(expr);
        case WEExpr::Kind::list: return list(expr, expected);
        case WEExpr::Kind::index: return index(expr);
        case WEExpr::Kind::member: return member(expression(*expr.operands[0], std::nullopt), expr.text);
        case WEExpr::Kind::length: {
            const Emitted base = expression(*expr.operands[0], std::nullopt);
            // A known array size is written as a plain number, so the text needs no length call.
            // Only an array of unknown size, or a base of another type, asks at run time.
            if (base.type && base.type->kind == WEGType::Case::array && base.type->count) {
                result.text = std::to_string(*base.type->count);
            } else {
                result.text = base.wrapped() + ".length()";
            }
            result.type = WEGType::makeNumeric(Scalar::int_, 1, 1);
            result.atomic = true;
            return result;
        }
        case WEExpr::Kind::comma: {
            const Emitted left = expression(*expr.operands[0], std::nullopt);
            const Emitted right = expression(*expr.operands[1], std::nullopt);
            result.text = left.text + ", " + right.text;
            result.type = right.type;
            return result;
        }
    }
    return result;
}

// Every index that is not a constant inside the bounds is clamped to them, for reads and
// writes alike, as a GPU's robust access does: no index a shader computes reaches memory
// outside what it indexes.
WEBodyEmitter::Emitted WEBodyEmitter::index(const WEExpr& expr) {
    Emitted result;
    const Emitted base = expression(*expr.operands[0], std::nullopt);
    const Emitted subscript = expression(*expr.operands[1], std::nullopt);
    std::optional<std::int64_t> bound;
    if (const auto* numeric = numericOf(base.type)) {
        // Indexing a matrix selects a column: with 3 columns and 4 rows the bound is 3 and the
        // result is a vector of 4. Indexing that result again falls into the vector case below.
        if (numeric->columns >= 2) {
            bound = numeric->columns;
            result.type = WEGType::makeNumeric(numeric->scalar, 1, numeric->rows);
        } else if (numeric->rows >= 2) {
            bound = numeric->rows;
            result.type = WEGType::makeNumeric(numeric->scalar, 1, 1);
            // Metal cannot bind a reference to a single vector component. assignment() reads this
            // flag to avoid helpers that take the target by reference.
            result.vectorElement = true;
        }
    } else if (base.type && base.type->kind == WEGType::Case::array) {
        bound = base.type->count;
        result.type = *base.type->element;
    }
    // Without a size there is nothing to clamp to, so an unknown type, or a scalar, is refused and
    // not written unclamped.
    if (!bound || *bound < 1) throw WEShaderError("cannot tell the size of what " + base.text + " indexes");
    std::string indexText = subscript.text;
    const auto* numeric = numericOf(subscript.type);
    // Float, half and bool subscripts need a cast to serve as an index, and one of unknown type
    // gets the same cast as a precaution. A vector or matrix has no single value to use and is an
    // error.
    if (numeric && numeric->columns == 1 && numeric->rows == 1 &&
        (numeric->scalar == Scalar::float_ || numeric->scalar == Scalar::half || numeric->scalar == Scalar::bool_)) {
        indexText = "int(" + indexText + ")";
    } else if (!numeric) {
        indexText = "int(" + indexText + ")";
    } else if (numeric->columns != 1 || numeric->rows != 1) {
        throw WEShaderError("an index into " + base.text + " is not a number");
    }
    const auto constant = constantValue(*expr.operands[1]);
    // With a bound of 4, "v[2]" is written as it stands, while "v[i]" becomes "v[_we_index(i,
    // 4)]". A constant outside the bounds, such as 7, takes the same route as a computed index.
    if (!constant || *constant < 0 || *constant >= *bound) {
        indexText = "_we_index(" + indexText + ", " + std::to_string(*bound) + ")";
    }
    result.text = base.wrapped() + "[" + indexText + "]";
    result.atomic = true;
    return result;
}

// Handles struct fields first, then swizzles on vectors and scalars. Whatever fits neither is
// still written as a plain member, but without a type, so later conversions have nothing to go by.
WEBodyEmitter::Emitted WEBodyEmitter::member(const Emitted& base, const std::string& name) {
    Emitted result;
    result.atomic = true;
    if (base.type && base.type->kind == WEGType::Case::structure) {
        const auto found = context_.structs.find(base.type->structure);
        if (found != context_.structs.end()) {
            for (const auto& field : found->second) {
                if (field.name == name) {
                    result.type = field.type;
                    break;
                }
            }
        }
        result.text = base.wrapped() + "." + nameOf(name);
        return result;
    }
    if (const auto* numeric = numericOf(base.type); numeric && numeric->columns < 2) {
        const std::int64_t length = numeric->rows;
        bool swizzle = !name.empty() && name.size() <= 4;
        std::string mapped;
        for (const char letter : name) {
            const int index = swizzleIndex(letter);
            // A letter past the end is no swizzle: ".z" has index 2 and fails on a vector of 2.
            // The name then falls through to the plain member form.
            if (index < 0 || index >= length) {
                swizzle = false;
                break;
            }
            mapped.push_back(swizzleLetter(letter));
        }
        if (swizzle) {
            const auto count = static_cast<std::int64_t>(name.size());
            const WEShaderType type{numeric->scalar, 1, count};
            result.type = WEGType::makeNumeric(type);
            // A scalar has no components in Metal. On a scalar f, "f.x" is therefore f itself, and
            // "f.xxx" becomes a three-component constructor around f. Only real vectors keep the
            // dot form.
            if (length >= 2) {
                result.text = base.wrapped() + "." + mapped;
                result.vectorElement = true;
            } else if (count == 1) {
                result.text = base.text;
                result.atomic = base.atomic;
            } else {
                result.text = typeName(type) + "(" + base.text + ")";
            }
            return result;
        }
    }
    result.text = base.wrapped() + "." + nameOf(name);
    return result;
}

// Chooses between a plain operator, fmod for floating remainders and the integer helpers. The
// target is emitted before the value because its type is the hint for the value, and the result
// always carries the target's type.
WEBodyEmitter::Emitted WEBodyEmitter::assignment(const WEExpr& expr) {
    noteWritten(*expr.operands[0]);
    const Emitted target = expression(*expr.operands[0], std::nullopt);
    const Emitted value = expression(*expr.operands[1], target.type);
    const std::string& op = expr.text;
    const auto* targetNumeric = numericOf(target.type);
    const auto* valueNumeric = numericOf(value.type);
    const auto floating = [](const WEShaderType* type) {
        return type->scalar == Scalar::float_ || type->scalar == Scalar::half;
    };
    Emitted result;
    result.type = target.type;
    // Neither language has % for floating values, so the compound form is spelled out as an
    // assignment. GLSL has no fmod either, hence the helper name there.
    if (op == "%=" && targetNumeric && valueNumeric && (floating(targetNumeric) || floating(valueNumeric))) {
        result.text = target.text + " = " + (glsl_ ? "_we_fmod(" : "fmod(") + target.text + ", " + value.text + ")";
        return result;
    }
    // Only division not known to involve floats or matrices goes on to the helpers; an unknown
    // type is treated like an integer. A constant divisor such as 4 needs no helper. Zero does,
    // and so does -1, because the smallest int divided by -1 does not fit in an int.
    if ((op == "/=" || op == "%=") && (!targetNumeric || targetNumeric->columns == 1) &&
        !(targetNumeric && floating(targetNumeric)) && !(valueNumeric && floating(valueNumeric)) &&
        !(valueNumeric && valueNumeric->columns >= 2)) {
        const auto divisor = constantValue(*expr.operands[1]);
        if (!divisor || *divisor == 0 || *divisor == -1) {
            // Integer division through the helpers that give 0 where the hardware would trap.
            const std::string helper = op == "/=" ? "_we_div" : "_we_mod";
            const std::string operand =
                targetNumeric ? integerOperand(value, targetNumeric->scalar, targetNumeric->rows) : value.text;
            // In Metal a component or swizzle cannot be passed by reference, so "v.x /= n" becomes
            // "v.x = _we_div(v.x, n)". Other targets use the form that updates its first argument,
            // "_we_div_to(a, n)". GLSL copies inout arguments in and out and can take a swizzle
            // there.
            if (target.vectorElement && !glsl_) {
                result.text = target.text + " = " + helper + "(" + target.text + ", " + operand + ")";
            } else {
                result.text = helper + "_to(" + target.text + ", " + operand + ")";
            }
            return result;
        }
    }
    std::string valueText = value.text;
    if (op == "=" || op == "+=" || op == "-=" || op == "/=") {
        valueText = convert(value, target.type);
    } else if (op == "*=") {
        const bool matrix = (target.type && target.type->isMatrix()) || (value.type && value.type->isMatrix());
        // A product with a matrix keeps both shapes: converting the matrix in "v *= m" to the
        // vector's type would lose the multiplication. Without a matrix the value is converted as
        // for the other operators.
        if (!matrix) valueText = convert(value, target.type);
    }
    result.text = target.text + " " + op + " " + valueText;
    return result;
}

// Both branches must end up with the same number of components. Vectors of 4 and 2 are both
// converted to 2, and a scalar beside a vector is widened by that vector's constructor.
WEBodyEmitter::Emitted WEBodyEmitter::ternary(const WEExpr& expr, const std::optional<WEGType>& expected) {
    const Emitted condition = expression(*expr.operands[0], std::nullopt);
    const Emitted a = expression(*expr.operands[1], expected);
    const Emitted b = expression(*expr.operands[2], expected);
    std::string aText = a.text;
    std::string bText = b.text;
    Emitted result;
    const auto* an = numericOf(a.type);
    const auto* bn = numericOf(b.type);
    if (an && bn && an->columns < 2 && bn->columns < 2) {
        if (an->rows >= 2 && bn->rows >= 2 && an->rows != bn->rows) {
            const std::int64_t n = std::min(an->rows, bn->rows);
            aText = convert(a, WEGType::makeNumeric(an->scalar, 1, n));
            bText = convert(b, WEGType::makeNumeric(bn->scalar, 1, n));
            result.type = WEGType::makeNumeric(an->scalar, 1, n);
        } else if (an->rows >= 2 && bn->rows < 2) {
            bText = typeName(*an) + "(" + bText + ")";
            result.type = a.type;
        } else if (an->rows < 2 && bn->rows >= 2) {
            aText = typeName(*bn) + "(" + aText + ")";
            result.type = b.type;
        } else {
            result.type = a.type;
        }
    } else {
        // With a matrix, a struct, an array or an unknown type the branches stay as written, and
        // the type comes from the first branch that has one.
        result.type = a.type ? a.type : b.type;
    }
    result.text = condition.reduced() + " ? " + aText + " : " + bText;
    return result;
}

WEBodyEmitter::Emitted WEBodyEmitter::cast(const WEExpr& expr) {
    const Emitted operand = expression(*expr.operands[0], std::nullopt);
    const std::optional<WEGType> type = context_.type(expr.text);
    const std::string name = declaredType(expr.text);
    Emitted result;
    result.type = type;
    result.atomic = true;
    const auto* target = numericOf(type);
    const auto* source = numericOf(operand.type);
    // A scalar cast to a matrix must fill every element, but a matrix constructor given one scalar
    // fills only the diagonal in both languages. So a full column is built and repeated: 2.0 cast
    // to 3 columns of 3 rows gives three columns of 2.0.
    if (target && target->columns >= 2 && source && source->columns == 1 && source->rows == 1) {
        const std::string column = typeName(WEShaderType{target->scalar, 1, target->rows}) + "(" + operand.text + ")";
        result.text = name + "(";
        for (std::int64_t index = 0; index < target->columns; ++index) {
            if (index > 0) result.text += ", ";
            result.text += column;
        }
        result.text += ")";
    } else if (target) {
        // The operand is first converted to the target's type and then named in the constructor. A
        // type that is not numeric takes its operand unchanged.
        result.text = name + "(" + convert(operand, type) + ")";
    } else {
        result.text = name + "(" + operand.text + ")";
    }
    return result;
}

// The item type comes from a type name written with the list, or else from the expected array
// type. Metal can do without it, since braces name no type, and the items are then written without
// a known target. The recorded size is the number of items.
WEBodyEmitter::Emitted WEBodyEmitter::list(const WEExpr& expr, const std::optional<WEGType>& expected) {
    std::optional<WEGType> element;
    if (expr.hasTypeName) {
        element = context_.type(expr.text);
    } else if (expected && expected->kind == WEGType::Case::array) {
        element = *expected->element;
    }
    Emitted result;
    if (glsl_) {
        // GLSL writes an array's items as a constructor of its sized type.
        std::string elementName;
        if (const auto* numeric = numericOf(element)) {
            elementName = typeName(*numeric);
        } else if (element && element->kind == WEGType::Case::structure) {
            elementName = nameOf(element->structure);
        } else {
            // The GLSL constructor has to spell the item type, as in "float[3](" for three floats,
            // so an unknown one cannot be written.
            throw WEShaderError("cannot tell the type of the items of a list");
        }
        result.text = elementName + "[" + std::to_string(expr.operands.size()) + "](";
    } else {
        result.text = "{";
    }
    for (std::size_t index = 0; index < expr.operands.size(); ++index) {
        if (index > 0) result.text += ", ";
        result.text += convert(expression(*expr.operands[index], element), element);
    }
    result.text += glsl_ ? ")" : "}";
    if (element) result.type = WEGType::makeArray(*element, static_cast<std::int64_t>(expr.operands.size()));
    result.atomic = true;
    return result;
}

}  // namespace vorlith
