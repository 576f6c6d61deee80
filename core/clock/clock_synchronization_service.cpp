/*
 * Keeps one clock node per receiver and turns probe round trips into calibrations that have to be
 * acknowledged before they count as synchronized. A session stores a fresh node, issueProbe notes
 * a send time under a sequence number, and recordReply consumes that entry, adds the exchange to a
 * bounded window and fits the window. The resulting update stays pending until
 * acknowledgeCalibration accepts its identifier; adoptUpdate feeds an existing calibration into
 * the same pending state. Refused commands throw ClockSynchronizationError, whereas the queries
 * answer with an empty optional. Confidence is decayed on reading, so the stored estimate keeps
 * its original figure.
 */
#include "core/clock/clock_synchronization_service.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/clock/distributed_audio_clock_estimator.hpp"

namespace quorvel {

namespace {

using Error = ClockSynchronizationErrorCase;
using Phase = ClockSynchronizationPhase;

[[noreturn]] void fail(Error c) {
    throw ClockSynchronizationError(c);
}

// r − h as a signed 64-bit value, absent when it does not fit.
std::optional<std::int64_t> signedOffset(std::uint64_t r, std::uint64_t h) {
    constexpr auto maxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (r >= h) {
        const std::uint64_t up = r - h;
        if (up > maxSigned) return std::nullopt;
        return static_cast<std::int64_t>(up);
    }
    const std::uint64_t down = h - r;
    if (down > maxSigned + 1) return std::nullopt;
    // A magnitude of 2^63 fits only as a negative number, so it is returned directly rather than
    // cast and negated. For comparison, r = 5 and h = 8 give down = 3 and the result −3.
    if (down == maxSigned + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(down);
}

}  // namespace

std::optional<ClockSyncEstimate> ClockSynchronizationService::NodeState::decayedEstimate(
    std::uint64_t atHostTime, std::uint64_t confidenceHalfLife, std::uint64_t expiration) const {
    // decayed does no window test of its own. Testing here also refuses a measurement later than
    // atHostTime, for which the decay formula would raise the confidence.
    if (!latestUpdate || !latestUpdate->estimate.isInsideExpirationWindow(atHostTime, expiration)) {
        return std::nullopt;
    }
    return latestUpdate->estimate.decayed(atHostTime, confidenceHalfLife);
}

ClockSynchronizationService::ClockSynchronizationService(
    ClockSynchronizationConfiguration configuration, std::function<Uuid()> makeIdentifier)
    : configuration_(configuration), makeIdentifier_(std::move(makeIdentifier)) {}

Uuid ClockSynchronizationService::freshIdentifier() const {
    // A zero identifier counts as invalid elsewhere in the service, so zeros are drawn again. The
    // generator must yield a nonzero value at some point, or this loop does not end.
    Uuid id = makeIdentifier_();
    while (id.isZero()) id = makeIdentifier_();
    return id;
}

// Finds the node and throws unless it belongs to the given session. The reference points into
// nodes_, so a later write to that entry shows through it.
const ClockSynchronizationService::NodeState& ClockSynchronizationService::sessionNode(
    const DeviceID& nodeID, const Uuid& sessionID) const {
    const auto found = nodes_.find(nodeID);
    if (found == nodes_.end()) fail(Error::unknownNode);
    if (found->second.sessionID != sessionID) fail(Error::sessionMismatch);
    return found->second;
}

Uuid ClockSynchronizationService::startFreshNode(const DeviceID& nodeID, const Uuid& sessionID,
                                                 ClockSynchronizationTrigger trigger,
                                                 std::uint64_t startedAtHostTime) {
    // The constructor accepts any configuration; a bad one is refused here, before a node can be
    // stored.
    configuration_.validate();
    if (nodeID.isZero() || sessionID.isZero() || startedAtHostTime == 0) {
        fail(Error::invalidIdentifier);
    }
    NodeState node;
    node.sessionID = sessionID;
    node.generation = freshIdentifier();
    node.trigger = trigger;
    node.phase = Phase::probing;
    node.startedAtHostTime = startedAtHostTime;
    node.nextSequence = 1;
    // Overwriting the entry drops the old node's pending probes, exchanges and calibration.
    // Sequences start again at 1, and the new generation is what tells late replies from new ones.
    nodes_[nodeID] = node;
    return node.generation;
}

Uuid ClockSynchronizationService::beginSession(const DeviceID& nodeID, const Uuid& sessionID,
                                               ClockSynchronizationTrigger trigger,
                                               std::uint64_t startedAtHostTime) {
    return startFreshNode(nodeID, sessionID, trigger, startedAtHostTime);
}

std::optional<Uuid> ClockSynchronizationService::restartSessionIfFailed(
    const DeviceID& nodeID, const Uuid& sessionID, ClockSynchronizationTrigger trigger,
    std::uint64_t startedAtHostTime) {
    const NodeState& node = sessionNode(nodeID, sessionID);
    // A node that has not failed keeps its generation and calibration; the empty result tells the
    // caller that nothing was restarted.
    if (node.phase != Phase::failed) return std::nullopt;
    return startFreshNode(nodeID, sessionID, trigger, startedAtHostTime);
}

void ClockSynchronizationService::refresh(const DeviceID& nodeID, const Uuid& sessionID,
                                          ClockSynchronizationTrigger trigger) {
    NodeState node = sessionNode(nodeID, sessionID);
    // Forgetting the pending probes frees their slots, and a late reply to one then fails with
    // probeNotPending. Generation, sequence counter and exchanges stay, so new replies extend the
    // existing window.
    node.pendingHostSendTimes.clear();
    node.trigger = trigger;
    // A node with a calibration keeps its phase and can stay synchronized during the refresh; one
    // without goes back to probing, even from failed.
    if (!node.latestUpdate) node.phase = Phase::probing;
    nodes_[nodeID] = std::move(node);
}

ClockSynchronizationProbeTicket ClockSynchronizationService::issueProbe(
    const DeviceID& nodeID, const Uuid& sessionID, std::uint64_t hostSentNanoseconds) {
    const NodeState& stored = sessionNode(nodeID, sessionID);
    if (hostSentNanoseconds == 0) fail(Error::invalidIdentifier);
    // With a limit of 16, the seventeenth unanswered probe is refused. The clamp keeps a negative
    // limit from turning into a huge unsigned one.
    if (stored.pendingHostSendTimes.size() >=
        static_cast<std::size_t>(std::max(configuration_.maximumPendingProbeCount, 0))) {
        fail(Error::outstandingProbeLimitReached);
    }
    const std::uint64_t sequence = stored.nextSequence;
    // The largest value is never issued, so sequence + 1 cannot wrap to 0. The checks precede the
    // first write, so a refused probe uses up no number.
    if (sequence == std::numeric_limits<std::uint64_t>::max()) fail(Error::sequenceExhausted);
    NodeState& node = nodes_[nodeID];
    node.nextSequence = sequence + 1;
    node.pendingHostSendTimes[sequence] = hostSentNanoseconds;
    return {nodeID, sessionID, node.generation, sequence, hostSentNanoseconds};
}

std::optional<ClockSynchronizationUpdate> ClockSynchronizationService::recordReply(
    const DeviceID& nodeID, const Uuid& sessionID, const Uuid& generation, std::uint64_t sequence,
    std::uint64_t hostSentNanoseconds, std::uint64_t receiverReceivedNanoseconds,
    std::uint64_t receiverSentNanoseconds, std::uint64_t hostReceivedNanoseconds) {
    // Every refusal comes before the first change, and every later path stores
    // the node, so the node is changed in place rather than copied per reply.
    const NodeState& stored = sessionNode(nodeID, sessionID);
    // Generation is compared before the sequence because numbers repeat: a late reply to probe 3
    // of an earlier generation could otherwise match the current probe 3.
    if (stored.generation != generation) fail(Error::staleGeneration);
    const auto pending = stored.pendingHostSendTimes.find(sequence);
    if (pending == stored.pendingHostSendTimes.end()) fail(Error::probeNotPending);
    if (pending->second != hostSentNanoseconds) fail(Error::probeSendTimeMismatch);
    NodeState& node = nodes_.find(nodeID)->second;
    // Both references name the same stored node, so the iterator found through one is valid for
    // erasing through the other. Once erased, a duplicate reply fails with probeNotPending.
    node.pendingHostSendTimes.erase(pending);

    const DistributedAudioClockExchange exchange{sequence, hostSentNanoseconds,
                                                 receiverReceivedNanoseconds,
                                                 receiverSentNanoseconds, hostReceivedNanoseconds};
    exchange.validate();  // the probe stays consumed when this throws

    node.exchanges.push_back(exchange);
    const auto window =
        static_cast<std::size_t>(std::max(configuration_.maximumObservationCount, 0));
    // Drops the oldest arrivals first. With a window of 64, the 65th exchange pushes out the first
    // one, and the fit sees the latest 64.
    if (node.exchanges.size() > window) {
        node.exchanges.erase(
            node.exchanges.begin(),
            node.exchanges.begin() + static_cast<std::ptrdiff_t>(node.exchanges.size() - window));
    }

    DistributedAudioClockEstimation estimation;
    try {
        estimation = DistributedAudioClockEstimator::estimate(node.exchanges);
    } catch (const DistributedAudioSynchronizationError& error) {
        using Failure = DistributedAudioSynchronizationErrorCase;
        const Failure failure = error.errorCase();
        // These two cases only mean that more replies are needed, so no failure is recorded. An
        // existing calibration and its phase are left alone.
        if (failure == Failure::insufficientObservations ||
            failure == Failure::observationSpanTooShort) {
            if (!node.latestUpdate) node.phase = Phase::probing;
        } else {
            node.lastEstimationFailure = failure;
            // A failed fit does not take away an earlier calibration, which remains usable until
            // it expires. The exchange stays in the window for the next fit.
            if (!node.latestUpdate) node.phase = Phase::failed;
        }
        return std::nullopt;
    }

    const DistributedAudioClockMapping& mapping = estimation.mapping;
    const auto anchor = mapping.receiverTime(mapping.hostReferenceNanoseconds);
    // The offset is receiver time minus host time at the mapping's reference instant: a reference
    // of 1,000 mapped to 1,250 gives 250.
    const auto offset =
        anchor ? signedOffset(*anchor, mapping.hostReferenceNanoseconds) : std::nullopt;
    if (!offset) {
        node.lastEstimationFailure = DistributedAudioSynchronizationErrorCase::invalidClockMapping;
        // Unlike a failed fit, this sets the phase even when an earlier calibration exists, so
        // synchronizedUpdate stops returning that one.
        node.phase = Phase::failed;
        return std::nullopt;
    }

    ClockSynchronizationUpdate update;
    update.nodeID = nodeID;
    update.sessionID = sessionID;
    update.generation = node.generation;
    update.calibrationID = freshIdentifier();
    update.mapping = mapping;
    // The values are positional and must follow the field order of ClockSyncEstimate; drift and
    // confidence are both doubles, so swapping them would still compile. Age is counted from
    // hostReceivedNanoseconds, the arrival of this reply.
    update.estimate = {*offset,
                       estimation.medianRoundTripNanoseconds,
                       mapping.driftPartsPerMillion(),
                       mapping.confidence,
                       hostReceivedNanoseconds,
                       mapping.uncertaintyMilliseconds,
                       estimation.acceptedExchangeCount,
                       estimation.rejectedOutlierCount};
    node.latestUpdate = update;
    node.lastEstimationFailure.reset();
    // A new calibration replaces one still waiting, whose acknowledgement then fails with
    // staleCalibration. The phase leaves synchronized until the new identifier is acknowledged.
    node.pendingCalibrationID = update.calibrationID;
    node.phase = Phase::estimating;
    return update;
}

void ClockSynchronizationService::acknowledgeCalibration(const DeviceID& nodeID,
                                                         const Uuid& sessionID,
                                                         const Uuid& generation,
                                                         const Uuid& calibrationID) {
    const NodeState& stored = sessionNode(nodeID, sessionID);
    if (stored.generation != generation) fail(Error::staleGeneration);
    if (!stored.latestUpdate) fail(Error::calibrationUnavailable);
    // An empty pending identifier compares unequal too, so acknowledging the same calibration
    // twice fails the second time.
    if (stored.pendingCalibrationID != calibrationID) fail(Error::staleCalibration);
    NodeState& node = nodes_[nodeID];
    node.pendingCalibrationID.reset();
    node.acknowledgedCalibrationID = calibrationID;
    node.phase = Phase::synchronized;
}

ClockSynchronizationUpdate ClockSynchronizationService::adoptUpdate(
    const ClockSynchronizationUpdate& update, const DeviceID& nodeID, const Uuid& sessionID,
    ClockSynchronizationTrigger trigger, std::uint64_t atHostTime) {
    configuration_.validate();
    // Works on a copy that is stored only at the end, so a refusal leaves the node untouched.
    NodeState node = sessionNode(nodeID, sessionID);
    // The update must be for this receiver and inside the expiration window. Its session and
    // generation are not compared, so it may stem from an earlier session of the same receiver.
    if (nodeID.isZero() || sessionID.isZero() || update.nodeID != nodeID ||
        !update.estimate.isInsideExpirationWindow(atHostTime,
                                                  configuration_.estimateExpirationNanoseconds)) {
        fail(Error::invalidIdentifier);
    }
    if (!update.mapping.isValid()) fail(Error::invalidConfiguration);
    const ClockSyncEstimate decayed =
        update.estimate.decayed(atHostTime, configuration_.confidenceHalfLifeNanoseconds);
    if (!std::isfinite(decayed.confidence) ||
        decayed.confidence < configuration_.minimumUsableConfidence) {
        fail(Error::calibrationUnavailable);
    }

    ClockSynchronizationUpdate adopted;
    adopted.nodeID = nodeID;
    adopted.sessionID = sessionID;
    adopted.generation = node.generation;
    adopted.calibrationID = freshIdentifier();
    adopted.mapping = update.mapping;
    adopted.estimate = update.estimate;
    // The decayed confidence and the new instant belong together. With a half-life of 30 s, 0.8
    // measured 30 s ago is stored as 0.4 measured now; keeping the old instant would decay it
    // twice. The expiration window also starts again here.
    adopted.estimate.confidence = decayed.confidence;
    adopted.estimate.measuredAtHostTime = atHostTime;

    node.trigger = trigger;
    node.latestUpdate = adopted;
    node.pendingCalibrationID = adopted.calibrationID;
    node.acknowledgedCalibrationID.reset();
    node.lastEstimationFailure.reset();
    node.phase = Phase::estimating;
    nodes_[nodeID] = std::move(node);
    return adopted;
}

std::optional<ClockSynchronizationUpdate> ClockSynchronizationService::pendingCalibration(
    const DeviceID& nodeID, const Uuid& sessionID) const {
    const auto found = nodes_.find(nodeID);
    if (found == nodes_.end() || found->second.sessionID != sessionID) return std::nullopt;
    const NodeState& node = found->second;
    // Once acknowledged, the pending identifier is empty and nothing is returned. A waiting update
    // is handed out as stored, with neither decay nor a window test.
    if (!node.latestUpdate || node.pendingCalibrationID != node.latestUpdate->calibrationID) {
        return std::nullopt;
    }
    return node.latestUpdate;
}

std::optional<ClockSynchronizationUpdate> ClockSynchronizationService::synchronizedUpdate(
    const DeviceID& nodeID, const Uuid& sessionID, std::uint64_t atHostTime) const {
    return synchronizedUpdate(nodeID, sessionID, atHostTime,
                              configuration_.minimumUsableConfidence);
}

std::optional<ClockSynchronizationUpdate> ClockSynchronizationService::synchronizedUpdate(
    const DeviceID& nodeID, const Uuid& sessionID, std::uint64_t atHostTime,
    double minimumConfidence) const {
    if (!std::isfinite(minimumConfidence) || !(minimumConfidence >= 0.0) ||
        !(minimumConfidence <= 1.0)) {
        return std::nullopt;
    }
    const auto found = nodes_.find(nodeID);
    if (found == nodes_.end() || found->second.sessionID != sessionID) return std::nullopt;
    const NodeState& node = found->second;
    // The identifier has to match as well as the phase, because recordReply leaves the previously
    // acknowledged identifier in place when it stores a new calibration.
    if (node.phase != Phase::synchronized || !node.latestUpdate ||
        node.acknowledgedCalibrationID != node.latestUpdate->calibrationID) {
        return std::nullopt;
    }
    const auto estimate =
        node.decayedEstimate(atHostTime, configuration_.confidenceHalfLifeNanoseconds,
                             configuration_.estimateExpirationNanoseconds);
    // Confidence 0.9 at an age of 60 s and a half-life of 30 s becomes 0.225, which passes a floor
    // of 0.15 but not 0.25. The negated comparison also refuses NaN.
    if (!estimate || !(estimate->confidence >= minimumConfidence)) return std::nullopt;
    ClockSynchronizationUpdate result = *node.latestUpdate;
    result.estimate = *estimate;
    return result;
}

bool ClockSynchronizationService::isSynchronized(const DeviceID& nodeID, const Uuid& sessionID,
                                                 std::uint64_t atHostTime) const {
    return synchronizedUpdate(nodeID, sessionID, atHostTime).has_value();
}

std::optional<DistributedAudioClockMapping> ClockSynchronizationService::latestMapping(
    const DeviceID& nodeID, std::uint64_t atHostTime) const {
    const auto found = nodes_.find(nodeID);
    if (found == nodes_.end() || !found->second.latestUpdate) return std::nullopt;
    const auto& update = *found->second.latestUpdate;
    // Only the age counts here: session, phase, acknowledgement and confidence are not examined,
    // so a calibration still pending can supply the mapping.
    if (!update.estimate.isInsideExpirationWindow(atHostTime,
                                                  configuration_.estimateExpirationNanoseconds)) {
        return std::nullopt;
    }
    return update.mapping;
}

std::vector<ClockSynchronizationNodeDiagnostic> ClockSynchronizationService::diagnostics(
    std::uint64_t atHostTime) const {
    std::vector<ClockSynchronizationNodeDiagnostic> rows;
    rows.reserve(nodes_.size());
    for (const auto& [nodeID, node] : nodes_) {
        ClockSynchronizationNodeDiagnostic row;
        row.nodeID = nodeID;
        row.sessionID = node.sessionID;
        row.generation = node.generation;
        row.trigger = node.trigger;
        row.lastEstimationFailure = node.lastEstimationFailure;
        row.observationCount = static_cast<int>(node.exchanges.size());
        row.pendingProbeCount = static_cast<int>(node.pendingHostSendTimes.size());
        row.estimate =
            node.decayedEstimate(atHostTime, configuration_.confidenceHalfLifeNanoseconds,
                                 configuration_.estimateExpirationNanoseconds);
        row.phase = node.phase;
        if (node.latestUpdate) {
            const auto& estimate = node.latestUpdate->estimate;
            const bool inWindow = estimate.isInsideExpirationWindow(
                atHostTime, configuration_.estimateExpirationNanoseconds);
            // The first comparison keeps the unsigned subtraction from wrapping when the
            // measurement lies after atHostTime.
            const bool olderThanHalfLife = estimate.measuredAtHostTime <= atHostTime &&
                                           atHostTime - estimate.measuredAtHostTime >
                                               configuration_.confidenceHalfLifeNanoseconds;
            // Changes the reported row, not the stored node. With a half-life of 30 s and an
            // expiration of 60 s, an estimate 45 s old is shown as stale yet still carries its
            // decayed figures.
            if (!inWindow || olderThanHalfLife) row.phase = Phase::stale;
        }
        rows.push_back(std::move(row));
    }
    // Sorting by the identifier's text makes the row order independent of how nodes_ iterates.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.nodeID.rawValue.uuidString() < b.nodeID.rawValue.uuidString();
    });
    return rows;
}

}  // namespace quorvel
