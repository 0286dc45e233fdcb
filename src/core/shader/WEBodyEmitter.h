#pragma once

#include "core/shader/WEBodySyntax.h"
#include "core/shader/WEShaderError.h"
#include "core/shader/WEShaderLanguage.h"
#include "core/shader/WEToken.h"
#include "core/shader/WETypeContext.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vorlith {

// Writes one function body, or one global initializer, as Metal: types every expression,
// escapes reserved names, inserts the conversions Metal needs and hoists the temporaries
// of by-reference arguments in front of the statement that needs them.
class WEBodyEmitter {
public:
    // The result of writing one expression.
    struct Emitted {
        std::string text;
        std::optional<WEGType> type;
        bool atomic = false;                     // a suffix can follow without parentheses
        bool vectorElement = false;              // components of a vector: no reference binds to it
        std::optional<std::string> reduction;    // "all" or "any" folds a vector comparison
        std::optional<std::string> samplerPair;  // GLSL: a sampler as its texture and sampler state

        [[nodiscard]] std::string wrapped() const { return atomic ? text : "(" + text + ")"; }
        [[nodiscard]] std::string reduced() const { return reduction ? *reduction + "(" + text + ")" : text; }
    };

    using Parameters = std::vector<std::pair<std::string, std::optional<WEGType>>>;

    // Elements of one local array at most.
    static constexpr std::int64_t maxArrayElements = 65536;

    explicit WEBodyEmitter(const WETypeContext& context, WEShaderLanguage language = WEShaderLanguage::metal)
        : context_(context), glsl_(language == WEShaderLanguage::glsl450) {}

    // The body text from "{\n" to "    }" (statements at 8 spaces).
    [[nodiscard]] std::string function(std::span<const WEToken> body, const Parameters& parameters,
                                       const std::optional<WEGType>& returnType);
    [[nodiscard]] std::string initializer(std::span<const WEToken> tokens, const std::optional<WEGType>& type);

    [[nodiscard]] Emitted expression(const WEExpr& expr, const std::optional<WEGType>& expected);
    [[nodiscard]] std::string convert(const Emitted& emitted, const std::optional<WEGType>& target) const;

    [[nodiscard]] const std::set<std::string>& writtenNames() const { return writtenNames_; }
    void setHoistAllowed(bool allowed) { hoistAllowed_ = allowed; }
    [[nodiscard]] const std::vector<std::string>& before() const { return before_; }

    static WEShaderType::Scalar promoted(WEShaderType::Scalar left, WEShaderType::Scalar right);

    // A numeric type's name in the language written.
    [[nodiscard]] std::string typeName(const WEShaderType& type) const { return glsl_ ? type.glsl() : type.msl(); }
    // A shader's own name (variable, field, function, structure) in the language written.
    [[nodiscard]] std::string nameOf(std::string_view name) const;
    // A type as a declaration names it: numeric types by the language's name.
    [[nodiscard]] std::string declaredType(const std::string& name) const;

private:
    std::string statement(const WEStmt& stmt);
    std::string nested(const WEStmt& stmt);
    std::string declaration(const WEStmt& stmt);
    std::string prefix() const { return std::string(static_cast<std::size_t>(4 * (indent_ + 1)), ' '); }
    std::optional<std::int64_t> constantValue(const WEExpr& expr) const;
    std::optional<WEGType> lookup(const std::string& name) const;
    static std::optional<std::string> root(const WEExpr& expr);
    void noteWritten(const WEExpr& target);

    Emitted index(const WEExpr& expr);
    Emitted member(const Emitted& base, const std::string& name);
    Emitted assignment(const WEExpr& expr);
    Emitted ternary(const WEExpr& expr, const std::optional<WEGType>& expected);
    Emitted cast(const WEExpr& expr);
    Emitted list(const WEExpr& expr, const std::optional<WEGType>& expected);

    // Typing (operators and conversions).
    void matchVectors(Emitted& left, Emitted& right) const;
    Emitted binary(const std::string& op, Emitted left, Emitted right,
                   std::optional<std::int64_t> rightConstant = std::nullopt) const;
    // An operand of integer division as a value of `scalar` (vectors keep their size).
    std::string integerOperand(const Emitted& operand, WEShaderType::Scalar scalar, std::int64_t rows = 1) const;

    // Calls.
    Emitted call(const std::string& name, const std::vector<WEExprPtr>& arguments);
    Emitted userCall(const std::string& name, const std::string& callee, const std::vector<WEExprPtr>& arguments);
    Emitted builtin(const std::string& name, const std::string& callee, std::vector<Emitted> arguments) const;
    Emitted constructor(const std::string& name, WEShaderType type, std::vector<Emitted> arguments) const;
    std::string temporary();

    const WETypeContext& context_;
    bool glsl_ = false;
    std::vector<std::map<std::string, WEGType>> scopes_;
    std::optional<WEGType> returnType_;
    std::int64_t indent_ = 1;
    bool hoistAllowed_ = false;
    std::vector<std::string> before_;
    std::int64_t temporaries_ = 0;
    std::set<std::string> writtenNames_;
    // Integer constants declared in the body, by the depth of the scope that holds them.
    std::map<std::pair<std::size_t, std::string>, std::int64_t> localConstants_;
};

}  // namespace vorlith
