#pragma once

#include <span>

#include "core/spatial/acoustic_output_skew_report.hpp"
#include "core/spatial/reference_acoustic_arrival_observation.hpp"

namespace quorvel {

// Turns the complete rounds of an output-skew measurement into per-speaker
// delays, the group's skew, a confidence and a quality tier. Every
// observation is checked, in list order, before any round is judged; rounds
// are judged in the order of their first observation. Stateless; any
// thread.
namespace AcousticOutputSkewAnalyzer {

// Throws AcousticOutputSkewError; never a partial report.
AcousticOutputSkewReport analyze(std::span<const DeviceID> expectedSpeakerIDs,
                                 std::span<const ReferenceAcousticArrivalObservation> observations);

}  // namespace AcousticOutputSkewAnalyzer

}  // namespace quorvel
