#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

// One node of a macro hide set. A set is a node and its successors; extending a set puts
// a new node in front of an existing list, so tokens of one expansion share their tails.
// Nodes never change once made, so tokens on different threads may share them.
class WEHideSet {
public:
    WEHideSet(std::string name, std::shared_ptr<const WEHideSet> next);
    // A chain holds one node per nested expansion and can be very long: it is released
    // node by node instead of through recursive destructors.
    ~WEHideSet();
    WEHideSet(const WEHideSet&) = delete;
    WEHideSet& operator=(const WEHideSet&) = delete;

    static std::shared_ptr<const WEHideSet> make(std::string name, std::shared_ptr<const WEHideSet> next);

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const std::shared_ptr<const WEHideSet>& next() const { return next_; }

private:
    std::string name_;
    std::shared_ptr<const WEHideSet> next_;
};

struct WEToken {
    enum class Kind : std::uint8_t { identifier = 0, number = 1, punctuator = 2, string = 3, other = 4 };

    // Spacing before a token.
    static constexpr std::uint8_t noSpace = 0;
    static constexpr std::uint8_t blank = 1;
    static constexpr std::uint8_t lineBreak = 2;

    Kind kind = Kind::other;
    std::string text;
    std::uint8_t space = noSpace;
    std::shared_ptr<const WEHideSet> hide;
    // The line of its file the token was read from (1 for the first); 0 where not known.
    std::uint32_t line = 0;

    static std::optional<Kind> kindFromRaw(std::uint8_t raw);

    [[nodiscard]] bool isPunctuator(std::string_view punctuator) const {
        return kind == Kind::punctuator && text == punctuator;
    }
    [[nodiscard]] bool isIdentifier() const { return kind == Kind::identifier; }
};

}  // namespace vorlith
