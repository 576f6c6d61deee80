#pragma once

#include <utility>

#include "core/support/enum_names.hpp"

namespace quorvel {

// The channel one output of a surround group plays. Stored and sent as its
// case name.
enum class SurroundChannelRole { frontLeft, center, frontRight, surroundLeft, surroundRight };

QUORVEL_ENUM_NAMES(SurroundChannelRole, "frontLeft", "center", "frontRight", "surroundLeft",
                   "surroundRight");

// The (left, right) weights a role takes from a stereo source. Receivers with a
// role are required to play exactly this mix, so it must stay in step with the
// default upmix matrices.
constexpr std::pair<double, double> stereoCoefficients(SurroundChannelRole role) {
    switch (role) {
        case SurroundChannelRole::frontLeft:
            return {1.0, 0.0};
        case SurroundChannelRole::center:
            return {0.5, 0.5};
        case SurroundChannelRole::frontRight:
            return {0.0, 1.0};
        case SurroundChannelRole::surroundLeft:
            return {0.5, 0.0};
        case SurroundChannelRole::surroundRight:
            return {0.0, 0.5};
    }
    return {0.0, 0.0};
}

}  // namespace quorvel
