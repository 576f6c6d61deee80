// The device clock the host keeps with every admitted receiver: a probe round
// every ten seconds, the replies fitted by the clock service, each round's
// last calibration published 100 ms after it was made, the receiver's
// acknowledgement that makes it usable, and the rows the calibration panel
// lists.

#include <algorithm>

#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/connection/pending_receiver.hpp"
#include "app/model/host_state_publisher.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/localized_standard_compare.hpp"

namespace quorvel {

bool AcousticFlowsController::currentSession(const DeviceID& receiver,
                                             const Uuid& deviceSessionID) const {
    const PendingReceiver* pending = record(receiver);
    return pending && pending->connectionState.request().id == deviceSessionID;
}

// A pulse, a listener localization and a room run bind every participant's
// messages to the calibration its clock had when the flow started; a
// receiver keeps only the calibration it acknowledged last, so a new one
// would make it judge the flow's times by another. The clock holds until
// the flow has ended.
bool AcousticFlowsController::isHeldForBoundFlow(const DeviceID& receiver) const {
    return (records_.activeSurroundGroupPulse &&
            records_.activeSurroundGroupPulse->involves(receiver)) ||
           (records_.activeListenerLocalization &&
            records_.activeListenerLocalization->involves(receiver)) ||
           (records_.activeRoomAcousticMeasurement &&
            records_.activeRoomAcousticMeasurement->involves(receiver));
}

bool AcousticFlowsController::isDistanceMeasurementBegun() const {
    return records_.activeAcousticCalibration && records_.activeAcousticCalibration->hasBegun;
}

// --- start and stop ------------------------------------------------------------------------

void AcousticFlowsController::startDeviceClock(const DeviceID& receiver,
                                               const Uuid& deviceSessionID) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // An earlier session of the receiver ends first, with its stop command.
    stopDeviceClock(receiver);
    try {
        deviceClockService_.beginSession(receiver, deviceSessionID,
                                         ClockSynchronizationTrigger::initialConnection, now());
    } catch (const std::exception&) {
        // The receiver stays without a clock until it is admitted again; the
        // flows that need one stay unavailable.
        publishDeviceClockDiagnostics();
        return;
    }
    publishDeviceClockDiagnostics();
    const std::uint64_t loopID = ++lastLoopID_;
    deviceClockTasks_[receiver] = ProbeLoop{deviceSessionID, loopID, TaskHandle{}};
    scheduleProbeStep(receiver, loopID, std::chrono::nanoseconds::zero(), -1);
}

void AcousticFlowsController::stopDeviceClock(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (auto found = deviceClockTasks_.find(receiver); found != deviceClockTasks_.end()) {
        found->second.timer.cancel();
        deviceClockTasks_.erase(found);
    }
    cancelCalibrationPublish(receiver);
    const auto diagnostics = deviceClockService_.diagnostics(now());
    auto node = std::find_if(diagnostics.begin(), diagnostics.end(),
                             [&](const auto& entry) { return entry.nodeID == receiver; });
    if (node != diagnostics.end() && record(receiver)) {
        delegate_.send(receiver,
                       ControlMessage::make<ControlMessage::Kind::deviceClock>(
                           DeviceClockControl::stop(node->sessionID, receiver, node->generation)));
    }
    deviceClockService_.removeNode(receiver);
    publishDeviceClockDiagnostics();
}

void AcousticFlowsController::stopAllDeviceClocks() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    for (auto& [receiver, loop] : deviceClockTasks_) loop.timer.cancel();
    deviceClockTasks_.clear();
    for (auto& [receiver, task] : deviceClockCalibrationPublishTasks_) task.cancel();
    deviceClockCalibrationPublishTasks_.clear();
    deviceClockCalibrationPublishGenerations_.clear();
    deviceClockService_.removeAllNodes();
    publisher_.publish([](HostPublishedState& s) { s.deviceClockDiagnostics.clear(); });
}

void AcousticFlowsController::cancelCalibrationPublish(const DeviceID& receiver) {
    if (auto found = deviceClockCalibrationPublishTasks_.find(receiver);
        found != deviceClockCalibrationPublishTasks_.end()) {
        found->second.cancel();
        deviceClockCalibrationPublishTasks_.erase(found);
    }
    deviceClockCalibrationPublishGenerations_.erase(receiver);
}

// --- the probe task ------------------------------------------------------------------------

