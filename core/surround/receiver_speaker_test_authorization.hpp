#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// Who asked for a test sound on a receiver. Receivers refuse a test they
// cannot attribute to the user, so this travels with every test request.
enum class ReceiverSpeakerTestAuthorization { userInitiated, developerAutomation };

QUORVEL_ENUM_NAMES(ReceiverSpeakerTestAuthorization, "userInitiated", "developerAutomation");

}  // namespace quorvel
