#include "core/shader/WEToken.h"

#include <utility>

namespace vorlith {

WEHideSet::WEHideSet(std::string name, std::shared_ptr<const WEHideSet> next)
    : name_(std::move(name)), next_(std::move(next)) {}

WEHideSet::~WEHideSet() {
    std::shared_ptr<const WEHideSet> successor = std::move(next_);
    // While this destructor holds the only reference to the successor, detach the
    // successor's own tail before letting it go, so each node dies with an empty `next_`.
    while (successor && successor.use_count() == 1) {
        // The node was made non-const by make(); only its last owner gets here.
        std::shared_ptr<const WEHideSet> after = std::move(const_cast<WEHideSet&>(*successor).next_);
        successor = std::move(after);
    }
}

std::shared_ptr<const WEHideSet> WEHideSet::make(std::string name, std::shared_ptr<const WEHideSet> next) {
    return std::make_shared<WEHideSet>(std::move(name), std::move(next));
}

std::optional<WEToken::Kind> WEToken::kindFromRaw(std::uint8_t raw) {
    if (raw > static_cast<std::uint8_t>(Kind::other)) return std::nullopt;
    return static_cast<Kind>(raw);
}

}  // namespace vorlith
