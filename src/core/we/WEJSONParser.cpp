/*
 * Turns strict JSON or JSON5 text into a tree in one forward pass, without recursion and without a
 * separate token stage. The scanning functions share a single cursor, position_, and move it past
 * what they accept. document() drives a small state machine: scalar() and openContainer() produce
 * values, place() attaches them to the innermost open container, and the stack of frames decides
 * what may follow. The first violation throws Rejected, which parse() turns into an empty result,
 * so a partly built tree never reaches the caller.
 */
#include "core/we/WEJSONParser.h"

#include "platform/base/Text.h"
#include "platform/base/Utf8.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vorlith {

namespace {

using nlohmann::json;

// ASCII digits only, whatever the locale. Unlike std::isdigit it can be given a negative char,
// such as a byte of a UTF-8 sequence.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Gives 0 to 15, or -1 for any other character, so callers test the sign before they use the
// result.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Thrown inside the parser only, to unwind to `parse`, which turns it into nothing.
struct Rejected {};

// One object serves one parse, since document() moves root_ out at the end. The text is only
// viewed, so its buffer must outlive the call.
class Grammar {
public:
    Grammar(std::string_view text, bool json5) : text_(text), json5_(json5) {}

    json document();

private:
    // One open object or array; values are placed into the innermost one.
    struct Frame {
        // Points into the tree under root_. It stays valid because nothing is added to a
        // container's ancestors while it is open, so no array holding it can reallocate.
        json* container;
        std::string key;  // of an object, the member whose value comes next
    };

    bool atEnd() const { return position_ >= text_.size(); }
    // The '\0' given at the end can also be a real input byte, so comparisons that must tell the
    // two apart ask atEnd() as well.
    char peek() const { return atEnd() ? '\0' : text_[position_]; }
    [[noreturn]] static void reject() { throw Rejected{}; }
    void expect(char c) {
        if (peek() != c || atEnd()) reject();
        ++position_;
    }

    void skipSpace();
    void skipComment();
    json* place(json value);
    void openContainer(bool isObject);
    void memberName();
    json scalar();
    std::string string(char quote);
    void escape(std::string& out);
    unsigned hexQuad();
    std::string identifier();
    json number();
    json json5Number(std::size_t start, bool negative);
    json decimal(std::size_t start, bool negative);
    bool literal(std::string_view word);

