#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/input/remote_input_capabilities.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

enum class PointerButton : std::uint8_t { left = 0, right = 1, middle = 2 };
QUORVEL_ENUM_RAW_VALUES(PointerButton, PointerButton::left, PointerButton::right,
                        PointerButton::middle);

// Phase of a button press or of one finger's touch.
enum class InputPhase : std::uint8_t { began = 0, changed = 1, ended = 2, cancelled = 3 };
QUORVEL_ENUM_RAW_VALUES(InputPhase, InputPhase::began, InputPhase::changed, InputPhase::ended,
                        InputPhase::cancelled);

enum class RemoteScrollPhase : std::uint8_t {
    began = 0,
    changed = 1,
    ended = 2,
    cancelled = 3,
    momentumBegan = 4,
    momentumChanged = 5,
    momentumEnded = 6,
};
QUORVEL_ENUM_RAW_VALUES(RemoteScrollPhase, RemoteScrollPhase::began, RemoteScrollPhase::changed,
                        RemoteScrollPhase::ended, RemoteScrollPhase::cancelled,
                        RemoteScrollPhase::momentumBegan, RemoteScrollPhase::momentumChanged,
                        RemoteScrollPhase::momentumEnded);

// A scroll update that may be merged with its neighbours or shed under load.
constexpr bool isContinuousUpdate(RemoteScrollPhase phase) {
    return phase == RemoteScrollPhase::changed || phase == RemoteScrollPhase::momentumChanged;
}

constexpr bool isTerminal(RemoteScrollPhase phase) {
    return phase == RemoteScrollPhase::ended || phase == RemoteScrollPhase::cancelled ||
           phase == RemoteScrollPhase::momentumEnded;
}

// The payload of each case of RemoteInputEvent. They live outside the event so
// that they are complete (default-constructible) where its variant is formed.
namespace remote_input {

struct PointerMove {
    DeviceID display;
    double normalizedX = 0;
    double normalizedY = 0;
    bool operator==(const PointerMove&) const = default;
};
struct RelativePointerMove {
    double deltaX = 0;
    double deltaY = 0;
    bool operator==(const RelativePointerMove&) const = default;
};
struct Button {
    PointerButton button = PointerButton::left;
    InputPhase phase = InputPhase::began;
    std::uint8_t clickCount = 0;
    bool operator==(const Button&) const = default;
};
struct Scroll {
    double deltaX = 0;
    double deltaY = 0;
    bool precise = false;
    RemoteScrollPhase phase = RemoteScrollPhase::began;
    bool operator==(const Scroll&) const = default;
};
struct Key {
    std::uint16_t keyCode = 0;  // USB HID keyboard usage (page 7)
    bool isDown = false;
    ModifierKeys modifiers;
    bool operator==(const Key&) const = default;
};
struct KeyStroke {
    std::uint16_t keyCode = 0;
    ModifierKeys modifiers;
    bool operator==(const KeyStroke&) const = default;
};
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
struct Touch {
    DeviceID display;
    std::uint32_t id = 0;
    InputPhase phase = InputPhase::began;
    double normalizedX = 0;
    double normalizedY = 0;
    bool operator==(const Touch&) const = default;
};

QUORVEL_JSON_DECLARE(PointerMove);
QUORVEL_JSON_DECLARE(RelativePointerMove);
QUORVEL_JSON_DECLARE(Button);
QUORVEL_JSON_DECLARE(Scroll);
QUORVEL_JSON_DECLARE(Key);
QUORVEL_JSON_DECLARE(KeyStroke);
QUORVEL_JSON_DECLARE(Text);
QUORVEL_JSON_DECLARE(Touch);

}  // namespace remote_input

// One piece of pointer, button, scroll, keyboard or touch activity that a
// receiver sends to drive the Mac. Decoding accepts any value of each field's
// type; ranges are the envelope check's business. Plain value; any thread.
struct RemoteInputEvent {
    using PointerMove = remote_input::PointerMove;
    using RelativePointerMove = remote_input::RelativePointerMove;
    using Button = remote_input::Button;
    using Scroll = remote_input::Scroll;
    using Key = remote_input::Key;
    using KeyStroke = remote_input::KeyStroke;
    using Text = remote_input::Text;
    using Touch = remote_input::Touch;

    using Value =
        std::variant<PointerMove, RelativePointerMove, Button, Scroll, Key, KeyStroke, Text, Touch>;
    Value value;

    // Motion that may be coalesced or shed when plentiful or late.
    bool isContinuousMotion() const;
    bool isPointerMotion() const;
    // The grant bit this event needs; none for text, which no grant admits.
    std::optional<RemoteInputCapabilities> requiredCapability() const;
    // The display an absolute position refers to.
    std::optional<DeviceID> targetDisplayID() const;
    // Ends an interaction; always admitted so nothing stays held.
    bool isReleaseEdge() const;

    bool operator==(const RemoteInputEvent&) const = default;
};

// {"caseName": {...}}; members that name no case are ignored, so a newer peer
// may add some.
QUORVEL_JSON_DECLARE(RemoteInputEvent);

}  // namespace quorvel
