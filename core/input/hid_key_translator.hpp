#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

namespace quorvel {

// The fixed translation of the 102 keyboard usages (USB HID usage page 7)
// that receivers may send into this host's key codes: the kernel's evdev
// codes (KEY_A is 30), which its HID driver gives the same usages, so a
// receiver's key is the key a USB keyboard with that usage would be. Every
// other usage (Print Screen, Scroll Lock and Pause among them) is refused. An
// X server numbers the same keys evdev + 8. Pure; any thread.
namespace HIDKeyTranslator {

inline constexpr std::size_t usageCount = 102;

// (usage, evdev code) in usage order.
extern const std::array<std::pair<std::uint16_t, std::uint16_t>, usageCount> table;

// The evdev code of a usage, or nothing when it has no translation.
std::optional<std::uint16_t> virtualKeyCode(std::uint16_t usage);
// The X keycode of an evdev code.
constexpr std::uint32_t xKeycode(std::uint16_t evdevCode) {
    return std::uint32_t{evdevCode} + 8;
}
std::set<std::uint16_t> supportedUsages();

}  // namespace HIDKeyTranslator

// The evdev codes of the keys the injector presses for a modifier the
// receiver holds: always the left one of each pair.
namespace ModifierKeyCodes {
inline constexpr std::uint16_t leftControl = 29;
inline constexpr std::uint16_t leftShift = 42;
inline constexpr std::uint16_t leftAlt = 56;
inline constexpr std::uint16_t leftMeta = 125;
inline constexpr std::uint16_t capsLock = 58;
}  // namespace ModifierKeyCodes

}  // namespace quorvel
