/*
 * Gathers arrival observations for one group of speakers into rounds and hands them to the
 * analyzer once no round is left half done. The constructor fixes the binding and the set of
 * speakers. record() checks an observation against these and against what was accepted earlier,
 * and then updates the per-round maps, the measurement identifiers and the observation list
 * together. progress() derives its counts from those containers at each call instead of keeping
 * counters, and makeReport() uses it as its gate.
 */
#include "core/spatial/acoustic_output_skew_measurement_run.hpp"

#include "core/spatial/acoustic_output_skew_analyzer.hpp"
#include "core/spatial/acoustic_output_skew_error.hpp"
#include "core/spatial/acoustic_output_skew_limits.hpp"

namespace quorvel {

namespace {

using Error = AcousticOutputSkewError;
using Case = AcousticOutputSkewErrorCase;

}  // namespace

bool AcousticOutputSkewMeasurementProgress::isReadyForAnalysis() const {
    // A run without rounds has no partial round either, so the first condition is what keeps an
    // empty run out.
    return completedRoundCount >= 1 && partialRoundCount == 0;
}

bool AcousticOutputSkewMeasurementProgress::hasQualifyingRoundCount() const {
    return completedRoundCount >=
               static_cast<std::int64_t>(AcousticOutputSkewLimits::minimumQualifiedRoundCount) &&
           partialRoundCount == 0;
}

// The speaker set is built from the member vector, because the parameter has been moved from by
// then. This needs expectedSpeakerIDs_ to stay declared before expectedSpeakerSet_: members
// initialise in declaration order.
AcousticOutputSkewMeasurementRun::AcousticOutputSkewMeasurementRun(
    Uuid sessionID, DeviceID referenceDeviceID, std::vector<DeviceID> expectedSpeakerIDs,
    std::uint64_t placementRevision, Uuid microphoneRouteRevision, Bytes routeFingerprint)
    : sessionID_(sessionID),
      referenceDeviceID_(referenceDeviceID),
      expectedSpeakerIDs_(std::move(expectedSpeakerIDs)),
      placementRevision_(placementRevision),
      microphoneRouteRevision_(microphoneRouteRevision),
      routeFingerprint_(std::move(routeFingerprint)),
      expectedSpeakerSet_(expectedSpeakerIDs_.begin(), expectedSpeakerIDs_.end()) {
    using namespace AcousticOutputSkewLimits;
    if (expectedSpeakerIDs_.size() < minimumSpeakerCount ||
        expectedSpeakerIDs_.size() > maximumSpeakerCount) {
        throw Error(Case::invalidSpeakerCount);
    }
    // The set drops repeats, so three entries with one device named twice give a set of two and
    // fail here.
    if (expectedSpeakerSet_.size() != expectedSpeakerIDs_.size()) {
        throw Error(Case::duplicateSpeaker);
    }
    if (sessionID_.isZero() || referenceDeviceID_.isZero() ||
        expectedSpeakerSet_.contains(referenceDeviceID_) || placementRevision_ == 0 ||
        microphoneRouteRevision_.isZero()) {
        throw Error(Case::invalidIdentifier);
    }
    if (routeFingerprint_.empty() || routeFingerprint_.size() > 128) {
        throw Error(Case::invalidObservation);
    }
}

AcousticOutputSkewMeasurementProgress AcousticOutputSkewMeasurementRun::record(
    const ReferenceAcousticArrivalObservation& observation) {
    observation.validate();
    if (observation.sessionID != sessionID_ ||
        observation.referenceDeviceID != referenceDeviceID_ ||
        observation.placementRevision != placementRevision_ ||
        observation.microphoneRouteRevision != microphoneRouteRevision_ ||
        observation.routeFingerprint != routeFingerprint_) {
        throw Error(Case::mismatchedBinding);
    }
    if (!expectedSpeakerSet_.contains(observation.speakerDeviceID)) {
        throw Error(Case::unexpectedSpeaker);
    }
    if (measurementIDs_.contains(observation.measurementID)) {
        throw Error(Case::duplicateMeasurement);
    }
    // Only a new round counts against the limit: a run that has reached it still takes the missing
    // speakers of rounds it already knows.
    const auto round = speakerIDsByRound_.find(observation.roundID);
    if (round == speakerIDsByRound_.end() &&
        speakerIDsByRound_.size() >= AcousticOutputSkewLimits::maximumRoundCount) {
        throw Error(Case::tooManyRounds);
    }
    // The first accepted observation of a round sets its target time, and later ones must carry
    // exactly the same value.
    const auto target = targetPresentationTimeByRound_.find(observation.roundID);
    if (target != targetPresentationTimeByRound_.end() &&
        target->second != observation.targetPresentationTimeNanoseconds) {
        throw Error(Case::mismatchedPresentationTime);
    }
    // Nothing has been inserted since the lookup, so the iterator is still valid.
    if (round != speakerIDsByRound_.end() && round->second.contains(observation.speakerDeviceID)) {
        throw Error(Case::duplicateSpeaker);
    }
    // Every check passed: only now does the run change.
    speakerIDsByRound_[observation.roundID].insert(observation.speakerDeviceID);
    targetPresentationTimeByRound_[observation.roundID] =
        observation.targetPresentationTimeNanoseconds;
    measurementIDs_.insert(observation.measurementID);
    observations_.push_back(observation);
    return progress();
}

AcousticOutputSkewMeasurementProgress AcousticOutputSkewMeasurementRun::progress() const {
    std::int64_t complete = 0;
    // Comparing whole sets is enough because record() admits only expected speakers: two heard out
    // of three make the round partial.
    for (const auto& [_, heard] : speakerIDsByRound_) {
        if (heard == expectedSpeakerSet_) ++complete;
    }
    return {complete, static_cast<std::int64_t>(speakerIDsByRound_.size()) - complete,
            static_cast<std::int64_t>(expectedSpeakerIDs_.size()),
            static_cast<std::int64_t>(observations_.size())};
}

AcousticOutputSkewReport AcousticOutputSkewMeasurementRun::makeReport() const {
    // A run without observations has no partial round and passes, so the analyzer then receives an
    // empty list.
    if (progress().partialRoundCount > 0) throw Error(Case::incompleteRound);
    return AcousticOutputSkewAnalyzer::analyze(expectedSpeakerIDs_, observations_);
}

}  // namespace quorvel
