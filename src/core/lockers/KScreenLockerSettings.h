#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlith::KScreenLockerSettings {

// KDE Plasma's screen locker keeps the picture its greeter shows in kscreenlockerrc, under
// this group, as the key "Image".
inline constexpr std::string_view pictureGroup = "[Greeter][Wallpaper][org.kde.image][General]";

// The picture's value as the file has it; none when the file sets none.
std::optional<std::string> image(std::string_view text);

// The file with the picture set to `value`, or with no picture of its own for none. Every
// other byte stays as it was: a value replaces the value of the key's line, a missing key goes
// right under the group's line, a missing group at the end after a blank line; removing the
// key also removes a group it leaves empty, with the blank line before it at the file's end.
std::string withImage(std::string_view text, const std::optional<std::string>& value);

}  // namespace vorlith::KScreenLockerSettings
