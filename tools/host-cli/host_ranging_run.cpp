/*
 * Runs one acoustic distance measurement between two devices, acting as the host that
 * AcousticDistanceFlow calls back for device order, session bindings, sending and names. The
 * caller starts it and feeds in control messages, which go on to the flow; the flow's outcome
 * comes back through finish and reaches the caller as onFinished. start and handle must be called
 * on the runner's queue.
 */
#include "tools/host-cli/host_ranging_run.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;

}  // namespace

std::shared_ptr<HostRangingRun> HostRangingRun::create(std::shared_ptr<TaskRunner> runner,
                                                       Device initiator, Device responder,
                                                       Uuid sessionID) {
    return std::shared_ptr<HostRangingRun>(new HostRangingRun(
        std::move(runner), std::move(initiator), std::move(responder), sessionID));
}

HostRangingRun::HostRangingRun(std::shared_ptr<TaskRunner> runner, Device initiator,
                               Device responder, Uuid sessionID)
    : runner_(std::move(runner)),
      initiator_(std::move(initiator)),
      responder_(std::move(responder)),
      sessionID_(sessionID) {
    // Created in the body, once runner_ and both devices are set, because the flow is handed the
    // runner and this object.
    flow_ = AcousticDistanceFlow::create(*runner_, *this);
}

std::vector<DeviceID> HostRangingRun::orderedDeviceIDs() const {
    return {initiator_.id, responder_.id};
}

// Both devices share one clock session ID but keep their own session tokens. An unknown ID gets no
// binding.
std::optional<AcousticDistanceFlow::ReceiverBinding> HostRangingRun::receiverBinding(
    const DeviceID& id) const {
    const auto* known = device(id);
    if (!known) return std::nullopt;
    return AcousticDistanceFlow::ReceiverBinding{clockSessionID_, known->sessionToken};
}

// Measures nothing: it makes up an update with fresh random IDs at each call, so two calls for one
// device differ in generation. The time argument is ignored.
std::optional<ClockSynchronizationUpdate> HostRangingRun::synchronizedUpdate(
    const DeviceID& id, const Uuid& deviceSessionID, std::uint64_t) const {
    ClockSynchronizationUpdate drawn;
    drawn.nodeID = id;
    drawn.sessionID = deviceSessionID;
    drawn.generation = Uuid::random();
    drawn.calibrationID = Uuid::random();
    return drawn;
}

// A message for an unknown device, or one without a send callback, is dropped silently.
void HostRangingRun::send(const DeviceID& id, ControlMessage message) {
    if (const auto* target = device(id); target && target->send) target->send(std::move(message));
}

std::string HostRangingRun::displayName(const DeviceID& id) const {
    const auto* known = device(id);
    return known ? known->name : id.rawValue.uuidString();
}

void HostRangingRun::cleanupReceiver(const DeviceID& id, const std::string& reason) {
    if (onRefusal) onRefusal(id, reason);
}

void HostRangingRun::publishStatus(const std::string& text) {
    if (onStatus) onStatus(text);
}

// The pointer refers to a member, so it is good only while this run lives.
const HostRangingRun::Device* HostRangingRun::device(const DeviceID& id) const {
    if (id == initiator_.id) return &initiator_;
    if (id == responder_.id) return &responder_;
    return nullptr;
}

void HostRangingRun::finish(const AcousticDistanceOutcome& outcome) {
    if (finished_) return;
    // Set before the callback, so a finish that onFinished triggers returns at once and the caller
    // hears one outcome.
    finished_ = true;
    if (!onFinished) return;
    Outcome finished{outcome.result.has_value(),
                     status(),
                     outcome.attempts,
                     std::nullopt,
                     std::nullopt,
                     std::nullopt};
    // Without a result the three optional fields stay empty, and the status text has to explain
    // the end.
    if (outcome.result) {
        finished.estimate = outcome.result->estimate;
        finished.assessment = outcome.result->assessment;
        finished.exchange = outcome.result->exchange;
    }
    onFinished(finished);
}

void HostRangingRun::start() {
    QUORVEL_ASSERT_ON_QUEUE(*runner_);
    flow_->start();
    // A start the flow refused ends the run with its text.
    if (!record_) finish({});
}

// Other message kinds are ignored, so the caller may pass on everything it receives.
void HostRangingRun::handle(const ControlMessage& message, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(*runner_);
    if (const auto* status = message.getIf<Kind::acousticCalibrationStatus>()) {
        flow_->handleStatus(status->payload, sender);
    } else if (const auto* observation = message.getIf<Kind::acousticCalibrationObservation>()) {
        flow_->handleObservation(observation->payload, sender);
    }
}

void HostRangingRun::cancel(std::optional<std::string> status) {
    flow_->cancel(std::move(status));
}

}  // namespace quorvel