    std::string_view text_;
    bool json5_;
    // Has to stay at or below text_.size(), because the substr in literal() throws beyond that.
    std::size_t position_ = 0;
    json root_;
    std::vector<Frame> stack_;
};

void Grammar::skipSpace() {
    while (!atEnd()) {
        const char c = text_[position_];
        if (platform::kJsonWhiteSpace.containsByte(c)) {
            ++position_;
            continue;
        }
        if (!json5_) return;
        if (c == '/') {
            skipComment();
            continue;
        }
        const std::size_t length = platform::utf8SequenceLength(text_, position_);
        // Malformed UTF-8 has length 0 and is no error yet: the cursor stays on it, and whatever
        // reads next refuses it.
        if (length == 0 || !platform::kJson5WhiteSpace.contains(platform::decodeUtf8(text_, position_, length))) return;
        position_ += length;
    }
}

void Grammar::skipComment() {
    // A '/' as the last byte cannot open a comment. In "[1 / 2]" it is the space after the slash
    // that leads to the rejection below.
    if (position_ + 1 >= text_.size()) reject();
    const char kind = text_[position_ + 1];
    if (kind == '/') {
        // The line break that ends the comment stays unread, and skipSpace() takes it as white
        // space. The end of the text ends the comment too.
        position_ += 2;
        while (!atEnd() && text_[position_] != '\n' && text_[position_] != '\r') ++position_;
    } else if (kind == '*') {
        const std::size_t end = text_.find("*/", position_ + 2);
        if (end == std::string_view::npos) reject();
        position_ = end + 2;
    } else {
        reject();
    }
}

// Attaches a scalar or a new, empty container where the parse has arrived and returns its address
// in the tree, which openContainer() keeps in the new frame.
json* Grammar::place(json value) {
    if (stack_.empty()) {
        root_ = std::move(value);
        return &root_;
    }
    Frame& frame = stack_.back();
    if (frame.container->is_array()) {
        // This may move earlier elements, but those are all closed by now, so no frame points at
        // them.
        frame.container->push_back(std::move(value));
        return &frame.container->back();
    }
    // A repeated member name: the later value wins.
    json& slot = (*frame.container)[frame.key];
    slot = std::move(value);
    return &slot;
}

void Grammar::openContainer(bool isObject) {
    // Tested before the push, so 10000 nested containers pass and the opening bracket of the next
    // one is refused.
    if (stack_.size() >= WEJSONParser::maxDepth) reject();
    ++position_;
    // The container goes into its parent while still empty and is filled in place, so closing it
    // later takes no more than popping its frame.
    json* container = place(isObject ? json::object() : json::array());
    stack_.push_back(Frame{container, {}});
}

// Reads a name with its colon and leaves the name in the open frame, where place() uses it as the
// key once the value arrives.
void Grammar::memberName() {
    const char c = peek();
    std::string name;
    if (c == '"' || (json5_ && c == '\'')) {
        name = string(c);
    } else if (json5_ && !atEnd()) {
        // A character that cannot start a name, like the comma in "{,}", makes identifier()
        // reject.
        name = identifier();
    } else {
        reject();
    }
    skipSpace();
    expect(':');
    stack_.back().key = std::move(name);
}

// The iterative walk of the grammar: `value` states place a value (opening a container
// pushes a frame), `afterValue` states take a comma or a closing bracket.
json Grammar::document() {
    skipSpace();
    // Strict input may start with a UTF-8 byte order mark, but only as its very first bytes: after
    // leading white space position_ is no longer 0 and the mark is refused below.
    if (!json5_ && position_ == 0 && text_.substr(0, 3) == "\xEF\xBB\xBF") {
        position_ = 3;
        skipSpace();
    }
    const char first = peek();
    if (atEnd() || (first != '{' && first != '[')) reject();

    // A closing bracket may replace an item only in the two OrClose states. The input "[1]" runs
    // through value, valueOrClose, value, afterValue and afterValue again, where the empty stack
    // ends the parse.
    enum class State { value, valueOrClose, memberOrClose, afterValue };
    State state = State::value;
    for (;;) {
        switch (state) {
            case State::value: {
                const char c = peek();
                if (c == '{' || c == '[') {
                    openContainer(c == '{');
                    skipSpace();
                    state = c == '{' ? State::memberOrClose : State::valueOrClose;
                } else {
                    place(scalar());
                    state = State::afterValue;
                }
                break;
            }
            case State::valueOrClose:
                if (peek() == ']' && !atEnd()) {
                    ++position_;
                    stack_.pop_back();
                    state = State::afterValue;
                } else {
                    state = State::value;
                }
                break;
            case State::memberOrClose:
                if (peek() == '}' && !atEnd()) {
                    ++position_;
                    stack_.pop_back();
                    state = State::afterValue;
                } else {
                    memberName();
                    skipSpace();
                    state = State::value;
                }
                break;
            case State::afterValue: {
                skipSpace();
                if (stack_.empty()) {
                    // Only white space, or comments in JSON5, may follow the top-level value; "[1]
                    // x" is refused as a whole.
                    if (!atEnd()) reject();
                    return std::move(root_);
                }
                const bool inObject = stack_.back().container->is_object();
                const char closing = inObject ? '}' : ']';
                if (atEnd()) reject();
                const char c = text_[position_];
                if (c == closing) {
                    ++position_;
                    // The state stays afterValue, because the container just closed is itself a
                    // complete value of its parent.
                    stack_.pop_back();
                    break;
                }
                if (c != ',') reject();
                ++position_;
                skipSpace();
                if (json5_) {
                    // JSON5 allows one trailing comma before the closing bracket.
                    state = inObject ? State::memberOrClose : State::valueOrClose;
                } else if (inObject) {
                    // Strict JSON reads the next name at once, so memberName() rejects a '}' after
                    // the comma. In an array a ']' there ends up in number(), which rejects it.
                    memberName();
                    skipSpace();
                    state = State::value;
                } else {
                    state = State::value;
                }
                break;
            }
        }
        if (state == State::value) skipSpace();
    }
}

// Moves the cursor only on a full match, so callers can try one word after another. What follows
// is not looked at: "truex" matches here and fails later, when a comma or bracket is due.
bool Grammar::literal(std::string_view word) {
    if (text_.substr(position_, word.size()) != word) return false;
    position_ += word.size();
    return true;
}

json Grammar::scalar() {
    const char c = peek();
    if (atEnd()) reject();
    if (c == '"' || (json5_ && c == '\'')) return string(c);
    if (literal("true")) return true;
    if (literal("false")) return false;
    if (literal("null")) return nullptr;
    // No other kind of value is left, so a stray character ends here too and is refused for not
    // being a digit.
    return number();
}

unsigned Grammar::hexQuad() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(peek());
        if (atEnd() || digit < 0) reject();
        value = value * 16 + static_cast<unsigned>(digit);
        ++position_;
    }
    return value;
}

