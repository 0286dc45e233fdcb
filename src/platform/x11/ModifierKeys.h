#pragma once

#include <cstdint>

namespace vorlith::platform {

// The keyboard modifiers in the bit layout the application keeps of the Mac's modifier
// flags. Alt is the Option key's counterpart.
inline constexpr std::uint64_t kShiftKeyFlag = 0x20000;
inline constexpr std::uint64_t kControlKeyFlag = 0x40000;
inline constexpr std::uint64_t kOptionKeyFlag = 0x80000;

// The flags of an X modifier state (ShiftMask, ControlMask, Mod1Mask); other bits, such
// as Caps Lock, Num Lock and the pointer buttons, are dropped.
std::uint64_t modifierFlagsFromXState(unsigned int state);

// The modifiers held now, read from the server on a connection of its own (DISPLAY);
// 0 when no server can be reached.
std::uint64_t currentModifierFlags();

}  // namespace vorlith::platform
