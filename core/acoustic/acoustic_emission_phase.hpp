#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// Where one scheduled sound of a receiver's speaker stands, as its receipt
// reports it. A room measurement's chirp and a surround group's pulse go
// through the same phases under the same names, so both receipts use this
// one enumeration (as RoomAcousticSpeakerEmissionPhase and
// SurroundGroupPulsePhase).
enum class AcousticEmissionPhase {
    ready,
    scheduled,
    started,
    completed,
    cancelled,
    rejected,
    failed,
};

QUORVEL_ENUM_NAMES(AcousticEmissionPhase, "ready", "scheduled", "started", "completed", "cancelled",
                   "rejected", "failed");

// A rejected or failed emission carries its failure; no other phase does.
constexpr bool phaseReportsFailure(AcousticEmissionPhase phase) {
    return phase == AcousticEmissionPhase::rejected || phase == AcousticEmissionPhase::failed;
}

// Whether a receipt in `phase` carries the times that phase has: none while
// ready, the target times once scheduled, the targets and the observed time
// once started or completed. A called-off or failed emission may carry any.
constexpr bool phaseCarriesItsTimes(AcousticEmissionPhase phase, bool hasTargetTimes,
                                    bool hasObservedTime) {
    switch (phase) {
        case AcousticEmissionPhase::ready:
            return !hasTargetTimes && !hasObservedTime;
        case AcousticEmissionPhase::scheduled:
            return hasTargetTimes && !hasObservedTime;
        case AcousticEmissionPhase::started:
        case AcousticEmissionPhase::completed:
            return hasTargetTimes && hasObservedTime;
        case AcousticEmissionPhase::cancelled:
        case AcousticEmissionPhase::rejected:
        case AcousticEmissionPhase::failed:
            break;
    }
    return true;
}

}  // namespace quorvel
