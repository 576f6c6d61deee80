#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/support/option_set.hpp"

namespace quorvel {

// The kinds of input a grant lets a receiver send. Values meant for the wire
// lie below 64.
struct RemoteInputCapabilities : OptionSet<RemoteInputCapabilities> {
    using OptionSet::OptionSet;

    static const RemoteInputCapabilities touch;
    static const RemoteInputCapabilities pointerMovement;
    static const RemoteInputCapabilities primaryClick;
    static const RemoteInputCapabilities secondaryClick;
    static const RemoteInputCapabilities scroll;
    static const RemoteInputCapabilities keyboard;
    // Everything but touch.
    static const RemoteInputCapabilities keyboardAndTrackpad;
};

inline constexpr RemoteInputCapabilities RemoteInputCapabilities::touch{1};
inline constexpr RemoteInputCapabilities RemoteInputCapabilities::pointerMovement{2};
inline constexpr RemoteInputCapabilities RemoteInputCapabilities::primaryClick{4};
inline constexpr RemoteInputCapabilities RemoteInputCapabilities::secondaryClick{8};
inline constexpr RemoteInputCapabilities RemoteInputCapabilities::scroll{16};
inline constexpr RemoteInputCapabilities RemoteInputCapabilities::keyboard{32};
inline constexpr RemoteInputCapabilities RemoteInputCapabilities::keyboardAndTrackpad{62};

// Modifier keys held during a key event. Five bits are defined (31 together).
struct ModifierKeys : OptionSet<ModifierKeys> {
    using OptionSet::OptionSet;

    static const ModifierKeys shift;
    static const ModifierKeys control;
    static const ModifierKeys option;
    static const ModifierKeys command;
    static const ModifierKeys capsLock;
};

inline constexpr ModifierKeys ModifierKeys::shift{1};
inline constexpr ModifierKeys ModifierKeys::control{2};
inline constexpr ModifierKeys ModifierKeys::option{4};
inline constexpr ModifierKeys ModifierKeys::command{8};
inline constexpr ModifierKeys ModifierKeys::capsLock{16};

// Both sets travel as a bare JSON number, their raw value; any UInt64 decodes.

}  // namespace quorvel
