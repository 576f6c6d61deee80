#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/listener/acoustic_point_2d.hpp"
#include "core/listener/listener_localization_messages.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

// The result of one listener-localization attempt, and the host's way of
// getting one from two microphones: which of them the cue reached first and
// by how many metres the two paths differ. Plain values; any thread.

namespace quorvel {

// What an estimate may be used for.
enum class ListenerLocalizationDisposition {
    directionalHintOnly,
    insufficientConfidence,
    // A position was solved well enough to be shown for review; only the
    // two-dimensional localizer sets it.
    readyForGeometryReview,
};

QUORVEL_ENUM_NAMES(ListenerLocalizationDisposition, "directionalHintOnly", "insufficientConfidence",
                   "readyForGeometryReview");

struct ListenerDirectionHint {
    DeviceID referenceMicrophoneID;
    DeviceID otherMicrophoneID;
    // Absent when the difference lies within the measurement uncertainty or
    // the evidence is too weak.
    std::optional<DeviceID> closerMicrophoneID;
    // (arrival at the other − arrival at the reference) × 343.2 m/s:
    // positive when the reference is closer.
    double pathDifferenceMeters = 0;

    bool operator==(const ListenerDirectionHint&) const = default;
};

struct ListenerLocalizationEstimate {
    Uuid sessionID;
    Uuid challengeID;
    ListenerLocalizationDisposition disposition =
        ListenerLocalizationDisposition::insufficientConfidence;
    // In the order their observations were used.
    std::vector<DeviceID> participantIDs;
    // In the search region's frame, metres.
    std::optional<AcousticPoint2D> position;
    std::optional<ListenerDirectionHint> directionHint;
    double residualMeters = 0;
    double confidence = 0;
    bool automaticGeometryCompensationAllowed = false;
    bool roomLevelOrEqualizationAllowed = false;

    bool operator==(const ListenerLocalizationEstimate&) const = default;
};

QUORVEL_JSON_DECLARE(ListenerDirectionHint);
QUORVEL_JSON_DECLARE(ListenerLocalizationEstimate);

namespace ListenerAcousticDirectionEstimator {

// How far one arrival can be trusted, 0...1: the least of its onset and
// clock confidences, its SNR above 6 dB over 24 dB, and its clock
// uncertainty below 2.5 ms.
double quality(const ListenerArrivalObservation& observation);

// Exactly two observations of the request's attempt, in either order: the
// microphone with the smaller UUID is the reference. Throws
// ListenerAcousticLocalizationError: the request's check, then
// invalidParticipantCount, each observation's check (in that order) and
// invalidIdentifier for another attempt, duplicateParticipant,
// impossibleArrivalDifference beyond 250 ms. Weak evidence is no error but an
// insufficientConfidence estimate. The caller's array is not changed.
ListenerLocalizationEstimate estimate(const ListenerLocalizationRequest& request,
                                      std::span<const ListenerArrivalObservation> observations);

}  // namespace ListenerAcousticDirectionEstimator

}  // namespace quorvel
