/*
 * Checks that a stored calibration context is well formed and decides whether it still fits the
 * present situation. Validation throws on the first broken rule. The fit check instead returns the
 * first reason found, in a fixed order: stored data, lifetime, layout, speakers, then each output
 * against its stored snapshot. An empty result means the calibration still fits.
 */
#include "core/clock/distributed_stereo_calibration_context.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

namespace limits = DistributedAudioCalibrationContextLimits;
using Case = DistributedAudioCalibrationContextErrorCase;
using Reason = DistributedAudioCalibrationInvalidationReason;

[[noreturn]] void fail(Case c) {
    throw DistributedAudioCalibrationContextError(c);
}

}  // namespace

// A route other than builtIn is never valid, whatever the remaining values are.
bool DistributedAudioOutputSnapshot::isValid() const {
    return route == AcousticAudioRouteKind::builtIn && !routeFingerprint.empty() &&
           routeFingerprint.size() <= limits::maximumRouteFingerprintBytes &&
           finiteWithin(sampleRateHz, 8'000.0, 192'000.0) && channelCount >= 1 &&
           channelCount <= 8 && finiteWithin(ioBufferDurationMilliseconds, 0.0, 200.0) &&
           finiteWithin(outputVolume, 0.0, 1.0);
}

void DistributedAudioOutputSnapshot::validate() const {
    if (!isValid()) fail(Case::invalidOutputSnapshot);
}

void DistributedStereoCalibrationContext::validate() const {
    for (const Uuid* id : {&calibrationID, &sourceSessionID, &challengeID, &layoutRevision}) {
        if (id->isZero()) fail(Case::invalidIdentifier);
    }
    // The order test comes first so that the unsigned subtraction cannot wrap.
    if (expiresAtUnixMilliseconds <= createdAtUnixMilliseconds ||
        expiresAtUnixMilliseconds - createdAtUnixMilliseconds >
            limits::maximumLifetimeMilliseconds) {
        fail(Case::invalidLifetime);
    }
    // The set drops repeats, so a size that differs from the list's reveals a duplicate speaker.
    const std::set<DeviceID> speakers(orderedSpeakerIDs.begin(), orderedSpeakerIDs.end());
    if (orderedSpeakerIDs.size() < 2 || orderedSpeakerIDs.size() > 4 ||
        speakers.size() != orderedSpeakerIDs.size()) {
        fail(Case::invalidSpeakerOrder);
    }
    if (outputSnapshots.size() != orderedSpeakerIDs.size()) fail(Case::missingOutputSnapshot);
    std::set<DeviceID> snapshotDevices;
    for (const auto& snapshot : outputSnapshots) {
        snapshot.validate();
        if (!snapshotDevices.insert(snapshot.deviceID).second) fail(Case::duplicateOutputSnapshot);
    }
    // Counts match and no device repeats by now, so this catches a snapshot for an unlisted
    // device: speakers A and B with snapshots for A and C fail here.
    if (snapshotDevices != speakers) fail(Case::missingOutputSnapshot);
}

std::optional<DistributedAudioCalibrationInvalidationReason>
DistributedStereoCalibrationContext::invalidationReason(
    const Uuid& currentLayoutRevision, std::span<const DeviceID> currentSpeakerIDs,
    std::span<const DistributedAudioOutputSnapshot> currentSnapshots,
    std::uint64_t nowUnixMilliseconds) const {
    // Broken stored data becomes a reason rather than an exception, so callers handle it like any
    // other misfit.
    try {
        validate();
    } catch (const DistributedAudioCalibrationContextError&) {
        return Reason::invalidCalibrationData;
    }
    // Both ends count as valid: for a lifetime from 1000 to 5000, the times 1000 and 5000 pass
    // while 999 and 5001 are expired.
    if (nowUnixMilliseconds < createdAtUnixMilliseconds ||
        nowUnixMilliseconds > expiresAtUnixMilliseconds) {
        return Reason::expired;
    }
    if (currentLayoutRevision != layoutRevision) return Reason::layoutChanged;
    // Compares length and order, so the same speakers listed as B, A instead of A, B count as a
    // change.
    if (!std::equal(currentSpeakerIDs.begin(), currentSpeakerIDs.end(), orderedSpeakerIDs.begin(),
                    orderedSpeakerIDs.end())) {
        return Reason::speakerSetChanged;
    }
    // The pointers refer into the caller's span and are used only during this call.
    std::map<DeviceID, const DistributedAudioOutputSnapshot*> current;
    for (const auto& snapshot : currentSnapshots) {
        if (!snapshot.isValid()) {
            // Any fault other than the route, an empty fingerprint included, is reported as a
            // format change.
            return snapshot.route != AcousticAudioRouteKind::builtIn ? Reason::outputRouteChanged
                                                                     : Reason::audioFormatChanged;
        }
        if (!current.emplace(snapshot.deviceID, &snapshot).second) return Reason::speakerSetChanged;
    }
    // With equal sizes and unique devices on both sides, finding each stored device below proves
    // that the two sets are the same.
    if (current.size() != outputSnapshots.size()) return Reason::speakerSetChanged;
    for (const auto& stored : outputSnapshots) {
        const auto found = current.find(stored.deviceID);
        if (found == current.end()) return Reason::speakerSetChanged;
        const DistributedAudioOutputSnapshot& now = *found->second;
        // Both snapshots have passed validation and so have the builtIn route, which leaves the
        // fingerprint to tell one output from another.
        if (now.route != stored.route || now.routeFingerprint != stored.routeFingerprint) {
            return Reason::outputRouteChanged;
        }
        // Differences are taken from the stored snapshot, not from the last check, so small steps
        // add up until they pass the tolerance. A difference equal to the tolerance is still
        // accepted.
        if (std::fabs(now.outputVolume - stored.outputVolume) > limits::outputVolumeTolerance) {
            return Reason::outputVolumeChanged;
        }
        if (std::fabs(now.sampleRateHz - stored.sampleRateHz) > limits::sampleRateToleranceHz ||
            now.channelCount != stored.channelCount) {
            return Reason::audioFormatChanged;
        }
        if (std::fabs(now.ioBufferDurationMilliseconds - stored.ioBufferDurationMilliseconds) >
            limits::ioBufferToleranceMilliseconds) {
            return Reason::audioFormatChanged;
        }
    }
    return std::nullopt;
}

QUORVEL_JSON_FIELDS(DistributedAudioOutputSnapshot, deviceID, route, routeFingerprint, sampleRateHz,
                    channelCount, ioBufferDurationMilliseconds, outputVolume)

QUORVEL_JSON_FIELDS(DistributedStereoCalibrationContext, calibrationID, sourceSessionID,
                    challengeID, layoutRevision, createdAtUnixMilliseconds,
                    expiresAtUnixMilliseconds, orderedSpeakerIDs, outputSnapshots)

}  // namespace quorvel
