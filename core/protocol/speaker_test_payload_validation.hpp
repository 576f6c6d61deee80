#pragma once

#include "core/surround/receiver_speaker_test.hpp"

// Checks of the receiver speaker test payloads: the host runs the command's
// before sending it and the receipt's before comparing it with the running
// test. Every fault throws the one ProtocolValidationError
// invalidSpeakerTest, so a refused payload is refused as a whole. Pure
// functions; any thread.

namespace quorvel {

void validate(const ReceiverSpeakerTestCommand& command);

// start: the command's check; cancel: its three identifiers.
void validate(const ReceiverSpeakerTestControl& control);

// Guarantees what the host relies on afterwards: a rejected or failed receipt
// names a failure, any other names none and reports the built-in route, and
// no rendered channel repeats.
void validate(const ReceiverSpeakerTestReceipt& receipt);

}  // namespace quorvel
