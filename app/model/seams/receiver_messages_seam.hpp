#pragma once

#include <cstdint>

#include "core/protocol/control_message.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// The control-message ingress of admitted receivers: every sealed message a
// pairing session delivers, with its arrival time. Called on the pairing
// session's queue, never on the main actor; an implementation only records
// the message and drains it on the main actor.
class ReceiverMessagesSeam {
public:
    virtual ~ReceiverMessagesSeam() = default;

    virtual void receive(const DeviceID& sender, ControlMessage message,
                         std::uint64_t receivedAtNanoseconds) = 0;
    // Forgets what a receiver left queued (its cleanup). Main actor.
    virtual void forget(const DeviceID& receiver) = 0;
};

// Until the session traffic exists, messages after admission are dropped.
class NullReceiverMessagesSeam final : public ReceiverMessagesSeam {
public:
    void receive(const DeviceID&, ControlMessage, std::uint64_t) override {}
    void forget(const DeviceID&) override {}
};

}  // namespace quorvel
