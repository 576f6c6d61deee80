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
    // The flow lives inside this run and every hook reads the run, so they
    // hold it by address.
    AcousticDistanceFlow::Hooks hooks;
    hooks.canStart = [] { return true; };
    hooks.orderedDeviceIDs = [this] { return std::vector<DeviceID>{initiator_.id, responder_.id}; };
    hooks.receiverBinding =
        [this](const DeviceID& id) -> std::optional<AcousticDistanceFlow::ReceiverBinding> {
        const auto* known = device(id);
        if (!known) return std::nullopt;
        return AcousticDistanceFlow::ReceiverBinding{clockSessionID_, known->sessionToken};
    };
    hooks.synchronizedUpdate = [](const DeviceID& id, const Uuid& deviceSessionID,
                                  std::uint64_t) -> std::optional<ClockSynchronizationUpdate> {
        ClockSynchronizationUpdate drawn;
        drawn.nodeID = id;
        drawn.sessionID = deviceSessionID;
        drawn.generation = Uuid::random();
        drawn.calibrationID = Uuid::random();
        return drawn;
    };
    hooks.now = [runner = runner_.get()] { return runner->now(); };
    hooks.dropPendingCalibrationPublication = [](const DeviceID&) {};
    hooks.send = [this](const DeviceID& id, ControlMessage message) {
        if (const auto* target = device(id); target && target->send)
            target->send(std::move(message));
    };
    hooks.displayName = [this](const DeviceID& id) {
        const auto* known = device(id);
        return known ? known->name : id.rawValue.uuidString();
    };
    hooks.cleanupReceiver = [this](const DeviceID& id, const std::string& reason) {
        if (onRefusal) onRefusal(id, reason);
    };
    hooks.publishStatus = [this](const std::string& text) {
        if (onStatus) onStatus(text);
    };
    hooks.record = [this]() -> std::optional<ActiveHostAcousticCalibration>& { return record_; };
    hooks.newSessionID = [this] { return sessionID_; };
    hooks.ended = [this](const AcousticDistanceOutcome& outcome) { finish(outcome); };
    flow_ = AcousticDistanceFlow::create(*runner_, std::move(hooks));
}

const HostRangingRun::Device* HostRangingRun::device(const DeviceID& id) const {
    if (id == initiator_.id) return &initiator_;
    if (id == responder_.id) return &responder_;
    return nullptr;
}

void HostRangingRun::finish(const AcousticDistanceOutcome& outcome) {
    if (finished_) return;
    finished_ = true;
    if (!onFinished) return;
    Outcome finished{outcome.result.has_value(),
                     status(),
                     outcome.attempts,
                     std::nullopt,
                     std::nullopt,
                     std::nullopt};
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
