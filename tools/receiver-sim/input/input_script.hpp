#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/input/remote_input_event.hpp"
#include "core/input/window_transfer.hpp"

namespace quorvel {

// What the receiver's user does, one timed line each, from `--input-script`:
//
//   # seconds  what
//   0.0   move 0.5 0.5              absolute, on the receiver's own display (0...1)
//   0.2   rel 12 -3                 relative pointer motion, in points
//   0.3   rel-json 2000.5 0         the same in its JSON form, not the compact
//                                   packet (which cannot carry a bad delta)
//   0.4   click [left|right|middle] [COUNT]
//   0.5   press [BUTTON]  /  release [BUTTON]
//   0.6   key USAGE [down|up|stroke] [MODIFIERS]   a keyboard usage (page 7)
//   0.8   type hello                one stroke per character (letters, digits,
//                                   space, - . , and / ; capitals with shift)
//   1.0   text hello                a text event (which no grant admits)
//   1.2   scroll DX DY [precise]
//   1.4   touch ID began|changed|ended|cancelled X Y
//   1.6   silence SECONDS           nothing for that long: later lines move back
//   2.0   flood COUNT SECONDS [USAGE]   COUNT key downs spread over SECONDS, one up
//   2.5   replay [COUNT]            the last event again, its sequence unchanged
//   3.0   window here|back          asks to move the focused window here or home
//   3.2   release-all               asks the host to let go of what it holds
//   3.3   close-cursor              closes the cursor channel's ports, as a
//                                   receiver whose socket died would
//   3.35  cursor-ready bad|foreign|changed   announces its cursor channel
//                                   again: port 0, another receiver, or
//                                   another port
//   3.4   foreign-grant | unissued-ack | ungranted-ack | other-display |
//         beyond-descriptor         faults a hostile receiver would send
//                                   (ungranted-ack: first asks for nothing)
//
// Times count from the first grant, never go back, and are pushed later by
// every earlier silence. Numbers are checked as numbers, not as ranges: an
// out-of-range coordinate is a fault the script may mean to send. Plain value.
struct InputScriptStep {
    struct Send {
        std::vector<RemoteInputEvent> events;  // absolute events name no display yet
        bool inJsonForm = false;
        bool operator==(const Send&) const = default;
    };
    struct Flood {
        std::uint32_t count = 0;
        double seconds = 0;
        std::uint16_t keyCode = 4;
        bool operator==(const Flood&) const = default;
    };
    struct Replay {
        std::uint32_t count = 1;
        bool operator==(const Replay&) const = default;
    };
    struct Window {
        WindowTransferDestination destination = WindowTransferDestination::receiverDisplay;
        bool operator==(const Window&) const = default;
    };
    struct ReleaseAll {
        bool operator==(const ReleaseAll&) const = default;
    };
    struct CloseCursor {
        bool operator==(const CloseCursor&) const = default;
    };
    struct CursorReady {
        enum class Fault { bad, foreign, changed };
        Fault fault = Fault::bad;
        bool operator==(const CursorReady&) const = default;
    };
    enum class Fault {
        foreignGrant,
        unissuedAcknowledgement,
        ungrantedAcknowledgement,
        otherDisplay,
        beyondDescriptor
    };

    using Action =
        std::variant<Send, Flood, Replay, Window, ReleaseAll, CloseCursor, CursorReady, Fault>;

    double at = 0;  // seconds after the script starts
    int line = 0;   // where it was written, from 1
    Action action;
    std::string written;  // the line after its time, for the receiver's log

    bool operator==(const InputScriptStep&) const = default;
};

struct InputScriptError {
    int line = 0;
    std::string message;
    // Line 0 is the file itself.
    std::string description() const {
        return line == 0 ? message : "line " + std::to_string(line) + ": " + message;
    }
    bool operator==(const InputScriptError&) const = default;
};

struct InputScript {
    std::vector<InputScriptStep> steps;
    // When the last step is due.
    double duration() const;

    // Every bad line gets its own error; a script with any is not run.
    static std::variant<InputScript, std::vector<InputScriptError>> parse(std::string_view text);
    static std::variant<InputScript, std::vector<InputScriptError>> load(
        const std::filesystem::path& path);
};

// The keyboard usage and shift of one typed character, if it has one.
struct TypedKey {
    std::uint16_t keyCode = 0;
    bool shift = false;
};
std::optional<TypedKey> typedKey(char character);

// The event with the receiver's display filled in where it names one.
RemoteInputEvent onDisplay(RemoteInputEvent event, const DeviceID& display);

}  // namespace quorvel
