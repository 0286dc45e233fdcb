/*
 * Rewrites a SPIR-V word stream in passes: it splits the module into instructions, collects the
 * type ids and block labels it needs, then copies the stream while adding a counter and a test to
 * the loop headers. The counter is one private global starting at zero, so nested and successive
 * loops of an invocation draw on the same count. Its types, constants and variable go in just
 * ahead of the first function, and the id bound in the header is written last. A module without
 * loops comes back word for word.
 */
#include "platform/gpu/vulkan/SpirvLoopBound.h"

#include "platform/gpu/GpuError.h"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace vorlith::platform::gpu::vulkan {
namespace {

enum : std::uint32_t {
    spirvMagic = 0x07230203,
    opUndef = 1,
    opEntryPoint = 15,
    opTypeVoid = 19,
    opTypeBool = 20,
    opTypeInt = 21,
    opTypePointer = 32,
    opConstant = 43,
    opFunction = 54,
    opVariable = 59,
    opLoad = 61,
    opStore = 62,
    opIAdd = 128,
    opLogicalOr = 166,
    opLogicalAnd = 167,
    opLogicalNot = 168,
    opULessThan = 176,
    opPhi = 245,
    opLoopMerge = 246,
    opLabel = 248,
    opBranch = 249,
    opBranchConditional = 250,
    opKill = 252,
    opReturn = 253,
    opReturnValue = 254,
    opUnreachable = 255,
    storagePrivate = 6,
    executionModelFragment = 4,
};

struct Instruction {
    std::size_t at;  // word offset in the module
    std::uint32_t opcode;
    std::uint32_t count;  // words, the first included
};

// An instruction opens with its length in the high half and its opcode in the low half, so
// word(opLoad, 4) is 0x0004003D. The count includes this first word and must match the words
// pushed after it, or a reader loses its place in the rest of the module.
std::uint32_t word(std::uint32_t opcode, std::uint32_t count) { return count << 16 | opcode; }

[[noreturn]] void fail(const std::string& what) { throw LibraryError("the shader's SPIR-V " + what); }

}  // namespace

