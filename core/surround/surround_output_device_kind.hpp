#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// What kind of device plays one output of a surround group.
enum class SurroundOutputDeviceKind { macLocal, iPadRemote, iPhoneRemote };

QUORVEL_ENUM_NAMES(SurroundOutputDeviceKind, "macLocal", "iPadRemote", "iPhoneRemote");

// A remote output is a receiver; only a remote output can be disconnected from
// the group.
constexpr bool isRemote(SurroundOutputDeviceKind kind) {
    return kind != SurroundOutputDeviceKind::macLocal;
}

}  // namespace quorvel
