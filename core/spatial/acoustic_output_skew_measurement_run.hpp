#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/spatial/acoustic_output_skew_report.hpp"
#include "core/spatial/reference_acoustic_arrival_observation.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// How far a run has come: rounds in which every expected speaker was heard,
// rounds started but not complete, and the observations accepted.
struct AcousticOutputSkewMeasurementProgress {
    std::int64_t completedRoundCount = 0;
    std::int64_t partialRoundCount = 0;
    std::int64_t expectedSpeakerCount = 0;
    std::int64_t recordedObservationCount = 0;

    // At least one complete round and none partial.
    bool isReadyForAnalysis() const;
    // At least three complete rounds and none partial.
    bool hasQualifyingRoundCount() const;

    bool operator==(const AcousticOutputSkewMeasurementProgress&) const = default;
};

// One output-skew measurement in progress: the speakers of the group, the
// binding every observation must carry (session, reference device,
// placement, microphone route and its fingerprint), and the observations
// accepted so far, at most twelve rounds of one arrival per speaker. A
// rejected observation changes nothing, so the measurement may go on.
//
// Not thread-safe: its owner records, reads and reports on one thread.
class AcousticOutputSkewMeasurementRun {
public:
    // Throws AcousticOutputSkewError: invalidSpeakerCount (2...5),
    // duplicateSpeaker, invalidIdentifier (unset identifiers or revision, or
    // a reference device among the speakers), invalidObservation (a
    // fingerprint outside 1...128 bytes).
    AcousticOutputSkewMeasurementRun(Uuid sessionID, DeviceID referenceDeviceID,
                                     std::vector<DeviceID> expectedSpeakerIDs,
                                     std::uint64_t placementRevision, Uuid microphoneRouteRevision,
                                     Bytes routeFingerprint);

    // Accepts one observation and returns the new progress, or throws the
    // AcousticOutputSkewError of the first failing rule and keeps every
    // field as it was.
    AcousticOutputSkewMeasurementProgress record(
        const ReferenceAcousticArrivalObservation& observation);
    AcousticOutputSkewMeasurementProgress progress() const;
    // Throws incompleteRound while a round is partial, else the analyzer's
    // report (or error) on the accepted observations in arrival order. Does
    // not change the run.
    AcousticOutputSkewReport makeReport() const;

    const Uuid& sessionID() const { return sessionID_; }
    const DeviceID& referenceDeviceID() const { return referenceDeviceID_; }
    const std::vector<DeviceID>& expectedSpeakerIDs() const { return expectedSpeakerIDs_; }
    std::uint64_t placementRevision() const { return placementRevision_; }
    const Uuid& microphoneRouteRevision() const { return microphoneRouteRevision_; }
    const Bytes& routeFingerprint() const { return routeFingerprint_; }
    const std::vector<ReferenceAcousticArrivalObservation>& observations() const {
        return observations_;
    }

private:
    Uuid sessionID_;
    DeviceID referenceDeviceID_;
    std::vector<DeviceID> expectedSpeakerIDs_;
    std::uint64_t placementRevision_ = 0;
    Uuid microphoneRouteRevision_;
    Bytes routeFingerprint_;
    std::vector<ReferenceAcousticArrivalObservation> observations_;
    std::set<DeviceID> expectedSpeakerSet_;
    std::set<Uuid> measurementIDs_;
    std::map<Uuid, std::set<DeviceID>> speakerIDsByRound_;
    std::map<Uuid, std::uint64_t> targetPresentationTimeByRound_;
};

}  // namespace quorvel