std::vector<std::uint32_t> boundLoops(std::span<const std::uint32_t> spirv, std::uint32_t limit) {
    if (spirv.size() < 5 || spirv[0] != spirvMagic) fail("is malformed");
    std::vector<Instruction> instructions;
    for (std::size_t at = 5; at < spirv.size();) {
        const std::uint32_t count = spirv[at] >> 16;
        // A count of zero would never advance `at`, and one past the end would make the copies
        // below read outside the span.
        if (count == 0 || at + count > spirv.size()) fail("is malformed");
        instructions.push_back({at, spirv[at] & 0xFFFF, count});
        at += count;
    }
    // Operands are checked against the instruction's own length, so a truncated one throws instead
    // of borrowing words from its neighbour.
    const auto operand = [&](const Instruction& instruction, std::uint32_t index) {
        if (index >= instruction.count) fail("is malformed");
        return spirv[instruction.at + index];
    };

    bool hasLoop = false;
    bool fragment = false;
    std::optional<std::uint32_t> uintType, boolType, pointerType, voidType;
    std::size_t firstFunction = instructions.size();
    std::map<std::uint32_t, std::size_t> labels;  // block id -> index of its OpLabel
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        const Instruction& instruction = instructions[i];
        switch (instruction.opcode) {
            case opTypeInt:
                // Only a 32-bit unsigned type will do (width 32, signedness 0). SPIR-V forbids
                // declaring the same scalar type twice, so an existing one has to be found and
                // reused.
                if (operand(instruction, 2) == 32 && operand(instruction, 3) == 0) uintType = operand(instruction, 1);
                break;
            case opTypeBool: boolType = operand(instruction, 1); break;
            case opTypeVoid: voidType = operand(instruction, 1); break;
            case opEntryPoint: fragment = fragment || operand(instruction, 1) == executionModelFragment; break;
            case opFunction: firstFunction = std::min(firstFunction, i); break;
            case opLabel: labels[operand(instruction, 1)] = i; break;
            case opLoopMerge: hasLoop = true; break;
            default: break;
        }
    }
    if (!hasLoop) return {spirv.begin(), spirv.end()};
    if (uintType) {
        for (std::size_t i = 0; i < firstFunction; ++i) {
            const Instruction& instruction = instructions[i];
            if (instruction.opcode == opTypePointer && operand(instruction, 2) == storagePrivate &&
                operand(instruction, 3) == *uintType) {
                pointerType = operand(instruction, 1);
            }
        }
    }

    // Ids in a module lie below this number, which makes it the first free id: with a bound of 10
    // the new ids are 10, 11 and so on, and the bound written back is one past the last.
    std::uint32_t bound = spirv[3];
    const auto newId = [&] {
        if (bound == UINT32_MAX) fail("has no ids left");
        return bound++;
    };
    // Declarations of the counter, placed after every other global declaration.
    std::vector<std::uint32_t> declarations;
    if (!uintType) {
        uintType = newId();
        declarations.insert(declarations.end(), {word(opTypeInt, 4), *uintType, 32, 0});
    }
    if (!boolType) {
        boolType = newId();
        declarations.insert(declarations.end(), {word(opTypeBool, 2), *boolType});
    }
    if (!pointerType) {
        pointerType = newId();
        declarations.insert(declarations.end(), {word(opTypePointer, 4), *pointerType, storagePrivate, *uintType});
    }
    // Constants are declared afresh even where the module has equal ones, which SPIR-V allows. The
    // variable names `zero` as its initializer, so that constant has to come before it.
    const std::uint32_t zero = newId();
    const std::uint32_t one = newId();
    const std::uint32_t limitConstant = newId();
    const std::uint32_t counter = newId();
    declarations.insert(declarations.end(), {word(opConstant, 4), *uintType, zero, 0, word(opConstant, 4), *uintType,
                                             one, 1, word(opConstant, 4), *uintType, limitConstant, limit,
                                             word(opVariable, 5), *pointerType, counter, storagePrivate, zero});
    // From SPIR-V 1.4 an entry point lists every global variable it uses.
    const bool listsPrivates = spirv[1] >= 0x00010400;

    // Merge blocks of loops, which the compiler marks unreachable behind a loop it saw no
    // way out of: they are reached now, and end the invocation.
    std::set<std::uint32_t> merges;
    for (const Instruction& instruction : instructions) {
        if (instruction.opcode == opLoopMerge) merges.insert(operand(instruction, 1));
    }
    std::uint32_t returnType = 0;
    std::uint32_t block = 0;

    std::vector<std::uint32_t> result(spirv.begin(), spirv.begin() + 5);
    result.reserve(spirv.size() + declarations.size() + 16);
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        const Instruction& instruction = instructions[i];
        const auto copy = [&] {
            result.insert(result.end(), spirv.begin() + static_cast<std::ptrdiff_t>(instruction.at),
                          spirv.begin() + static_cast<std::ptrdiff_t>(instruction.at + instruction.count));
        };
        if (i == firstFunction) result.insert(result.end(), declarations.begin(), declarations.end());
        if (instruction.opcode == opEntryPoint && listsPrivates) {
            copy();
            // The interface ids are the entry point's last operands, so the counter is appended
            // and the length in the first word grows by one.
            result[result.size() - instruction.count] = word(opEntryPoint, instruction.count + 1);
            result.push_back(counter);
            continue;
        }
        if (instruction.opcode == opFunction) returnType = operand(instruction, 1);
        if (instruction.opcode == opLabel) block = operand(instruction, 1);
        // `block` is the label last passed, which tells an OpUnreachable in a merge block from
        // those elsewhere; the latter are copied as they are.
        if (instruction.opcode == opUnreachable && merges.contains(block)) {
            if (fragment) {
                // The fragment is dropped, leaving its target as it was.
                result.push_back(word(opKill, 1));
            } else if (voidType && returnType == *voidType) {
                result.push_back(word(opReturn, 1));
            } else {
                // A function with a result must return a value of its type, and OpUndef supplies
                // one without a constant of that type.
                const std::uint32_t nothing = newId();
                result.insert(result.end(), {word(opUndef, 3), returnType, nothing, word(opReturnValue, 2), nothing});
            }
            continue;
        }
        if (instruction.opcode != opLoopMerge) {
            copy();
            continue;
        }
        if (i + 1 >= instructions.size()) fail("ends inside a loop header");
        const Instruction& branch = instructions[i + 1];
        const std::uint32_t merge = operand(instruction, 1);
        // Count this pass through the header.
        const std::uint32_t before = newId();
        const std::uint32_t after = newId();
        const std::uint32_t within = newId();
        // The stored count includes the current pass and the test is strict: with a limit of 3,
        // passes 1 and 2 go on and pass 3 leaves. The counter is not reset, so once it is spent a
        // later loop of the invocation leaves at its first pass.
        result.insert(result.end(), {word(opLoad, 4), *uintType, before, counter, word(opIAdd, 5), *uintType, after,
                                     before, one, word(opStore, 3), counter, after, word(opULessThan, 5), *boolType,
                                     within, after, limitConstant});
        std::vector<std::uint32_t> newBranch;
        if (branch.opcode == opBranch) {
            const std::uint32_t target = operand(branch, 1);
            if (target == merge) fail("has a loop that only leaves");
            // A new way into the merge block: refused where that block's phis would need it.
            const auto label = labels.find(merge);
            if (label == labels.end()) fail("has a loop without its merge block");
            // A phi lists one value for each block that leads into its own, and the header would
            // become such a block without a value there.
            if (label->second + 1 < instructions.size() && instructions[label->second + 1].opcode == opPhi) {
                fail("has a loop whose merge block this device cannot enter early");
            }
            newBranch = {word(opBranchConditional, 4), within, target, merge};
        } else if (branch.opcode == opBranchConditional) {
            const std::uint32_t condition = operand(branch, 1);
            const std::uint32_t whenTrue = operand(branch, 2);
            const std::uint32_t whenFalse = operand(branch, 3);
            const std::uint32_t joined = newId();
            // False leaves this loop, so it goes on only while its own condition and the count
            // both allow it: `condition` true and `within` false give `joined` false, which takes
            // the merge block. The header already led there, so no phi has to change.
            if (whenFalse == merge) {
                result.insert(result.end(), {word(opLogicalAnd, 5), *boolType, joined, condition, within});
            } else if (whenTrue == merge) {
                // Here true leaves, so the test is turned round: a spent count makes `joined` true
                // even while the loop's own condition is false.
                const std::uint32_t spent = newId();
                result.insert(result.end(), {word(opLogicalNot, 4), *boolType, spent, within, word(opLogicalOr, 5),
                                             *boolType, joined, condition, spent});
            } else {
                fail("has a loop header that branches inside its loop both ways");
            }
            newBranch = {word(opBranchConditional, 4), joined, whenTrue, whenFalse};
        } else {
            fail("has a loop header without a branch");
        }
        // The merge instruction must stay directly before its block's branch, so the counting goes
        // ahead of it and the new branch right behind.
        copy();
        result.insert(result.end(), newBranch.begin(), newBranch.end());
        ++i;  // the branch was replaced
    }
    if (firstFunction == instructions.size()) fail("has loops outside functions");
    result[3] = bound;
    return result;
}

}  // namespace vorlith::platform::gpu::vulkan
