#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "core/clock/clock_synchronization_configuration.hpp"
#include "core/clock/clock_synchronization_error.hpp"
#include "core/clock/clock_synchronization_update.hpp"
#include "core/clock/distributed_audio_clock_exchange.hpp"

namespace quorvel {

// Keeps one clock-synchronization session per receiver: hands out numbered
// probe tickets, matches replies to outstanding probes, keeps a sliding window
// of exchanges, refits on every reply and turns each fit into a calibration
// that becomes usable only once the receiver acknowledges exactly it. It never
// sends, sleeps or reads a clock: every instant (host uptime nanoseconds) is
// passed in. A value owned and mutated on one thread (the host model's main
// actor); a call that throws leaves the service as it was.
class ClockSynchronizationService {
public:
    // One receiver's session. Stored phase is never `stale`.
    struct NodeState {
        Uuid sessionID;
        Uuid generation;
        ClockSynchronizationTrigger trigger = ClockSynchronizationTrigger::initialConnection;
        ClockSynchronizationPhase phase = ClockSynchronizationPhase::probing;
        std::uint64_t startedAtHostTime = 0;
        std::uint64_t nextSequence = 1;
        std::map<std::uint64_t, std::uint64_t> pendingHostSendTimes;  // sequence → send time
        std::vector<DistributedAudioClockExchange> exchanges;         // arrival order
        std::optional<ClockSynchronizationUpdate> latestUpdate;
        std::optional<Uuid> pendingCalibrationID;
        std::optional<Uuid> acknowledgedCalibrationID;
        std::optional<DistributedAudioSynchronizationErrorCase> lastEstimationFailure;

        // The latest estimate, decayed to `atHostTime`, while inside the window.
        std::optional<ClockSyncEstimate> decayedEstimate(std::uint64_t atHostTime,
                                                         std::uint64_t confidenceHalfLife,
                                                         std::uint64_t expiration) const;

        bool operator==(const NodeState&) const = default;
    };

    // `makeIdentifier` draws generations and calibration identifiers; tests
    // pass a seeded one. The configuration is checked when sessions begin.
    explicit ClockSynchronizationService(ClockSynchronizationConfiguration configuration,
                                         std::function<Uuid()> makeIdentifier = Uuid::random);

    const ClockSynchronizationConfiguration& configuration() const { return configuration_; }
    const std::map<DeviceID, NodeState>& nodes() const { return nodes_; }

    Uuid beginSession(const DeviceID& nodeID, const Uuid& sessionID,
                      ClockSynchronizationTrigger trigger, std::uint64_t startedAtHostTime);
    std::optional<Uuid> restartSessionIfFailed(const DeviceID& nodeID, const Uuid& sessionID,
                                               ClockSynchronizationTrigger trigger,
                                               std::uint64_t startedAtHostTime);
    void refresh(const DeviceID& nodeID, const Uuid& sessionID,
                 ClockSynchronizationTrigger trigger);
    ClockSynchronizationProbeTicket issueProbe(const DeviceID& nodeID, const Uuid& sessionID,
                                               std::uint64_t hostSentNanoseconds);
    // Estimation failures are not thrown: they leave no update, and show in the
    // phase and `lastEstimationFailure`. Invalid timestamps rethrow the
    // exchange's DistributedAudioSynchronizationError (the probe is consumed).
    std::optional<ClockSynchronizationUpdate> recordReply(
        const DeviceID& nodeID, const Uuid& sessionID, const Uuid& generation,
        std::uint64_t sequence, std::uint64_t hostSentNanoseconds,
        std::uint64_t receiverReceivedNanoseconds, std::uint64_t receiverSentNanoseconds,
        std::uint64_t hostReceivedNanoseconds);
    void acknowledgeCalibration(const DeviceID& nodeID, const Uuid& sessionID,
                                const Uuid& generation, const Uuid& calibrationID);
    ClockSynchronizationUpdate adoptUpdate(const ClockSynchronizationUpdate& update,
                                           const DeviceID& nodeID, const Uuid& sessionID,
                                           ClockSynchronizationTrigger trigger,
                                           std::uint64_t atHostTime);

    std::optional<ClockSynchronizationUpdate> pendingCalibration(const DeviceID& nodeID,
                                                                 const Uuid& sessionID) const;
    std::optional<ClockSynchronizationUpdate> synchronizedUpdate(const DeviceID& nodeID,
                                                                 const Uuid& sessionID,
                                                                 std::uint64_t atHostTime) const;
    std::optional<ClockSynchronizationUpdate> synchronizedUpdate(const DeviceID& nodeID,
                                                                 const Uuid& sessionID,
                                                                 std::uint64_t atHostTime,
                                                                 double minimumConfidence) const;
    bool isSynchronized(const DeviceID& nodeID, const Uuid& sessionID,
                        std::uint64_t atHostTime) const;
    std::optional<DistributedAudioClockMapping> latestMapping(const DeviceID& nodeID,
                                                              std::uint64_t atHostTime) const;
    // Sorted by the identifier's upper-case text.
    std::vector<ClockSynchronizationNodeDiagnostic> diagnostics(std::uint64_t atHostTime) const;

    void removeNode(const DeviceID& nodeID) { nodes_.erase(nodeID); }
    void removeAllNodes() { nodes_.clear(); }

private:
    Uuid freshIdentifier() const;
    Uuid startFreshNode(const DeviceID& nodeID, const Uuid& sessionID,
                        ClockSynchronizationTrigger trigger, std::uint64_t startedAtHostTime);
    // The node of `nodeID` in `sessionID`; throws unknownNode or sessionMismatch.
    const NodeState& sessionNode(const DeviceID& nodeID, const Uuid& sessionID) const;

    ClockSynchronizationConfiguration configuration_;
    std::function<Uuid()> makeIdentifier_;
    std::map<DeviceID, NodeState> nodes_;
};

}  // namespace quorvel