// Step -1 opens a round; steps 0 to 5 send the round's probes, 40 ms apart;
// step 6 is the pause before the next round.
void AcousticFlowsController::scheduleProbeStep(const DeviceID& receiver, std::uint64_t loopID,
                                                std::chrono::nanoseconds delay, int probeIndex) {
    auto found = deviceClockTasks_.find(receiver);
    if (found == deviceClockTasks_.end() || found->second.loopID != loopID) return;
    found->second.timer = services_.mainActor.postDelayed(
        delay, [weak = weak_from_this(), receiver, loopID, probeIndex] {
            if (auto self = weak.lock()) self->runProbeStep(receiver, loopID, probeIndex);
        });
}

void AcousticFlowsController::runProbeStep(const DeviceID& receiver, std::uint64_t loopID,
                                           int probeIndex) {
    auto found = deviceClockTasks_.find(receiver);
    if (found == deviceClockTasks_.end() || found->second.loopID != loopID) return;
    const Uuid sessionID = found->second.deviceSessionID;
    if (probeIndex >= 0 && probeIndex < kProbesPerRound) {
        sendDeviceClockProbe(receiver, sessionID);
        const int next = probeIndex + 1;
        scheduleProbeStep(receiver, loopID, kProbeSpacing, next);
        return;
    }
    if (probeIndex == kProbesPerRound) {
        scheduleProbeStep(receiver, loopID, kRoundPause, -1);
        return;
    }
    // A new round. The receiver left, or came back under another session:
    // this task is over.
    if (!currentSession(receiver, sessionID)) {
        deviceClockTasks_.erase(found);
        return;
    }
    // A begun measurement of this receiver holds its clock; a full round
    // follows as soon as it ends.
    if (isDistanceMeasurementBegun() && records_.activeAcousticCalibration->involves(receiver)) {
        scheduleProbeStep(receiver, loopID, kHeldRecheck, -1);
        return;
    }
    restartDeviceClockIfFailed(receiver, sessionID);
    try {
        deviceClockService_.refresh(receiver, sessionID,
                                    ClockSynchronizationTrigger::periodicRefresh);
    } catch (const std::exception&) {
        // No node for this session: the probes below are skipped.
    }
    runProbeStep(receiver, loopID, 0);
}

void AcousticFlowsController::restartDeviceClockIfFailed(const DeviceID& receiver,
                                                         const Uuid& deviceSessionID) {
    std::optional<Uuid> generation;
    try {
        generation = deviceClockService_.restartSessionIfFailed(
            receiver, deviceSessionID, ClockSynchronizationTrigger::periodicRefresh, now());
    } catch (const std::exception&) {
        return;
    }
    if (!generation) return;
    cancelCalibrationPublish(receiver);
    publishDeviceClockDiagnostics();
}

void AcousticFlowsController::sendDeviceClockProbe(const DeviceID& receiver,
                                                   const Uuid& deviceSessionID) {
    // A running flow bound to this clock keeps its calibration the current
    // one: no probe goes out, and none is counted.
    if (isHeldForBoundFlow(receiver) || isDistanceMeasurementBegun() || !record(receiver)) return;
    DeviceClockProbe probe;
    try {
        const ClockSynchronizationProbeTicket ticket =
            deviceClockService_.issueProbe(receiver, deviceSessionID, now());
        probe = DeviceClockProbe{deviceSessionID, receiver, ticket.generation, ticket.sequence,
                                 ticket.hostSentNanoseconds};
        probe.validate();
    } catch (const std::exception&) {
        return;
    }
    delegate_.send(receiver, ControlMessage::make<ControlMessage::Kind::deviceClock>(
                                 DeviceClockControl::probe(probe)));
}

// --- replies -------------------------------------------------------------------------------

void AcousticFlowsController::handleDeviceClockReply(const DeviceClockReply& reply,
                                                     const DeviceID& sender,
                                                     std::uint64_t receivedAtNanoseconds) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    try {
        reply.validate();
    } catch (const std::exception&) {
        delegate_.cleanupReceiver(sender, "올바르지 않은 공통 시계 응답을 차단했습니다.");
        return;
    }
    if (reply.receiverID != sender || !currentSession(sender, reply.sessionID)) {
        delegate_.cleanupReceiver(sender, "다른 기기 또는 세션의 공통 시계 응답을 차단했습니다.");
        return;
    }
    if (isHeldForBoundFlow(sender) || isDistanceMeasurementBegun()) return;
    std::optional<ClockSynchronizationUpdate> update;
    try {
        update = deviceClockService_.recordReply(
            sender, reply.sessionID, reply.generation, reply.sequence, reply.hostSentNanoseconds,
            reply.receiverReceivedNanoseconds, reply.receiverSentNanoseconds,
            receivedAtNanoseconds);
    } catch (const std::exception&) {
        // A late reply to an earlier round, or one of a replaced node: the
        // node's state shows what happened.
        publishDeviceClockDiagnostics();
        return;
    }
    if (update) scheduleDeviceClockCalibrationPublish(sender, reply.sessionID, update->generation);
}

