#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// What plays a speaker node's sound: the computer's own output or a remote
// iPad or iPhone.
enum class AcousticSpeakerDeviceKind {
    macLocal,
    iPadRemote,
    iPhoneRemote,
};

QUORVEL_ENUM_NAMES(AcousticSpeakerDeviceKind, "macLocal", "iPadRemote", "iPhoneRemote");

}  // namespace quorvel
