#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a description of the listening space (its speakers, their timing and
// capabilities, its listeners) was refused. No text of its own: the flow that
// checks a space reports its own.
enum class AdaptiveAcousticSpaceValidationErrorCase {
    invalidIdentifier,
    invalidCoordinate,
    invalidOrientation,
    invalidCapabilities,
    invalidTiming,
    invalidDeviceModelIdentifier,
    invalidRouteFingerprint,
    invalidSpeakerCount,
    duplicateSpeakerNode,
    duplicateSpeakerDevice,
    tooManyRemoteSpeakers,
    multipleMacLocalSpeakers,
    invalidListenerCount,
    duplicateListenerNode,
    invalidListener,
};

QUORVEL_ENUM_NAMES(AdaptiveAcousticSpaceValidationErrorCase, "invalidIdentifier",
                   "invalidCoordinate", "invalidOrientation", "invalidCapabilities",
                   "invalidTiming", "invalidDeviceModelIdentifier", "invalidRouteFingerprint",
                   "invalidSpeakerCount", "duplicateSpeakerNode", "duplicateSpeakerDevice",
                   "tooManyRemoteSpeakers", "multipleMacLocalSpeakers", "invalidListenerCount",
                   "duplicateListenerNode", "invalidListener");

using AdaptiveAcousticSpaceValidationError = CaseError<AdaptiveAcousticSpaceValidationErrorCase>;

}  // namespace quorvel
