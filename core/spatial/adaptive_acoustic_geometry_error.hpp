#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a range observation, room-frame evidence, the speaker geometry or the
// listener's position was refused. No text of its own: a caller that shows
// it supplies its words.
enum class AdaptiveAcousticGeometryErrorCase {
    invalidIdentifier,
    invalidObservation,
    invalidDistanceMatrix,
    incompleteDistanceMatrix,
    inconsistentSpeakerGeometry,
    ambiguousSpeakerGeometry,
    insufficientListenerAnchors,
    degenerateListenerGeometry,
    inconsistentListenerRanges,
    listenerOutsideSearchRegion,
};

QUORVEL_ENUM_NAMES(AdaptiveAcousticGeometryErrorCase, "invalidIdentifier", "invalidObservation",
                   "invalidDistanceMatrix", "incompleteDistanceMatrix",
                   "inconsistentSpeakerGeometry", "ambiguousSpeakerGeometry",
                   "insufficientListenerAnchors", "degenerateListenerGeometry",
                   "inconsistentListenerRanges", "listenerOutsideSearchRegion");

using AdaptiveAcousticGeometryError = CaseError<AdaptiveAcousticGeometryErrorCase>;

}  // namespace quorvel