// Appends what one escape stands for. The first switch holds the escapes of both modes, the second
// those of JSON5 alone.
void Grammar::escape(std::string& out) {
    // position_ is at the character after the backslash.
    if (atEnd()) reject();
    const char c = text_[position_++];
    switch (c) {
        case '"': out += '"'; return;
        case '\\': out += '\\'; return;
        case '/': out += '/'; return;
        case 'b': out += '\b'; return;
        case 'f': out += '\f'; return;
        case 'n': out += '\n'; return;
        case 'r': out += '\r'; return;
        case 't': out += '\t'; return;
        case 'u': {
            char32_t codePoint = hexQuad();
            if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                // A high surrogate must be followed by an escaped low surrogate.
                if (!literal("\\u")) reject();
                const unsigned low = hexQuad();
                if (low < 0xDC00 || low > 0xDFFF) reject();
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
            } else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
                reject();
            }
            platform::appendUtf8(out, codePoint);
            return;
        }
        default: break;
    }
    if (!json5_) reject();
    switch (c) {
        case '\'': out += '\''; return;
        case 'v': out += '\v'; return;
        case '0':
            // With a digit after it, as in "\01", this would look like an octal escape, which
            // JSON5 does not have.
            if (isDigit(peek()) && !atEnd()) reject();
            out += '\0';
            return;
        case 'x': {
            const int high = hexValue(peek());
            if (atEnd() || high < 0) reject();
            ++position_;
            const int low = hexValue(peek());
            if (atEnd() || low < 0) reject();
            ++position_;
            // The two digits name a code point, not a raw byte: \xE9 becomes U+00E9, which takes
            // two bytes in UTF-8.
            platform::appendUtf8(out, static_cast<char32_t>(high * 16 + low));
            return;
        }
        case '\n': return;  // a line continuation
        case '\r':
            // CR LF is one line break. An LF left behind would be refused by string() as a raw
            // control character.
            if (peek() == '\n' && !atEnd()) ++position_;
            return;
        default: break;
    }
    if (isDigit(c)) reject();
    // Any other character stands for itself; it may be a multi-byte one (U+2028 and
    // U+2029 continue the line as well and produce nothing).
    --position_;
    // The length is taken from the character's first byte, so a multi-byte character is copied
    // whole.
    const std::size_t length = platform::utf8SequenceLength(text_, position_);
    if (length == 0) reject();
    const char32_t codePoint = platform::decodeUtf8(text_, position_, length);
    if (codePoint != 0x2028 && codePoint != 0x2029) out.append(text_.substr(position_, length));
    position_ += length;
}

