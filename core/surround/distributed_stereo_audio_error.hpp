/*
 * Gives the stereo model one exception type, in which an enumeration case is what tells failures
 * apart.
 */
#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// The error of the whole distributed stereo model; no case has a text.
enum class DistributedStereoAudioErrorCase {
    invalidSessionID,
    unexpectedChallenge,
    invalidSpeakerCount,
    duplicateSpeaker,
    // Also raised for a measurement of a device that doesn't play, or by a peer microphone outside
    // the row.
    invalidSpeakerOrder,
    // Also covers a repeated timing or one for a device outside the row.
    missingEndpointTiming,
    invalidEndpointTiming,
    unsupportedOutputRoute,
    invalidMeasurement,
    missingMeasurement,
    duplicateMeasurement,
    invalidFrequencyBand,
    invalidCalibrationPlan,
};

QUORVEL_ENUM_NAMES(DistributedStereoAudioErrorCase, "invalidSessionID", "unexpectedChallenge",
                   "invalidSpeakerCount", "duplicateSpeaker", "invalidSpeakerOrder",
                   "missingEndpointTiming", "invalidEndpointTiming", "unsupportedOutputRoute",
                   "invalidMeasurement", "missingMeasurement", "duplicateMeasurement",
                   "invalidFrequencyBand", "invalidCalibrationPlan");

using DistributedStereoAudioError = CaseError<DistributedStereoAudioErrorCase>;

}  // namespace quorvel
