#pragma once

#include <functional>
#include <span>

#include "core/acoustic/listener_optimization_mode.hpp"
#include "core/acoustic/speaker_acoustic_capabilities.hpp"
#include "core/acoustic/speaker_node.hpp"
#include "core/room/acoustic_band_response_measurement.hpp"
#include "core/room/adaptive_acoustic_correction_proposal.hpp"
#include "core/room/room_acoustic_measurement_messages.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// Turns a speaker's band measurements into a correction proposal: cuts room
// peaks, lifts only shallow dips measured cleanly inside what the speaker can
// reproduce and safely amplify, and leaves every other band alone with its
// reason. Stateless; any thread.
namespace AdaptiveAcousticCorrectionPlanner {

// Expects a measurement that passed its own check; never fails.
AcousticBandCorrectionDecision decision(const AcousticBandResponseMeasurement& measurement,
                                        const SpeakerAcousticCapabilities& capabilities);

// Measurements in any order, none to six. Throws the capabilities' own
// error, or AdaptiveAcousticCorrectionError (invalidContext,
// invalidMeasurement, duplicateBand).
AdaptiveAcousticCorrectionProposal makeProposal(
    const SpeakerNode& speaker, ListenerOptimizationMode optimizationMode,
    std::span<const AcousticBandResponseMeasurement> measurements,
    const std::function<Uuid()>& makeIdentifier = Uuid::random);

// A measuring device's report, checked against its request and against the
// speaker as it stands now. Throws the report check's
// RoomAcousticMeasurementProtocolError, contextChanged when the speaker
// moved on, or what the band planning throws.
AdaptiveAcousticCorrectionProposal makeProposal(
    const SpeakerNode& speaker, const RoomAcousticMeasurementReport& report,
    const RoomAcousticMeasurementRequest& request,
    const std::function<Uuid()>& makeIdentifier = Uuid::random);

}  // namespace AdaptiveAcousticCorrectionPlanner

}  // namespace quorvel