// Starts on the opening quote and ends just past the matching one. The other kind of quote is an
// ordinary character inside.
std::string Grammar::string(char quote) {
    ++position_;
    std::string out;
    for (;;) {
        if (atEnd()) reject();
        const char c = text_[position_];
        if (c == quote) {
            ++position_;
            return out;
        }
        if (c == '\\') {
            ++position_;
            escape(out);
            continue;
        }
        // Raw control characters, tabs and line breaks included, are refused in both modes.
        if (static_cast<unsigned char>(c) < 0x20) reject();
        const std::size_t length = platform::utf8SequenceLength(text_, position_);
        if (length == 0) reject();
        out.append(text_.substr(position_, length));
        position_ += length;
    }
}

// An unquoted JSON5 member name: ECMAScript identifier characters. Non-ASCII letters are
// taken as they come (any well-formed non-space sequence), which is all Wallpaper
// Engine's hand-written files need.
std::string Grammar::identifier() {
    const std::size_t start = position_;
    while (!atEnd()) {
        const char c = text_[position_];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const std::size_t length = platform::utf8SequenceLength(text_, position_);
            if (length == 0) reject();
            // A non-ASCII space ends the name; memberName() then skips it before looking for the
            // colon.
            if (platform::kJson5WhiteSpace.contains(platform::decodeUtf8(text_, position_, length))) break;
            position_ += length;
            continue;
        }
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        // A digit may continue a name but not start one: "b2" is read whole, while "2b" stops at
        // once and is rejected as empty.
        if (!letter && !(isDigit(c) && position_ > start)) break;
        ++position_;
    }
    if (position_ == start) reject();
    return std::string(text_.substr(start, position_ - start));
}

json Grammar::number() {
    const std::size_t start = position_;
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        ++position_;
    } else if (json5_ && peek() == '+') {
        ++position_;
    }
    if (json5_) return json5Number(start, negative);
    if (!isDigit(peek()) || atEnd()) reject();
    return decimal(start, negative);
}

json Grammar::json5Number(std::size_t start, bool negative) {
    const double sign = negative ? -1.0 : 1.0;
    if (literal("Infinity")) return sign * std::numeric_limits<double>::infinity();
    // The sign is dropped here, so "-NaN" and "NaN" give the same value.
    if (literal("NaN")) return std::numeric_limits<double>::quiet_NaN();
    // This has to come before decimal(), which would read "0x1F" as 0 and stop at the 'x'.
    if (peek() == '0' && position_ + 1 < text_.size() && (text_[position_ + 1] == 'x' || text_[position_ + 1] == 'X')) {
        position_ += 2;
        const std::size_t digitsStart = position_;
        while (!atEnd() && hexValue(text_[position_]) >= 0) ++position_;
        if (position_ == digitsStart) reject();
        std::uint64_t magnitude = 0;
        const char* first = text_.data() + digitsStart;
        const char* last = text_.data() + position_;
        const auto [end, error] = std::from_chars(first, last, magnitude, 16);
        if (error == std::errc() && end == last) {
            if (!negative) return magnitude;
            // The limit is 2^63, since the negative range reaches one further than the positive.
            // The subtraction wraps as unsigned: for -0xA it gives 2^64 - 10, which the cast turns
            // into -10.
            if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                return static_cast<std::int64_t>(0 - magnitude);
            }
        }
        // Too large for an integer: the nearest double.
        double value = 0;
        for (const char* digit = first; digit != last; ++digit) value = value * 16 + hexValue(*digit);
        return sign * value;
    }
    if (peek() == '.' && !atEnd()) {
        // ".5": a fraction without an integer part.
        if (position_ + 1 >= text_.size() || !isDigit(text_[position_ + 1])) reject();
    } else if (!isDigit(peek()) || atEnd()) {
        reject();
    }
    return decimal(start, negative);
}

