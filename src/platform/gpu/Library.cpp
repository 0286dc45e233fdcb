/*
 * Creates library and function objects, and finds the entry functions in Metal source without
 * parsing the language. scanEntryPoints makes one pass with an EntryScanner, which skips comments
 * and literals, keeps a stack of open brackets and remembers the last file-scope identifier. When
 * a stage word is pending and a file-scope parenthesis opens, that identifier is recorded as an
 * entry point. Malformed text ends the scan with a LibraryError carrying a line and column.
 */
#include "platform/gpu/Library.h"

#include "platform/gpu/CommandLog.h"
#include "platform/gpu/GpuError.h"

#include <algorithm>
#include <optional>

namespace vorlith::platform::gpu {

Function::Function(std::shared_ptr<DeviceCore> core, std::shared_ptr<const Library> library, EntryPoint entry)
    : Resource(std::move(core), "function", 0), library_(std::move(library)), entry_(std::move(entry)) {}

// The base is initialised before the members, so it gets a copy of core and reads source.size()
// while both parameters are still intact; the moves come afterwards.
Library::Library(std::shared_ptr<DeviceCore> core, std::string source, std::vector<EntryPoint> entryPoints,
                 std::shared_ptr<const LibraryCode> code)
    : Resource(core, "library", source.size()),
      core_(std::move(core)),
      source_(std::move(source)),
      entryPoints_(std::move(entryPoints)),
      code_(std::move(code)) {}

// The function shares ownership of its library, so the library must itself be held by a
// shared_ptr: shared_from_this() throws std::bad_weak_ptr otherwise. An unknown name gives null.
std::shared_ptr<Function> Library::makeFunction(std::string_view name) const {
    const auto found = std::ranges::find(entryPoints_, name, &EntryPoint::name);
    if (found == entryPoints_.end()) return nullptr;
    return std::make_shared<Function>(core_, shared_from_this(), *found);
}

namespace {

// Nesting beyond this is refused rather than tracked, so hostile text cannot grow the stack.
constexpr std::size_t maxBracketDepth = 256;

// Views the caller's text without copying it, so that text must outlive the scanner. Use one
// scanner per scan, since scan() moves its result out.
class EntryScanner {
public:
    explicit EntryScanner(std::string_view source) : source_(source) {}

    std::vector<EntryPoint> scan() {
        while (position_ < source_.size()) {
            const char c = source_[position_];
            if (c == '\n') {
                advance();
            } else if (startsWith("//")) {
                while (position_ < source_.size() && source_[position_] != '\n') advance();
            } else if (startsWith("/*")) {
                skipBlockComment();
            } else if (c == '"' || c == '\'') {
                skipQuoted(c);
            } else if (isIdentifierStart(c)) {
                identifier();
            } else if (c == '(' || c == '[' || c == '{') {
                open(c);
            } else if (c == ')' || c == ']' || c == '}') {
                close(c);
            } else {
                // A file-scope semicolon ends the declaration, so a stage word that never reached
                // a parenthesis does not carry over to the next function.
                if (c == ';' && brackets_.empty()) pendingStage_.reset();
                advance();
            }
        }
        if (!brackets_.empty()) {
            // The innermost open bracket is reported, at the place where it was opened rather than
            // at the end of the text.
            const Opened& opened = brackets_.back();
            fail(opened.line, opened.column, std::string("'") + opened.bracket + "' is never closed");
        }
        return std::move(entries_);
    }

private:
    struct Opened {
        char bracket;
        std::size_t line;
        std::size_t column;
    };

    static bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    static bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

    bool startsWith(std::string_view text) const { return source_.substr(position_).starts_with(text); }

    // The one place where position_ moves, which keeps line and column in step with it. Needs a
    // character left to read. Columns start at 1 and count bytes.
    void advance() {
        if (source_[position_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++position_;
    }

    [[noreturn]] void fail(std::size_t line, std::size_t column, const std::string& message) const {
        throw LibraryError("program_source:" + logNumber(line) + ":" + logNumber(column) + ": error: " + message);
    }

    void skipBlockComment() {
        const std::size_t line = line_;
        const std::size_t column = column_;
        advance();
        advance();
        while (position_ < source_.size() && !startsWith("*/")) advance();
        if (position_ >= source_.size()) fail(line, column, "unterminated comment");
        advance();
        advance();
    }

    void skipQuoted(char quote) {
        const std::size_t line = line_;
        const std::size_t column = column_;
        advance();
        while (position_ < source_.size() && source_[position_] != quote) {
            if (source_[position_] == '\n') break;
            // A backslash takes the next character with it, so an escaped quote does not close the
            // literal. An unescaped newline does end it, and is then reported as unterminated at
            // the opening quote.
            if (source_[position_] == '\\' && position_ + 1 < source_.size()) advance();
            advance();
        }
        if (position_ >= source_.size() || source_[position_] != quote) fail(line, column, "unterminated literal");
        advance();
    }

    void identifier() {
        const std::size_t start = position_;
        while (position_ < source_.size() && isIdentifierPart(source_[position_])) advance();
        const std::string_view word = source_.substr(start, position_ - start);
        // Words inside brackets are ignored, so parameter and body names never replace the
        // function name. In "vertex float4 f(" the return type is remembered first and then
        // overwritten by f.
        if (!brackets_.empty()) return;
        if (word == "vertex") {
            pendingStage_ = ShaderStage::vertex;
        } else if (word == "fragment") {
            pendingStage_ = ShaderStage::fragment;
        } else {
            lastIdentifier_ = word;
        }
    }

    void open(char bracket) {
        // With 256 brackets open, the next one fails before it is pushed.
        if (brackets_.size() >= maxBracketDepth) fail(line_, column_, "brackets nested too deeply");
        if (brackets_.empty() && bracket == '(' && pendingStage_) {
            if (std::ranges::find(entries_, lastIdentifier_, &EntryPoint::name) != entries_.end()) {
                fail(line_, column_, "redefinition of '" + std::string(lastIdentifier_) + "'");
            }
            entries_.push_back({std::string(lastIdentifier_), *pendingStage_});
            // Clearing the stage here keeps a later parenthesis at file scope from recording a
            // second entry.
            pendingStage_.reset();
        }
        if (brackets_.empty() && bracket == '{') pendingStage_.reset();
        brackets_.push_back({bracket, line_, column_});
        advance();
    }

    void close(char bracket) {
        const char expected = bracket == ')' ? '(' : bracket == ']' ? '[' : '{';
        // A closer must match the bracket on top of the stack, so "(1]" fails at the "]" even
        // though a parenthesis is open.
        if (brackets_.empty() || brackets_.back().bracket != expected) {
            fail(line_, column_, std::string("unexpected '") + bracket + "'");
        }
        brackets_.pop_back();
        advance();
    }

    std::string_view source_;
    std::size_t position_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
    std::vector<Opened> brackets_;
    std::optional<ShaderStage> pendingStage_;
    // A view into source_, copied into a string when an entry is recorded.
    std::string_view lastIdentifier_;
    std::vector<EntryPoint> entries_;
};

}  // namespace

std::vector<EntryPoint> scanEntryPoints(std::string_view source) { return EntryScanner(source).scan(); }

}  // namespace vorlith::platform::gpu
