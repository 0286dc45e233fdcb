/*
 * Estimates what one invocation of a shader stage can cost and throws when a figure is over its
 * limit. check asks measure for the figures, and measure hands the stage to a Measurer, which
 * walks the program from main: call, statementCost and expressionCost recurse into one another and
 * pass down how often the code at hand runs. Results are cached by function name and run count, so
 * shared helpers are not walked again for the same count. Sums and products saturate instead of
 * overflowing. A program that cannot be followed yields no figures, and check then returns without
 * throwing.
 */
#include "core/shader/WEShaderBounds.h"

#include "core/shader/WEBodyParser.h"
#include "core/shader/WEShaderType.h"
#include "core/shader/WETypeContext.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlith {
namespace {

// A quarter of the 64-bit maximum: the sum of two saturated values is still only half of the
// range, so add can sum first and clamp afterwards.
constexpr std::int64_t saturated = std::numeric_limits<std::int64_t>::max() / 4;

std::int64_t add(std::int64_t a, std::int64_t b) { return std::min(a + b, saturated); }
// Expects values that are not negative. Zero is handled first because b is a divisor next, and the
// division shows whether a * b would pass the cap before the multiplication could overflow.
std::int64_t times(std::int64_t a, std::int64_t b) {
    if (a == 0 || b == 0) return 0;
    if (a > saturated / b) return saturated;
    return std::min(a * b, saturated);
}

// Calls that read a texture, whichever spelling a shader uses.
bool samplesTexture(std::string_view name) {
    // The views point at string literals, which live as long as the program, so the static set
    // cannot dangle.
    static const std::set<std::string_view> names{
        "texSample2D",   "texSample2DLod", "texture",         "texture2D",     "textureLod", "texture2DLod",
        "textureGrad",   "texelFetch",     "textureProj",     "textureOffset", "tex2D",      "tex2Dlod",
        "tex2Dbias",     "tex2Dgrad",      "textureCube",     "texCUBE",       "texture3D",  "tex3D",
        "textureGather", "texture2DProj",  "textureLodOffset"};
    return names.contains(name);
}

// Matched by exact spelling. expressionCost asks this only after it has ruled out a function of
// the stage with the same name.
bool isTranscendental(std::string_view name) {
    static const std::set<std::string_view> names{
        "pow",      "exp",     "exp2",    "log",        "log2",    "sqrt",       "inversesqrt", "rsqrt",
        "sin",      "cos",     "tan",     "asin",       "acos",    "atan",       "atan2",       "sinh",
        "cosh",     "tanh",    "asinh",   "acosh",      "atanh",   "sincos",     "normalize",   "length",
        "distance", "refract", "reflect", "smoothstep", "inverse", "determinant"};
    return names.contains(name);
}

// Reads a whole token as an integer or gives nothing: "16u" is 16 and "0x1F" is 31, while "1.5"
// leaves text unread and a value too big for 64 bits reports an error, so both are rejected.
std::optional<std::int64_t> integer(std::string_view text) {
    while (!text.empty() && (text.back() == 'u' || text.back() == 'U')) text.remove_suffix(1);
    std::int64_t value = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // from_chars does not accept a "0x" prefix, even in base 16, so it has to be cut off
        // first.
        text.remove_prefix(2);
        base = 16;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A program this pass cannot follow (a body that does not parse, a function that calls itself):
// the emitter refuses it with its own message.
struct Unmeasurable {};

// Serves one stage and keeps a reference to it, so the stage must outlive the object.
class Measurer {
public:
    explicit Measurer(const WEParsedStage& stage) : stage_(stage) {
        // Only the structure names are entered, with empty entries; bytesOf reads the fields from
        // the stage itself.
        for (const auto& definition : stage.structs) context_.structs[definition.name] = {};
        for (const auto& global : stage.globals) {
            // Takes constants such as "const int N = 8", whose initializer is a single token. One
            // written as "4 * 2" is passed over, and a loop bounded by it is then charged the full
            // loopPasses.
            if (!global.qualifiers.contains("const") || global.arraySize || !global.initializer ||
                global.initializer->size() != 1)
                continue;
            if (auto value = integer(global.initializer->front().text)) constants_[global.name] = *value;
        }
        // Overloads share one entry, listed by their index in stage.functions.
        for (std::size_t k = 0; k < stage.functions.size(); ++k) byName_[stage.functions[k].name].push_back(k);
    }

    WEShaderBounds::Measure measure() {
        // programSize covers every function, called or not. The other figures come from main
        // alone, and without a main they are left as they were initialized.
        WEShaderBounds::Measure total;
        // Written size by tokens: a function nothing calls is never parsed.
        for (const auto& function : stage_.functions)
            total.programSize = add(total.programSize, static_cast<std::int64_t>(function.body.size()));
        const auto main = byName_.find("main");
        if (main == byName_.end()) return total;
        // main runs once per invocation; all larger run counts grow out of the loops below it.
        const Summary entry = call("main", 1);
        total.work = entry.work;
        total.inlinedSize = entry.size;
        total.privateBytes = entry.privateBytes;
        total.callDepth = entry.depth;
        return total;
    }

private:
    struct Summary {
        std::int64_t work = 0;
        std::int64_t size = 0;
        std::int64_t privateBytes = 0;
        std::int64_t depth = 0;
    };

    // What one pass through a statement or expression costs, everything inside counted.
    struct Cost {
        std::int64_t work = 0;
        std::int64_t size = 0;
        std::int64_t calleeBytes = 0;
        std::int64_t depth = 0;
        // Work and size add up, but bytes and depth take the larger value, because two calls made
        // one after the other are not active together.
        void add(const Cost& other) {
            // The qualifier is needed: inside this struct a plain "add" would find the member
            // function.
            work = vorlith::add(work, other.work);
            size = vorlith::add(size, other.size);
            calleeBytes = std::max(calleeBytes, other.calleeBytes);
            depth = std::max(depth, other.depth);
        }
    };

    // Parses a body on first use and keeps it, since one function may be walked with several run
    // counts. The reference stays valid while call recurses and parses more bodies, because
    // std::map does not move its elements on insertion.
    const std::vector<WEStmtPtr>& parsed(std::size_t index) {
        if (auto found = bodies_.find(index); found != bodies_.end()) return found->second;
        WEBodyParser parser(stage_.functions[index].body, context_);
        std::vector<WEStmtPtr> body;
        try {
            body = parser.parseBody();
        } catch (const WEShaderError&) {
            // Turns the parse error into the signal that measure catches, so its message does not
            // come from this pass.
            throw Unmeasurable();
        }
        return bodies_.emplace(index, std::move(body)).first->second;
    }

    // Every overload of the name, the dearest of each figure: which one a call reaches is the
    // emitter's business, and each is bounded. `runs`: how often the call runs, at most every
    // loop pass the device allows.
    Summary call(const std::string& name, std::int64_t runs) {
        // The run count is part of the key because work does not simply scale with it: loop passes
        // are capped, so a function with a long loop may cost nearly the same for 1 run as for 10.
        const auto key = std::make_pair(name, runs);
        if (auto found = summaries_.find(key); found != summaries_.end()) return found->second;
        // The name is still being measured further up the call path, so going on would recurse
        // without end.
        if (visiting_.contains(name)) throw Unmeasurable();
        visiting_.insert(name);
        Summary summary;
        // at requires a known name; both callers look it up in byName_ first.
        for (std::size_t index : byName_.at(name)) {
            const std::vector<WEStmtPtr>& body = parsed(index);
            Cost cost;
            // Passed by reference through the statements, so every declaration in the function
            // adds to one total, even those in separate blocks. It is not multiplied by runs: a
            // variable in a loop is counted once.
            std::int64_t ownBytes = 0;
            for (const auto& parameter : stage_.functions[index].parameters)
                ownBytes = vorlith::add(ownBytes, bytesOf(parameter.type, 1));
            for (const auto& statement : body) cost.add(statementCost(*statement, ownBytes, runs));
            // The call itself costs one operation for each run. Each figure takes its own maximum,
            // so a summary may combine the work of one overload with the bytes of another.
            summary.work = std::max(summary.work, vorlith::add(cost.work, runs));
            summary.size = std::max(summary.size, vorlith::add(cost.size, 1));
            // The caller's variables stay alive during a call: with 16 bytes of its own and
            // callees needing 40 and 24, a function needs 16 + 40 = 56.
            summary.privateBytes = std::max(summary.privateBytes, vorlith::add(ownBytes, cost.calleeBytes));
            summary.depth = std::max(summary.depth, cost.depth + 1);
        }
        // Only names on the current path count as a cycle, so two functions may both call the same
        // helper.
        visiting_.erase(name);
        summaries_[key] = summary;
        return summary;
    }

    Cost expressionCost(const WEExpr& expr, std::int64_t runs) {
        // One operation per node for each run, and one unit of size. For "a + b" run 10 times,
        // three nodes give work 30 and size 3.
        Cost cost{runs, 1, 0, 0};
        for (const auto& operand : expr.operands)
            if (operand) cost.add(expressionCost(*operand, runs));
        if (expr.kind == WEExpr::Kind::call) {
            // Tested before the built-in names, so a stage function that shares a name with a
            // built-in is charged for its real body.
            if (byName_.contains(expr.text)) {
                const Summary callee = call(expr.text, runs);
                cost.work = vorlith::add(cost.work, callee.work);
                // Added at every call site, as if inlined: a callee of size 50 called twice adds
                // 100.
                cost.size = vorlith::add(cost.size, callee.size);
                cost.calleeBytes = std::max(cost.calleeBytes, callee.privateBytes);
                cost.depth = std::max(cost.depth, callee.depth);
            } else if (samplesTexture(expr.text)) {
                // Comes on top of the one operation already charged for the node, and raises work
                // only, not size.
                cost.work = vorlith::add(cost.work, times(runs, WEShaderBounds::sampleCost));
            } else if (isTranscendental(expr.text)) {
                cost.work = vorlith::add(cost.work, times(runs, WEShaderBounds::transcendentalCost));
            }
        }
        return cost;
    }

    // `runs`: how often the statement runs in one invocation. A loop runs its passes that many
    // times over, but the device ends an invocation's loops after `loopPasses` passes in all,
    // nested ones included.
    Cost statementCost(const WEStmt& stmt, std::int64_t& ownBytes, std::int64_t runs) {
        Cost cost{runs, 1, 0, 0};
        switch (stmt.kind) {
            case WEStmt::Kind::forLoop:
            case WEStmt::Kind::whileLoop:
            case WEStmt::Kind::doWhile: {
                // The init statement runs once each time the loop is entered, so it takes the
                // outer count and not the number of passes.
                if (stmt.init) cost.add(statementCost(*stmt.init, ownBytes, runs));
                // A loop whose count cannot be worked out is charged as many passes as the device
                // permits.
                const std::int64_t each = tripCount(stmt).value_or(WEShaderBounds::loopPasses);
                // A loop of 20 passes inside one of 10 is entered 10 times and makes 200 passes,
                // or loopPasses if that is lower. The minimum of 1 keeps a loop that never enters
                // its body from being charged nothing.
                const std::int64_t passes =
                    std::max<std::int64_t>(std::min(times(runs, each), WEShaderBounds::loopPasses), 1);
                if (stmt.expression) cost.add(expressionCost(*stmt.expression, passes));
                if (stmt.step) cost.add(expressionCost(*stmt.step, passes));
                if (stmt.body) cost.add(statementCost(*stmt.body, ownBytes, passes));
                // Returns here because the general code below would count init, expression and
                // body a second time.
                return cost;
            }
            case WEStmt::Kind::declaration:
                for (const auto& declarator : stmt.declarators) {
                    std::int64_t count = 1;
                    if (declarator.arraySize) {
                        // The outer optional tells whether this is an array at all; the pointer
                        // inside is null for "[]", in which case the length comes from the
                        // initializer list.
                        const auto size = *declarator.arraySize ? evaluate(**declarator.arraySize) : std::nullopt;
                        count = std::max<std::int64_t>(size.value_or(initializerCount(declarator)), 1);
                    }
                    // "float a[3]" adds 4 * 3 = 12 bytes. stmt.text holds the type shared by all
                    // the declarators.
                    ownBytes = vorlith::add(ownBytes, times(bytesOf(stmt.text, 1), count));
                    if (declarator.initializer) cost.add(expressionCost(*declarator.initializer, runs));
                }
                return cost;
            default: break;
        }
        for (const auto& inner : stmt.statements)
            if (inner) cost.add(statementCost(*inner, ownBytes, runs));
        if (stmt.expression) cost.add(expressionCost(*stmt.expression, runs));
        // Both branches of an if are added up rather than the dearer one taken, so the result
        // covers either path.
        for (const WEStmtPtr& inner : {stmt.init, stmt.body, stmt.elseBody})
            if (inner) cost.add(statementCost(*inner, ownBytes, runs));
        return cost;
    }

    static std::int64_t initializerCount(const WEDeclarator& declarator) {
        // Without a list there is nothing to count, and 1 stands for a single value.
        if (!declarator.initializer || declarator.initializer->kind != WEExpr::Kind::list) return 1;
        return static_cast<std::int64_t>(declarator.initializer->operands.size());
    }

    // A constant integer expression: literals, the stage's integer constants, + - * / and
    // parentheses.
    std::optional<std::int64_t> evaluate(const WEExpr& expr) const {
        switch (expr.kind) {
            case WEExpr::Kind::literal: return integer(expr.text);
            case WEExpr::Kind::name: {
                // A name that is not one of the collected constants makes the whole expression
                // unknown, and nothing is returned.
                const auto found = constants_.find(expr.text);
                if (found == constants_.end()) return std::nullopt;
                return found->second;
            }
            case WEExpr::Kind::paren: return expr.operands.empty() ? std::nullopt : evaluate(*expr.operands[0]);
            case WEExpr::Kind::prefix: {
                if (expr.operands.empty()) return std::nullopt;
                const auto value = evaluate(*expr.operands[0]);
                if (!value) return std::nullopt;
                if (expr.text == "-") return -*value;
                if (expr.text == "+") return *value;
                return std::nullopt;
            }
            case WEExpr::Kind::binary: {
                if (expr.operands.size() != 2) return std::nullopt;
                const auto left = evaluate(*expr.operands[0]), right = evaluate(*expr.operands[1]);
                // With both operands at most 2^30 in size, a product is at most 2^60, so none of
                // the operations below can overflow.
                if (!left || !right || std::max(std::abs(*left), std::abs(*right)) > (std::int64_t{1} << 30))
                    return std::nullopt;
                if (expr.text == "+") return *left + *right;
                if (expr.text == "-") return *left - *right;
                if (expr.text == "*") return *left * *right;
                // Division by zero falls through to "unknown" instead of being carried out.
                if (expr.text == "/" && *right != 0) return *left / *right;
                return std::nullopt;
            }
            default: return std::nullopt;
        }
    }

    static bool assigns(const WEExpr& expr, const std::string& name) {
        // Kind::assign also covers the compound forms such as "+=", so the operator's text matters
        // only for ++ and --.
        const bool writes = expr.kind == WEExpr::Kind::assign ||
                            ((expr.kind == WEExpr::Kind::prefix || expr.kind == WEExpr::Kind::postfix) &&
                             (expr.text == "++" || expr.text == "--"));
        if (writes && !expr.operands.empty() && expr.operands[0] && expr.operands[0]->kind == WEExpr::Kind::name &&
            expr.operands[0]->text == name)
            return true;
        // A function may write the counter through an out parameter.
        if (expr.kind == WEExpr::Kind::call)
            for (const auto& operand : expr.operands)
                if (operand && operand->kind == WEExpr::Kind::name && operand->text == name) return true;
        for (const auto& operand : expr.operands)
            if (operand && assigns(*operand, name)) return true;
        return false;
    }
    static bool assigns(const WEStmt& stmt, const std::string& name) {
        for (const auto& inner : stmt.statements)
            if (inner && assigns(*inner, name)) return true;
        // A declaration of the same name inside the body counts as a write too. This gives up the
        // exact count rather than track which variable is meant.
        for (const auto& declarator : stmt.declarators)
            if (declarator.name == name || (declarator.initializer && assigns(*declarator.initializer, name)))
                return true;
        for (const WEExprPtr& expr : {stmt.expression, stmt.step})
            if (expr && assigns(*expr, name)) return true;
        for (const WEStmtPtr& inner : {stmt.init, stmt.body, stmt.elseBody})
            if (inner && assigns(*inner, name)) return true;
        return false;
    }

    // The passes of `for (int i = a; i < b; i += c)` and its kin, when all three are constant
    // and the body leaves the counter alone.
    std::optional<std::int64_t> tripCount(const WEStmt& loop) const {
        // Every return of nothing from here on makes statementCost fall back to loopPasses, so an
        // unfamiliar loop shape costs more, not less.
        if (loop.kind != WEStmt::Kind::forLoop || !loop.init || !loop.expression || !loop.step) return std::nullopt;
        const WEStmt& init = *loop.init;
        std::string counter;
        std::optional<std::int64_t> start;
        if (init.kind == WEStmt::Kind::declaration && init.declarators.size() == 1 && init.declarators[0].initializer) {
            counter = init.declarators[0].name;
            start = evaluate(*init.declarators[0].initializer);
        } else if (init.kind == WEStmt::Kind::expression && init.expression &&
                   init.expression->kind == WEExpr::Kind::assign && init.expression->text == "=" &&
                   init.expression->operands.size() == 2 && init.expression->operands[0]->kind == WEExpr::Kind::name) {
            counter = init.expression->operands[0]->text;
            start = evaluate(*init.expression->operands[1]);
        }
        if (counter.empty() || !start) return std::nullopt;
        const WEExpr& condition = *loop.expression;
        // The counter has to stand on the left: "i < 10" is followed, "10 > i" is not.
        if (condition.kind != WEExpr::Kind::binary || condition.operands.size() != 2 ||
            condition.operands[0]->kind != WEExpr::Kind::name || condition.operands[0]->text != counter)
            return std::nullopt;
        const std::optional<std::int64_t> end = evaluate(*condition.operands[1]);
        if (!end) return std::nullopt;
        const WEExpr& step = *loop.step;
        std::optional<std::int64_t> stride;
        // Any other prefix or postfix operator gives a stride of 0, which is rejected below.
        if ((step.kind == WEExpr::Kind::postfix || step.kind == WEExpr::Kind::prefix) && step.operands.size() == 1 &&
            step.operands[0]->kind == WEExpr::Kind::name && step.operands[0]->text == counter)
            stride = step.text == "++" ? 1 : step.text == "--" ? -1 : 0;
        else if (step.kind == WEExpr::Kind::assign && step.operands.size() == 2 &&
                 step.operands[0]->kind == WEExpr::Kind::name && step.operands[0]->text == counter) {
            const auto by = evaluate(*step.operands[1]);
            // "i += 2" gives 2 and "i -= 2" gives -2. A step written "i = i + 1" has the operator
            // "=" and leaves the stride unset.
            if (by && step.text == "+=") stride = *by;
            if (by && step.text == "-=") stride = -*by;
        }
        if (!stride || *stride == 0 || (loop.body && assigns(*loop.body, counter))) return std::nullopt;
        const std::string& test = condition.text;
        std::int64_t distance = 0;
        // The stride must lead towards the bound; "i < 10" with a falling counter ends in the last
        // branch and has no count.
        if ((test == "<" || test == "!=") && *stride > 0)
            distance = *end - *start;
        else if (test == "<=" && *stride > 0)
            distance = *end - *start + 1;
        else if ((test == ">" || test == "!=") && *stride < 0)
            distance = *start - *end;
        else if (test == ">=" && *stride < 0)
            distance = *start - *end + 1;
        else
            return std::nullopt;
        // A counter that steps over the bound does not stop there: from 0 to 10 by 3 it goes from
        // 9 to 12, so no count is given.
        if (test == "!=" && distance % std::abs(*stride) != 0) return std::nullopt;
        if (distance <= 0) return 0;
        // Rounds up, since a last partial stride is still a pass: from 0 to below 10 by 3 is (10 +
        // 2) / 3 = 4 passes, at 0, 3, 6 and 9.
        return (distance + std::abs(*stride) - 1) / std::abs(*stride);
    }

    // The bytes of one value of a type: numeric types by their shape, structures by their
    // fields; anything else (a sampler) as one word.
    std::int64_t bytesOf(const std::string& type, int depth) const {
        // Four bytes for each component, so a 4 by 4 matrix takes 64.
        if (const auto numeric = WEShaderType::parse(type)) return times(times(numeric->columns, numeric->rows), 4);
        // Stops the recursion through nested structures, which would not end for one that contains
        // itself; callers start at depth 1.
        if (depth > 8) return 4;
        for (const auto& definition : stage_.structs) {
            if (definition.name != type) continue;
            std::int64_t total = 0;
            for (const auto& field : definition.fields) {
                std::int64_t count = 1;
                if (field.arraySize && field.arraySize->size() == 1)
                    count = std::max<std::int64_t>(integer(field.arraySize->front().text).value_or(1), 1);
                total = vorlith::add(total, times(bytesOf(field.type, depth + 1), count));
            }
            return total;
        }
        return 4;
    }

    const WEParsedStage& stage_;
    WETypeContext context_;
    std::map<std::string, std::int64_t> constants_;
    std::map<std::string, std::vector<std::size_t>> byName_;
    // Must stay a container whose elements keep their address, because call holds a reference into
    // it while further bodies are added.
    std::map<std::size_t, std::vector<WEStmtPtr>> bodies_;
    std::map<std::pair<std::string, std::int64_t>, Summary> summaries_;
    // The names on the current call path, not all those seen so far.
    std::set<std::string> visiting_;
};

// Gives the figure with its limit, for instance "70 (at most 64)".
std::string over(std::int64_t value, std::int64_t limit) {
    return std::to_string(value) + " (at most " + std::to_string(limit) + ")";
}

}  // namespace

std::optional<WEShaderBounds::Measure> WEShaderBounds::measure(const WEParsedStage& stage) {
    try {
        // The Measurer lives only for this expression and the figures are returned by value, so
        // nothing refers to it afterwards.
        return Measurer(stage).measure();
    } catch (const Unmeasurable&) {
        return std::nullopt;
    }
}

void WEShaderBounds::check(const WEParsedStage& stage) {
    const std::string name(toString(stage.stage));
    const std::optional<Measure> measured = measure(stage);
    // No figures means no verdict: the stage passes here and is left to the emitter.
    if (!measured) return;
    const Measure& figures = *measured;
    // A figure equal to its limit passes. The tests run in a fixed order and the first one over
    // throws, so a stage over several limits reports only the first.
    if (figures.programSize > maxProgramSize)
        throw WEShaderError(name + " shader: the program is too long: " + over(figures.programSize, maxProgramSize) +
                            " tokens in its functions");
    if (figures.callDepth > maxCallDepth)
        throw WEShaderError(name + " shader: calls nest too deep: " + over(figures.callDepth, maxCallDepth) + " calls");
    if (figures.inlinedSize > maxInlinedSize)
        throw WEShaderError(name + " shader: the program is too long once its calls are inlined: " +
                            over(figures.inlinedSize, maxInlinedSize) + " operations");
    if (figures.privateBytes > maxPrivateBytes)
        throw WEShaderError(name + " shader: its local variables and arrays take too much memory: " +
                            over(figures.privateBytes, maxPrivateBytes) + " bytes for each invocation");
    if (figures.work > maxWork)
        throw WEShaderError(name + " shader: one invocation may do too much work: " + over(figures.work, maxWork) +
                            " weighted operations (loop passes times the cost of a pass; texture samples and "
                            "transcendental functions weigh more)");
}

}  // namespace vorlith