// A decimal literal from `start` (at its sign, if any) whose integer digits begin at the
// current position. Integer literals stay integers when they fit 64 bits, so workshop
// numbers keep every digit.
json Grammar::decimal(std::size_t start, bool negative) {
    const std::size_t integerStart = position_;
    while (!atEnd() && isDigit(text_[position_])) ++position_;
    const std::size_t integerDigits = position_ - integerStart;
    if (integerDigits > 1 && text_[integerStart] == '0') reject();  // leading zeros
    bool integral = true;
    if (peek() == '.' && !atEnd()) {
        integral = false;
        ++position_;
        const std::size_t fractionStart = position_;
        while (!atEnd() && isDigit(text_[position_])) ++position_;
        // Strict JSON needs digits after the point; JSON5 accepts "5." but not a lone ".".
        if (position_ == fractionStart && (!json5_ || integerDigits == 0)) reject();
    }
    long long exponent = 0;
    if ((peek() == 'e' || peek() == 'E') && !atEnd()) {
        integral = false;
        ++position_;
        bool exponentNegative = false;
        if (peek() == '+' || peek() == '-') {
            exponentNegative = peek() == '-';
            ++position_;
        }
        const std::size_t exponentStart = position_;
        while (!atEnd() && isDigit(text_[position_])) {
            // Growth stops at six digits so a very long exponent cannot overflow: 1234567 is kept
            // as 123456. The value only serves the range decision below, as from_chars reads the
            // text itself.
            if (exponent < 100000) exponent = exponent * 10 + (text_[position_] - '0');
            ++position_;
        }
        if (position_ == exponentStart) reject();
        if (exponentNegative) exponent = -exponent;
    }

    // from_chars takes no '+' sign.
    std::size_t numberStart = start;
    if (text_[numberStart] == '+') ++numberStart;
    const char* first = text_.data() + numberStart;
    const char* last = text_.data() + position_;
    // An integer beyond 64 bits is no error. Its from_chars call fails and the literal is read
    // again as a double, so 18446744073709551616 becomes 2^64 in floating point.
    if (integral) {
        if (negative) {
            std::int64_t value = 0;
            const auto [end, error] = std::from_chars(first, last, value);
            if (error == std::errc() && end == last) return value;
        } else {
            std::uint64_t value = 0;
            const auto [end, error] = std::from_chars(first, last, value);
            if (error == std::errc() && end == last) return value;
        }
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc() && end == last) return value;
    if (error != std::errc::result_out_of_range) reject();
    // Out of range: an underflow reads as zero, an overflow is no usable number. The
    // decimal exponent of the first significant digit tells the two apart.
    long long magnitude = exponent;
    // For 1e-400 the index stops at the '1' with one integer digit left, so magnitude is -400 + 1
    // = -399 and the result is zero. 1e400 gives 401 and is rejected. In 0.001e-400 the two zeros
    // after the point lower it to -402.
    std::size_t index = integerStart;
    while (index < position_ && (text_[index] == '0' || text_[index] == '.')) ++index;
    // The search runs to the end of the text and may find the point of a later number, hence the
    // comparison with position_ below.
    const std::size_t pointAt = text_.find('.', integerStart);
    const std::size_t integerEnd = integerStart + integerDigits;
    if (index < integerEnd) {
        magnitude += static_cast<long long>(integerEnd - index);
    } else if (pointAt != std::string_view::npos && pointAt < position_) {
        magnitude -= static_cast<long long>(index - pointAt - 1);
    }
    if (magnitude < 0) return negative ? -0.0 : 0.0;
    reject();
}

}  // namespace

// Runs entirely on the calling thread with a Grammar of its own, so parallel calls share no state.
std::optional<nlohmann::json> WEJSONParser::parse(std::string_view text, WEJSON::Options options) {
    try {
        return Grammar(text, options == WEJSON::Options::json5).document();
    } catch (const Rejected&) {
        return std::nullopt;
    } catch (const std::exception&) {
        // Only allocation can fail beneath the grammar; the caller gets nothing.
        return std::nullopt;
    }
}

}  // namespace vorlith
