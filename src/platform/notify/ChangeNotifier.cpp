#include "platform/notify/ChangeNotifier.h"

#include <utility>

namespace vorlith::platform {

namespace {

// Well below NAME_MAX, leaving room for the temporary names an atomic write adds.
constexpr std::size_t kMaxNameLength = 200;

bool isNameCharacter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '.' || character == '-' || character == '_';
}

}  // namespace

bool isValidNotificationName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength || name == "." || name == "..") return false;
    for (char character : name) {
        if (!isNameCharacter(character)) return false;
    }
    return true;
}

void checkNotificationName(std::string_view name) {
    if (!isValidNotificationName(name)) {
        // The name is quoted byte for byte only when it is short and printable enough to read.
        std::string shown;
        for (char character : name.substr(0, 64)) {
            shown += (character >= 0x20 && character < 0x7F) ? character : '?';
        }
        throw ChangeNotifierError("\"" + shown + "\" is not a usable notification name");
    }
}

ChangeObservation::ChangeObservation(ChangeObservation&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}

ChangeObservation& ChangeObservation::operator=(ChangeObservation&& other) noexcept {
    if (this != &other) {
        cancel();
        cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
}

ChangeObservation::~ChangeObservation() { cancel(); }

void ChangeObservation::cancel() {
    if (auto cancel = std::exchange(cancel_, {})) cancel();
}

}  // namespace vorlith::platform
