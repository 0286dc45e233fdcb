/*
 * Turns a JSON tree into text by walking it recursively and appending to a single string. value
 * picks the form for a node's type; array and object check the depth, write their brackets and
 * call value again for their children, with separator and close placing commas, line breaks and
 * indentation. A value that JSON cannot hold, a string with invalid UTF-8 or too deep a tree
 * throws JsonEncodeError from wherever it is met. The text is handed over only after the walk has
 * finished, so a caller gets the whole of it or an exception.
 */
#include "platform/json/JsonWriter.h"

#include "platform/base/Utf8.h"
#include "platform/json/Json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <string_view>

namespace vorlith::platform {

namespace {

class Writer {
public:
    explicit Writer(JsonWriteOptions options)
        : pretty_(options.pretty), realsKeepFraction_(options.realsKeepFraction) {}

    // The depth is the number of containers around the node. The top value gets 0 and containers
    // pass themselves on as depth + 1, so the outermost array has depth 1 and the 256th nested one
    // is the last allowed.
    void value(const nlohmann::json& node, int depth) {
        switch (node.type()) {
            case nlohmann::json::value_t::null: out_ += "null"; return;
            case nlohmann::json::value_t::boolean: out_ += node.get<bool>() ? "true" : "false"; return;
            case nlohmann::json::value_t::number_integer: number(node.get<std::int64_t>()); return;
            // Unsigned values need their own case: 18446744073709551615 does not fit into
            // std::int64_t.
            case nlohmann::json::value_t::number_unsigned: number(node.get<std::uint64_t>()); return;
            case nlohmann::json::value_t::number_float: real(node.get<double>()); return;
            case nlohmann::json::value_t::string: string(node.get_ref<const std::string&>()); return;
            case nlohmann::json::value_t::array: array(node, depth + 1); return;
            case nlohmann::json::value_t::object: object(node, depth + 1); return;
            // These two kinds leave the switch and reach the throw below; the others have returned
            // by then.
            case nlohmann::json::value_t::binary:
            case nlohmann::json::value_t::discarded: break;
        }
        throw JsonEncodeError("couldn't write JSON: the tree holds a value that JSON cannot express");
    }

    // Moves the text out, so this is the last call on a writer.
    std::string take() { return std::move(out_); }

private:
    // What the reader would refuse, the writer does not produce; the limit also bounds
    // this writer's recursion for trees built in code.
    static void checkDepth(int depth) {
        if (depth > kMaxJsonDepth) {
            throw JsonEncodeError("couldn't write JSON: nesting deeper than " + std::to_string(kMaxJsonDepth) +
                                  " levels");
        }
    }

    void array(const nlohmann::json& node, int depth) {
        checkDepth(depth);
        // Checked after the depth, so an empty array one level too deep is still refused. The
        // brackets stay together even in pretty form.
        if (node.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : node) {
            separator(first, depth);
            value(element, depth);
        }
        close(']', depth);
    }

    void object(const nlohmann::json& node, int depth) {
        checkDepth(depth);
        if (node.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        bool first = true;
        // nlohmann's object map is a std::map ordered by std::less<std::string>, which
        // compares bytes as unsigned: the sorted order the stores promise.
        for (const auto& [key, element] : node.get_ref<const nlohmann::json::object_t&>()) {
            separator(first, depth);
            string(key);
            out_ += pretty_ ? " : " : ":";
            value(element, depth);
        }
        close('}', depth);
    }

    // Runs before an element or key, never after one, so no trailing comma can arise. The flag
    // belongs to the caller's loop and is cleared here.
    void separator(bool& first, int depth) {
        if (!first) out_ += ',';
        first = false;
        if (pretty_) newline(depth);
    }

    void close(char bracket, int depth) {
        // One level less than the contents, which lines the bracket up with the line that opened
        // the container; at depth 1 that is column zero.
        if (pretty_) newline(depth - 1);
        out_ += bracket;
    }

    void newline(int depth) {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    template <typename Integer>
    void number(Integer value) {
        // Ample for 64 bits: the longest value, -9223372036854775808, takes 20 characters.
        // std::to_chars adds no terminating zero, so the end comes from result.ptr.
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, result.ptr);
    }

    void real(double value) {
        // std::to_chars would write such values as inf or nan, which no JSON reader has to accept.
        if (!std::isfinite(value)) {
            throw JsonEncodeError("couldn't write JSON: the number is not finite");
        }
        // Shortest form that reads back to the same double; integral values come out
        // without a fraction ("1"), large and tiny ones with an exponent ("1e+300").
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
        out_ += text;
        // Text with a point or an exponent already reads as a real, so 0.5 and 1e+300 stay as they
        // are, while 1 becomes 1.0.
        if (realsKeepFraction_ && text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
    }

    void string(std::string_view text) {
        static constexpr char kHex[] = "0123456789abcdef";
        out_ += '"';
        std::size_t index = 0;
        while (index < text.size()) {
            const char c = text[index];
            // Plain char may be signed, in which case bytes from 0x80 up would be negative and
            // miss the comparison below.
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x80) {
                // The sequence is copied whole and index moves past it, skipping the increment at
                // the end of the loop. For the string "bad " followed by a lone 0xC3, the length
                // is 0 and the error names byte 4, counted from zero.
                const std::size_t length = utf8SequenceLength(text, index);
                if (length == 0) {
                    throw JsonEncodeError("couldn't write JSON: a string is not valid UTF-8 at byte " +
                                          std::to_string(index));
                }
                out_.append(text.substr(index, length));
                index += length;
                continue;
            }
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '/': out_ += "\\/"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default:
                    if (byte < 0x20) {
                        out_ += "\\u00";
                        out_ += kHex[byte >> 4];
                        out_ += kHex[byte & 0xF];
                    } else {
                        out_ += c;
                    }
                    break;
            }
            ++index;
        }
        out_ += '"';
    }

    bool pretty_;
    bool realsKeepFraction_;
    std::string out_;
};

}  // namespace

std::string writeJson(const nlohmann::json& tree, JsonWriteOptions options) {
    Writer writer(options);
    writer.value(tree, 0);
    return writer.take();
}

}  // namespace vorlith::platform
