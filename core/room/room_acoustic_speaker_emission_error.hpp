/*
 * Names the reasons for refusing a speaker-emission message and makes them throwable: a prepare
 * can give all but invalidReceipt, a start or cancel gives only invalidContext, and a receipt only
 * invalidReceipt.
 */
#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a speaker-emission message was refused. No text of its own.
enum class RoomAcousticSpeakerEmissionErrorCase {
    unsupportedVersion,
    invalidIdentifier,
    invalidSessionBinding,
    invalidClockBinding,
    invalidSignal,
    invalidContext,
    invalidReceipt,
};

QUORVEL_ENUM_NAMES(RoomAcousticSpeakerEmissionErrorCase, "unsupportedVersion", "invalidIdentifier",
                   "invalidSessionBinding", "invalidClockBinding", "invalidSignal",
                   "invalidContext", "invalidReceipt");

using RoomAcousticSpeakerEmissionError = CaseError<RoomAcousticSpeakerEmissionErrorCase>;

}  // namespace quorvel
