#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// Where the microphone stood that measured a row's speakers: one microphone at
// the listener's place, or the microphones of other devices of the row.
enum class RoomAcousticReferenceKind { listeningPosition, peerDevice };

QUORVEL_ENUM_NAMES(RoomAcousticReferenceKind, "listeningPosition", "peerDevice");

}  // namespace quorvel
