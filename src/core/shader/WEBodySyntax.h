#pragma once

#include "core/shader/WEGType.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

struct WEExpr;
struct WEStmt;
// Nodes never change once parsed, so parents share their children.
using WEExprPtr = std::shared_ptr<const WEExpr>;
using WEStmtPtr = std::shared_ptr<const WEStmt>;

// One expression of a function body. `text` holds the payload text of each case: the
// literal as written, the name, the operator, the callee, the cast or list type name,
// or the member name.
struct WEExpr {
    enum class Kind {
        literal,
        name,
        paren,
        prefix,
        postfix,
        binary,
        assign,
        ternary,
        call,
        cast,
        list,
        index,
        member,
        length,
        comma
    };

    Kind kind = Kind::literal;
    std::string text;
    std::optional<WEGType> literalType;  // literal
    bool hasTypeName = false;            // list: `type [ n ] ( ... )` rather than `{ ... }`
    // paren/prefix/postfix/cast/member/length: [operand]; binary/assign/index/comma:
    // [left, right]; ternary: [condition, then, else]; call/list: the items.
    std::vector<WEExprPtr> operands;
};

struct WEDeclarator {
    std::string name;
    // Absent: no array; present holding nullptr: "[]"; otherwise the size expression.
    std::optional<WEExprPtr> arraySize;
    WEExprPtr initializer;  // nullptr when absent
};

// One statement of a function body; nullptr stands for an absent part.
struct WEStmt {
    enum class Kind {
        block,
        declaration,
        expression,
        ifElse,
        forLoop,
        whileLoop,
        doWhile,
        switchCase,
        label,
        jump,
        empty
    };

    Kind kind = Kind::empty;
    std::vector<WEStmtPtr> statements;  // block; switch body (labels included)
    bool isConst = false;               // declaration
    std::string text;                   // declaration type name; jump keyword
    std::vector<WEDeclarator> declarators;
    WEExprPtr expression;  // expression; condition of if/for/while/do; switch value; label value; return value
    WEExprPtr step;        // for
    WEStmtPtr init;        // for
    WEStmtPtr body;        // then-statement of if; body of loops
    WEStmtPtr elseBody;    // if
};

}  // namespace vorlith