// --- calibrations --------------------------------------------------------------------------

// Each new update of a round replaces the scheduled publication, so only the
// round's last calibration goes out.
void AcousticFlowsController::scheduleDeviceClockCalibrationPublish(const DeviceID& receiver,
                                                                    const Uuid& deviceSessionID,
                                                                    const Uuid& generation) {
    cancelCalibrationPublish(receiver);
    const Uuid token = Uuid::random();
    deviceClockCalibrationPublishGenerations_[receiver] = token;
    deviceClockCalibrationPublishTasks_[receiver] = services_.mainActor.postDelayed(
        kCalibrationPublishDelay,
        [weak = weak_from_this(), receiver, deviceSessionID, token, generation] {
            if (auto self = weak.lock()) {
                self->publishPendingDeviceClockCalibration(receiver, deviceSessionID, token,
                                                           generation);
            }
        });
}

void AcousticFlowsController::publishPendingDeviceClockCalibration(const DeviceID& receiver,
                                                                   const Uuid& deviceSessionID,
                                                                   const Uuid& publishGeneration,
                                                                   const Uuid& generation) {
    if (!currentSession(receiver, deviceSessionID)) return;
    if (isHeldForBoundFlow(receiver) || isDistanceMeasurementBegun()) return;
    auto token = deviceClockCalibrationPublishGenerations_.find(receiver);
    if (token == deviceClockCalibrationPublishGenerations_.end() ||
        token->second != publishGeneration) {
        return;
    }
    // What is pending when the task runs goes out, not the update that
    // scheduled it; a node restarted since has nothing of this generation.
    const auto pending = deviceClockService_.pendingCalibration(receiver, deviceSessionID);
    if (!pending || pending->generation != generation) return;
    deviceClockCalibrationPublishTasks_.erase(receiver);
    deviceClockCalibrationPublishGenerations_.erase(receiver);
    sendDeviceClockCalibration(*pending, receiver, deviceSessionID);
}

void AcousticFlowsController::sendDeviceClockCalibration(const ClockSynchronizationUpdate& update,
                                                         const DeviceID& receiver,
                                                         const Uuid& deviceSessionID) {
    const DeviceClockCalibration calibration{deviceSessionID, receiver, update.generation,
                                             update.calibrationID, update.mapping};
    try {
        calibration.validate();
    } catch (const std::exception&) {
        return;
    }
    if (record(receiver)) {
        delegate_.send(receiver, ControlMessage::make<ControlMessage::Kind::deviceClock>(
                                     DeviceClockControl::calibration(calibration)));
    }
    publishDeviceClockDiagnostics();
}

void AcousticFlowsController::handleDeviceClockAcknowledgement(
    const DeviceClockAcknowledgement& acknowledgement, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    try {
        acknowledgement.validate();
    } catch (const std::exception&) {
        delegate_.cleanupReceiver(sender, "올바르지 않은 공통 시계 확인 응답을 차단했습니다.");
        return;
    }
    if (acknowledgement.receiverID != sender ||
        !currentSession(sender, acknowledgement.sessionID)) {
        delegate_.cleanupReceiver(sender, "다른 기기 또는 세션의 공통 시계 확인을 차단했습니다.");
        return;
    }
    try {
        deviceClockService_.acknowledgeCalibration(sender, acknowledgement.sessionID,
                                                   acknowledgement.generation,
                                                   acknowledgement.calibrationID);
    } catch (const std::exception&) {
        // An older calibration than the pending one: the next round makes a
        // new one.
        return;
    }
    publishDeviceClockDiagnostics();
    sendAcousticCalibrationStart();
}

// --- diagnostics ---------------------------------------------------------------------------

void AcousticFlowsController::publishDeviceClockDiagnostics() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    std::vector<DeviceClockDiagnosticSummary> rows;
    // The service lists its nodes by id; the stable sort keeps that order
    // among equal names.
    for (auto& diagnostic : deviceClockService_.diagnostics(now())) {
        const DeviceID id = diagnostic.nodeID;
        rows.push_back({id, delegate_.deviceDisplayName(id), std::move(diagnostic)});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return localizedStandardLess(a.deviceName, b.deviceName);
    });
    publisher_.publish([&](HostPublishedState& s) { s.deviceClockDiagnostics = std::move(rows); });
}

}  // namespace quorvel
