/*
 * Holds the current step of a pairing session as one variant, where some cases carry a code, a
 * peer name or a failure text and the rest are empty markers. The session wraps a case in this
 * struct to publish it, and the owner tells cases apart with is() or by visiting the value.
 */
#pragma once

#include <string>
#include <variant>

#include "core/pairing/pairing_code.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// What a pairing session publishes while it runs. Two states are equal when
// they are the same case with equal payloads.
struct PairingSessionState {
    struct DisplayingCode {
        PairingCode code;
        bool operator==(const DisplayingCode&) const = default;
    };
    struct AwaitingCodeEntry {
        std::string peerName;
        bool operator==(const AwaitingCodeEntry&) const = default;
    };
    struct Resuming {
        std::string peerName;
        bool operator==(const Resuming&) const = default;
    };
    struct AwaitingLocalApproval {
        std::string peerName;
        bool operator==(const AwaitingLocalApproval&) const = default;
    };
    struct Paired {
        DeviceID peerID;
        std::string peerName;
        bool operator==(const Paired&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    // Idle and the cases after it hold no data, yet remain unequal to one another because the
    // variant compares which case is held before it compares payloads.
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Connecting {
        bool operator==(const Connecting&) const = default;
    };
    struct WaitingForPeer {
        bool operator==(const WaitingForPeer&) const = default;
    };
    struct Verifying {
        bool operator==(const Verifying&) const = default;
    };

    using Value = std::variant<DisplayingCode, AwaitingCodeEntry, Resuming, AwaitingLocalApproval,
                               Paired, Failed, Idle, Connecting, WaitingForPeer, Verifying>;
    // Without this initializer the variant would start as its first alternative, DisplayingCode.
    Value value = Idle{};

    // Looks at the case alone: is<Failed>() holds whatever the message says, while == also
    // compares the message.
    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const PairingSessionState&) const = default;
};

}  // namespace quorvel
