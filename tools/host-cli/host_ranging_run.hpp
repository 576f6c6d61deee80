#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/acoustic/acoustic_calibration_messages.hpp"
#include "core/acoustic/acoustic_environment_assessment.hpp"
#include "core/acoustic/acoustic_ranging_estimator.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// The host's half of the distance measurement between two receivers, as a
// tool runs it until the model's acoustic flows do: the two requests of the
// measurement plan at the retry policy's level, the devices' statuses, the
// common start 1.5 s ahead (the responder 700 ms after the initiator), the
// two observations joined into a distance with its confidence and the
// room's verdict, louder retries when a chirp was not found, and one 35 s
// deadline for all attempts, after which both devices are told to cancel.
// Every outcome is one status line.
//
// Without a device clock yet, each start is bound to a clock session,
// generation and calibration drawn for it.
//
// Threads: everything on `runner`.
class HostRangingRun : public std::enable_shared_from_this<HostRangingRun> {
public:
    static constexpr std::chrono::seconds kDeadline{35};
    static constexpr std::uint64_t kStartLeadNanoseconds = 1'500'000'000;
    static constexpr std::string_view kIdleStatus =
        "두 기기에서 직접 허용하면 짧은 측정음으로 기기 사이 거리를 제안할 수 있습니다.";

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
    std::function<void(const Outcome&)> onFinished;

    void start();
    void handle(const ControlMessage& message, const DeviceID& sender);
    // Stops a running measurement; both devices are told.
    void cancel(std::optional<std::string> status);

    const std::string& status() const { return status_; }
    bool running() const { return active_.has_value(); }
    // The running attempt's challenge, once its start went out.
    std::optional<Uuid> startedChallenge() const {
        if (!active_ || !active_->hasBegun) return std::nullopt;
        return active_->challengeID;
    }

private:
    struct Active {
        Uuid sessionID;
        Uuid challengeID;
        std::map<DeviceID, AcousticCalibrationRequest> requests;
        std::set<DeviceID> ready;
        std::map<DeviceID, AcousticCalibrationObservation> observations;
        bool hasBegun = false;
        int attemptIndex = 0;
    };

    HostRangingRun(std::shared_ptr<TaskRunner> runner, Device initiator, Device responder,
                   Uuid sessionID);

    std::optional<std::map<DeviceID, AcousticCalibrationRequest>> plan(Uuid session, Uuid challenge,
                                                                       double level) const;
    void handleStatus(const AcousticCalibrationStatus& status, const DeviceID& sender);
    void handleObservation(const AcousticCalibrationObservation& observation,
                           const DeviceID& sender);
    void sendStart();
    bool retry(std::optional<AcousticCalibrationFailure> failure);
    void finishWithResult();
    std::string failureText(std::optional<AcousticCalibrationFailure> failure,
                            const DeviceID& device) const;
    const Device* device(const DeviceID& id) const;
    void send(const DeviceID& id, AcousticCalibrationControl control) const;
    void setStatus(std::string text);
    void finish(bool succeeded, std::optional<AcousticRangeEstimate> estimate = std::nullopt,
                std::optional<AcousticEnvironmentAssessment> assessment = std::nullopt,
                std::optional<BidirectionalAcousticExchange> exchange = std::nullopt);

    const std::shared_ptr<TaskRunner> runner_;
    const Device initiator_;
    const Device responder_;
    const Uuid sessionID_;
    std::optional<Active> active_;
    TaskHandle deadline_;
    std::string status_{kIdleStatus};
    int attempts_ = 0;
    bool finished_ = false;
};

}  // namespace quorvel
