#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/acoustic/acoustic_distance_flow.hpp"
#include "core/acoustic/acoustic_environment_assessment.hpp"
#include "core/acoustic/acoustic_ranging_estimator.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// The host's distance flow between two receivers, driven by a tool that
// runs no host model (the command-line tool, the simulator's room survey):
// the same plan, retries, common start, result and 35 s deadline as the
// host's, with the tool's own devices in place of the model's receivers.
// Every outcome is one status line.
//
// The tool keeps no device clock: each start is bound to a clock session
// drawn for the run and a generation and calibration drawn for the start,
// which a receiver without a device clock takes as they come.
//
// Threads: everything on `runner`.
class HostRangingRun : public std::enable_shared_from_this<HostRangingRun>,
                       private AcousticDistanceFlow::Delegate {
public:
    static constexpr std::chrono::seconds kDeadline = AcousticDistanceFlow::kTimeout;
    static constexpr std::string_view kIdleStatus = AcousticDistanceFlow::kIdleStatus;

    struct Device {
        DeviceID id;
        std::string name;
        // Its current program-audio session token, which binds the request.
        Bytes sessionToken;
        std::function<void(ControlMessage)> send;
    };
    struct Outcome {
        bool succeeded = false;
        std::string status;
        int attempts = 0;
        std::optional<AcousticRangeEstimate> estimate;
        std::optional<AcousticEnvironmentAssessment> assessment;
        // The two observations joined, when the result was accepted.
        std::optional<BidirectionalAcousticExchange> exchange;
    };

    // `sessionID` names the measurement: a random one unless the caller
    // ranges several pairs under one session.
    static std::shared_ptr<HostRangingRun> create(std::shared_ptr<TaskRunner> runner,
                                                  Device initiator, Device responder,
                                                  Uuid sessionID = Uuid::random());
    HostRangingRun(const HostRangingRun&) = delete;
    HostRangingRun& operator=(const HostRangingRun&) = delete;

    std::function<void(const std::string&)> onStatus;
    // A device whose report failed its check or named another device: the
    // caller drops its connection with `reason`.
    std::function<void(const DeviceID&, const std::string& reason)> onRefusal;
    // Once, when the run has ended: refused at its start or measured to its
    // end.
    std::function<void(const Outcome&)> onFinished;

    void start();
    void handle(const ControlMessage& message, const DeviceID& sender);
    // Stops a running measurement; both devices are told.
    void cancel(std::optional<std::string> status);

    const std::string& status() const { return flow_->status(); }
    bool running() const { return record_.has_value(); }
    // The running attempt's challenge, once its start went out.
    std::optional<Uuid> startedChallenge() const {
        if (!record_ || !record_->hasBegun) return std::nullopt;
        return record_->challengeID;
    }

private:
    HostRangingRun(std::shared_ptr<TaskRunner> runner, Device initiator, Device responder,
                   Uuid sessionID);

    const Device* device(const DeviceID& id) const;
    void finish(const AcousticDistanceOutcome& outcome);

    // AcousticDistanceFlow::Delegate: the flow lives inside this run and
    // reads the run's two devices.
    bool canStart() const override { return true; }
    std::vector<DeviceID> orderedDeviceIDs() const override;
    std::optional<AcousticDistanceFlow::ReceiverBinding> receiverBinding(
        const DeviceID& id) const override;
    std::optional<ClockSynchronizationUpdate> synchronizedUpdate(const DeviceID& id,
                                                                 const Uuid& deviceSessionID,
                                                                 std::uint64_t) const override;
    std::uint64_t now() const override { return runner_->now(); }
    void dropPendingCalibrationPublication(const DeviceID&) override {}
    void send(const DeviceID& id, ControlMessage message) override;
    std::string displayName(const DeviceID& id) const override;
    void cleanupReceiver(const DeviceID& id, const std::string& reason) override;
    void publishStatus(const std::string& text) override;
    std::optional<ActiveHostAcousticCalibration>& record() override { return record_; }
    Uuid newSessionID() override { return sessionID_; }
    void ended(const AcousticDistanceOutcome& outcome) override { finish(outcome); }

    const std::shared_ptr<TaskRunner> runner_;
    const Device initiator_;
    const Device responder_;
    const Uuid sessionID_;
    // The clock session each device's starts are bound to.
    const Uuid clockSessionID_ = Uuid::random();
    std::optional<ActiveHostAcousticCalibration> record_;
    std::shared_ptr<AcousticDistanceFlow> flow_;
    bool finished_ = false;
};

}  // namespace quorvel
