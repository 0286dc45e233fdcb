// The type layer of the body emitter: implicit conversions, matching of vector operands
// and the typing of binary operators. No rule fails: what cannot be typed is written as
// it stands for the Metal compiler to judge.
#include "core/shader/WEBodyEmitter.h"

#include <algorithm>
#include <map>

namespace vorlith {
namespace {

using Scalar = WEShaderType::Scalar;

// Gives the swizzle for the leading components: 3 gives "xyz". Callers pass at least 2, since an
// empty result would leave a bare dot after the operand.
std::string firstLetters(std::int64_t count) { return std::string("xyzw").substr(0, static_cast<std::size_t>(count)); }

// Bool counts as not floating, just like the integers, so a caller that treats it differently has
// to test for it as well.
bool isFloating(Scalar scalar) { return scalar == Scalar::float_ || scalar == Scalar::half; }

}  // namespace

// Ranks float over half over uint over int. Bool has no rank of its own, so two bools give int.
Scalar WEBodyEmitter::promoted(Scalar left, Scalar right) {
    if (left == Scalar::float_ || right == Scalar::float_) return Scalar::float_;
    if (left == Scalar::half || right == Scalar::half) return Scalar::half;
    if (left == Scalar::uint || right == Scalar::uint) return Scalar::uint;
    return Scalar::int_;
}

// Returns the operand's text adapted to target, or unchanged when a type is unknown, the types are
// equal or no rule applies. A swizzle binds tighter than an operator, so the text goes through
// wrapped() first: a + b must not turn into a + b.xy.
std::string WEBodyEmitter::convert(const Emitted& emitted, const std::optional<WEGType>& target) const {
    // A reduction left pending by a vector == or != is applied only where a single bool is wanted.
    // With a bool vector as target the componentwise result is kept.
    if (emitted.reduction) {
        if (!target) return emitted.text;
        if (target->kind == WEGType::Case::numeric && target->numeric == WEShaderType{Scalar::bool_, 1, 1}) {
            return emitted.reduced();
        }
    }
    if (!target || !emitted.type || *emitted.type == *target) return emitted.text;
    if (!emitted.type->isNumeric() || !target->isNumeric()) return emitted.text;
    const WEShaderType& source = emitted.type->numeric;
    const WEShaderType& wanted = target->numeric;
    // Fewer than two columns means a scalar or a vector, whose length is in rows: a float3 has 1
    // column and 3 rows.
    if (source.columns < 2 && wanted.columns < 2) {
        if (wanted.rows >= 2 && source.rows >= 2) {
            // Vectors are shortened but not lengthened: a float4 wanted as a float2 gets .xy,
            // while a float2 wanted as a float4 has no values for the last two components.
            if (source.rows < wanted.rows) return emitted.text;
            const std::string text =
                source.rows > wanted.rows ? emitted.wrapped() + "." + firstLetters(wanted.rows) : emitted.text;
            // The scalar kind is converted after the swizzle, so the constructor receives exactly
            // as many components as it builds: an int3 v wanted as a float2 passes v.xy.
            if (source.scalar == wanted.scalar) return text;
            return typeName(wanted) + "(" + text + ")";
        }
        if (wanted.rows >= 2) {
            if (source.scalar == Scalar::bool_ || (glsl_ && source.scalar != wanted.scalar)) {
                return typeName(wanted) + "(" + emitted.text + ")";
            }
            return emitted.text;
        }
        // A vector wanted as a scalar gives its first component. The change of scalar kind is
        // spelled out for GLSL only.
        if (source.rows >= 2) {
            if (glsl_ && source.scalar != wanted.scalar) return typeName(wanted) + "(" + emitted.wrapped() + ".x)";
            return emitted.wrapped() + ".x";
        }
        // GLSL converts no scalar implicitly but int to uint and integers to float.
        if (glsl_ && source.scalar != wanted.scalar &&
            !(isFloating(wanted.scalar) && !isFloating(source.scalar) && source.scalar != Scalar::bool_) &&
            !(wanted.scalar == Scalar::uint && source.scalar == Scalar::int_)) {
            return typeName(wanted) + "(" + emitted.text + ")";
        }
        return emitted.text;
    }
    if (source.columns >= 2) {
        const std::int64_t size = wanted.columns;
        // A matrix is only cut down to a smaller square: a 4x4 or 4x3 wanted as 3x3 is converted,
        // while an equal size, a larger size or a target that is not square leaves the text as it
        // stands.
        if (size == wanted.rows && size >= 2 && size < std::max(source.columns, source.rows) &&
            source.columns >= size && source.rows >= size) {
            if (glsl_) return "mat" + std::to_string(size) + "(" + emitted.text + ")";
            return "CAST" + std::to_string(size) + "X" + std::to_string(size) + "(" + emitted.text + ")";
        }
    }
    return emitted.text;
}

// Rewrites the operands in place so that two vectors end up with one length and one scalar kind.
// Both types must be present and numeric, as they are read unchecked. An int3 beside a float2 is
// first cut to .xy and then converted to float, leaving two float2 operands.
void WEBodyEmitter::matchVectors(Emitted& left, Emitted& right) const {
    const WEShaderType ln = left.type->numeric;
    const WEShaderType rn = right.type->numeric;
    std::int64_t leftRows = ln.rows;
    std::int64_t rightRows = rn.rows;
    if (leftRows >= 2 && rightRows >= 2 && leftRows != rightRows) {
        const std::int64_t n = std::min(leftRows, rightRows);
        Emitted& longer = leftRows > rightRows ? left : right;
        const Scalar kind = longer.type->numeric.scalar;
        longer = Emitted{longer.wrapped() + "." + firstLetters(n),
                         WEGType::makeNumeric(kind, 1, n),
                         true,
                         false,
                         std::nullopt,
                         std::nullopt};
        leftRows = rightRows = n;
    }
    const Scalar common = promoted(ln.scalar, rn.scalar);
    // Only vectors are converted: an int beside a float3 keeps its own kind here.
    for (Emitted* operand : {&left, &right}) {
        const WEShaderType& type = operand->type->numeric;
        if (type.rows >= 2 && type.scalar != common) {
            const WEShaderType wanted{common, 1, type.rows};
            *operand = Emitted{typeName(wanted) + "(" + operand->text + ")",
                               WEGType::makeNumeric(wanted),
                               true,
                               false,
                               std::nullopt,
                               std::nullopt};
        }
    }
}

// Writes an operand in the given scalar kind, leaving an unknown type alone. For GLSL, a scalar
// with rows of 3 is wrapped in a three-component constructor even when its kind already matches;
// otherwise the operand keeps its own length.
std::string WEBodyEmitter::integerOperand(const Emitted& operand, Scalar scalar, std::int64_t rows) const {
    const WEShaderType* type = numericOf(operand.type);
    if (!type) return operand.text;
    // GLSL's helpers take two operands of one type: a scalar beside a vector is spread.
    const std::int64_t wanted = glsl_ ? std::max(rows, type->rows) : type->rows;
    if (type->scalar == scalar && type->rows == wanted) return operand.text;
    return typeName(WEShaderType{scalar, 1, wanted}) + "(" + operand.text + ")";
}

// Builds the text and type of one binary expression. The order of the cases matters: logical,
// comparison and untyped operands return first, so the matrix, vector and scalar cases below can
// read both types unchecked. The operands are taken by value because matching and conversion
// rewrite them.
WEBodyEmitter::Emitted WEBodyEmitter::binary(const std::string& op, Emitted left, Emitted right,
                                             std::optional<std::int64_t> rightConstant) const {
    Emitted result;
    const auto boolean = WEGType::makeNumeric(Scalar::bool_, 1, 1);
    // These yield a single bool, so each side goes through reduced() in case it is a vector
    // comparison that has not been collapsed yet.
    if (op == "&&" || op == "||") {
        result.text = left.reduced() + " " + op + " " + right.reduced();
        result.type = boolean;
        return result;
    }
    // Metal has no ^^ operator, and != on two bools gives the same answer. The bool() around each
    // side is needed: 1 ^^ 2 is false, but 1 != 2 is true.
    if (op == "^^") {
        result.text = "bool(" + left.reduced() + ") != bool(" + right.reduced() + ")";
        result.type = boolean;
        return result;
    }
    const bool numeric = left.type && left.type->isNumeric() && right.type && right.type->isNumeric();
    const bool comparison = op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=";
    if (comparison) {
        if (!numeric) {
            result.text = left.text + " " + op + " " + right.text;
            result.type = boolean;
            return result;
        }
        matchVectors(left, right);
        // Read after the matching, which may have shortened a side: a float4 against a float2
        // compares two components, and a scalar against a float3 gives three.
        const std::int64_t n = std::max(left.type->numeric.rows, right.type->numeric.rows);
        result.text = left.text + " " + op + " " + right.text;
        if (glsl_ && n >= 2) {
            // GLSL compares vectors by function, and only vectors of one size.
            static const std::map<std::string, std::string> functions{
                {"==", "equal"},      {"!=", "notEqual"},      {"<", "lessThan"},
                {">", "greaterThan"}, {"<=", "lessThanEqual"}, {">=", "greaterThanEqual"}};
            const Scalar common = promoted(left.type->numeric.scalar, right.type->numeric.scalar);
            result.text = functions.at(op) + "(" + integerOperand(left, common, n) + ", " +
                          integerOperand(right, common, n) + ")";
            result.atomic = true;
        }
        if (n < 2) {
            result.type = boolean;
        } else {
            result.type = WEGType::makeNumeric(Scalar::bool_, 1, n);
            // Recorded but not applied: comparing two float3 values stays a vector of three bools
            // until one bool is wanted. The ordering operators record nothing, so convert then
            // takes their first component.
            if (op == "==") result.reduction = "all";
            if (op == "!=") result.reduction = "any";
        }
        return result;
    }
    if (!numeric) {
        const auto isKnownFloating = [](const Emitted& operand) {
            const WEShaderType* type = numericOf(operand.type);
            return type && (isFloating(type->scalar) || type->columns >= 2);
        };
        // The plain operator is kept once either side is known to be floating or a matrix, or the
        // divisor is a known constant other than 0 and -1: x / 4 stays as written, while x / y and
        // x / -1 use the helper.
        if ((op == "/" || op == "%") && !isKnownFloating(left) && !isKnownFloating(right) &&
            (!rightConstant || *rightConstant == 0 || *rightConstant == -1)) {
            // Not known to be floating: the helper divides safely whatever the types are.
            result.text = std::string(op == "/" ? "_we_div(" : "_we_mod(") + left.text + ", " + right.text + ")";
            result.atomic = true;
            return result;
        }
        // The result keeps no type, so a later convert leaves this text alone.
        result.text = left.text + " " + op + " " + right.text;
        return result;
    }
    const WEShaderType ln = left.type->numeric;
    const WEShaderType rn = right.type->numeric;
    if (ln.columns >= 2 || rn.columns >= 2) {
        // A product takes its rows from the left and its columns from the right. A matrix of 4
        // columns and 3 rows times a 4-vector gives a 3-vector; a vector on the left gives one
        // component per column of the matrix. A scalar on either side keeps the matrix type.
        if (op == "*") {
            if (ln.columns >= 2 && rn.columns >= 2) {
                result.type = WEGType::makeNumeric(Scalar::float_, rn.columns, ln.rows);
            } else if (ln.columns >= 2 && rn.rows >= 2) {
                result.type = WEGType::makeNumeric(ln.scalar, 1, ln.rows);
            } else if (ln.columns >= 2) {
                result.type = left.type;
            } else if (ln.rows < 2) {
                result.type = right.type;
            } else {
                result.type = WEGType::makeNumeric(rn.scalar, 1, rn.columns);
            }
        } else {
            result.type = ln.columns >= 2 ? left.type : right.type;
        }
        // Int, uint and bool scalars beside a matrix are spelled as float: m * 2 becomes m *
        // float(2). Vectors and floating scalars are left as they are.
        for (Emitted* operand : {&left, &right}) {
            const WEShaderType& type = operand->type->numeric;
            if (type.columns == 1 && type.rows == 1 && !isFloating(type.scalar)) {
                operand->text = "float(" + operand->text + ")";
                operand->type = WEGType::makeNumeric(Scalar::float_, 1, 1);
            }
        }
        result.text = left.text + " " + op + " " + right.text;
        return result;
    }
    matchVectors(left, right);
    const Scalar kind = promoted(left.type->numeric.scalar, right.type->numeric.scalar);
    // A scalar beside a vector takes the vector's length, so float * float3 is typed as float3.
    const std::int64_t n = std::max<std::int64_t>({left.type->numeric.rows, right.type->numeric.rows, 1});
    result.type = WEGType::makeNumeric(kind, 1, n);
    // The % operator takes only integers in both output languages, so a floating remainder has to
    // be a function call.
    if (op == "%" && isFloating(kind)) {
        result.text = std::string(glsl_ ? "_we_fmod(" : "fmod(") + left.text + ", " + right.text + ")";
        result.atomic = true;
    } else if ((op == "/" || op == "%") && (kind == Scalar::int_ || kind == Scalar::uint) &&
               (!rightConstant || *rightConstant == 0 || *rightConstant == -1)) {
        // A zero divisor and INT_MIN / -1 trap on the CPU and are undefined on a GPU: the
        // helpers give 0 for both, in every component.
        result.text = std::string(op == "/" ? "_we_div(" : "_we_mod(") + integerOperand(left, kind, n) + ", " +
                      integerOperand(right, kind, n) + ")";
        result.atomic = true;
    } else {
        // Integer division also ends up here when rightConstant rules out both special divisors:
        // with a constant 4, i / 4 keeps the plain operator.
        result.text = left.text + " " + op + " " + right.text;
    }
    return result;
}

}  // namespace vorlith
