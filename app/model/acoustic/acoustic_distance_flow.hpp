#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/acoustic/active_host_acoustic_calibration.hpp"
#include "core/acoustic/acoustic_calibration_messages.hpp"
#include "core/acoustic/acoustic_environment_assessment.hpp"
#include "core/acoustic/acoustic_ranging_estimator.hpp"
#include "core/acoustic/bidirectional_acoustic_exchange.hpp"
#include "core/clock/clock_synchronization_update.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

struct ControlMessage;

// The two requests of one attempt between `initiator` and `responder`, each
// bound to its device's program-audio session token, both chirps at
// `targetPeakDBFS`. Unchecked.
std::map<DeviceID, AcousticCalibrationRequest> acousticDistanceRequests(
    const Uuid& sessionID, const Uuid& challengeID, const DeviceID& initiator,
    const Bytes& initiatorToken, const DeviceID& responder, const Bytes& responderToken,
    double targetPeakDBFS);
// The device's name followed by what went wrong.
std::string acousticCalibrationFailureText(std::optional<AcousticCalibrationFailure> failure,
                                           const std::string& deviceName);
std::string_view acousticEnvironmentVerdict(AcousticEnvironmentCondition condition);
// "기기 사이 거리 약 123 cm · 신뢰도 88% · …".
std::string acousticDistanceResultText(double distanceMeters, double confidence,
                                       AcousticEnvironmentCondition condition);

// What an accepted measurement found: the two observations joined, the
// room's verdict on them and the distance with its confidence.
struct AcousticDistanceResult {
    BidirectionalAcousticExchange exchange;
    AcousticEnvironmentAssessment assessment;
    AcousticRangeEstimate estimate;
};

// How a measurement ended: after how many attempts, with its result when the
// distance was accepted.
struct AcousticDistanceOutcome {
    int attempts = 0;
    std::optional<AcousticDistanceResult> result;
};

// The distance between the two end speakers by two-way chirp ranging: both
// devices are asked to measure, each asks its own user; once both are ready
// and both device clocks are usable their emissions are fixed on the common
// clock 1.5 s ahead (the responder 700 ms after the initiator); the two
// observations give the distance, its confidence and the room's verdict. A
// chirp not found is tried again louder, up to three attempts within one
// 35 s deadline. Every outcome is a status line; nothing is stored. Main
// actor only.
class AcousticDistanceFlow : public std::enable_shared_from_this<AcousticDistanceFlow> {
public:
    static constexpr std::chrono::seconds kTimeout{35};
    static constexpr double kStartLeadMilliseconds = 1500;
    static constexpr double kMinimumConfidence = 0.62;
    static constexpr std::string_view kIdleStatus =
        "두 기기에서 직접 허용하면 짧은 측정음으로 기기 사이 거리를 제안할 수 있습니다.";

    struct ReceiverBinding {
        Uuid deviceSessionID;
        std::optional<Bytes> audioSessionToken;
    };
    // What the measurement asks of the host. Main actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The readiness getter of the measurement.
        virtual bool canStart() const = 0;
        // The speakers in identification order: first and last are measured.
        virtual std::vector<DeviceID> orderedDeviceIDs() const = 0;
        // None for a receiver that is not connected.
        virtual std::optional<ReceiverBinding> receiverBinding(const DeviceID& receiver) const = 0;
        virtual std::optional<ClockSynchronizationUpdate> synchronizedUpdate(
            const DeviceID& receiver, const Uuid& deviceSessionID,
            std::uint64_t hostNanoseconds) const = 0;
        // The host clock (uptime nanoseconds).
        virtual std::uint64_t now() const = 0;
        // Drops the device's scheduled calibration publication, so that no
        // newer calibration reaches a device bound to the current one.
        virtual void dropPendingCalibrationPublication(const DeviceID& receiver) = 0;
        virtual void send(const DeviceID& receiver, ControlMessage message) = 0;
        virtual std::string displayName(const DeviceID& receiver) const = 0;
        virtual void cleanupReceiver(const DeviceID& receiver, const std::string& reason) = 0;
        virtual void publishStatus(const std::string& text) = 0;
        // Where the running measurement is kept, for the rest of the host to
        // read.
        virtual std::optional<ActiveHostAcousticCalibration>& record() = 0;
        // The session of the next measurement (a survey ranges many pairs
        // under one; the host's own measurements take a random one), and who
        // hears how each running measurement ended, once its status line is
        // set.
        virtual Uuid newSessionID() = 0;
        virtual void ended(const AcousticDistanceOutcome& outcome) = 0;
    };

    // The delegate outlives the flow.
    static std::shared_ptr<AcousticDistanceFlow> create(MainActor& mainActor, Delegate& delegate);
    AcousticDistanceFlow(const AcousticDistanceFlow&) = delete;
    AcousticDistanceFlow& operator=(const AcousticDistanceFlow&) = delete;

    void start();
    void handleStatus(const AcousticCalibrationStatus& status, const DeviceID& sender);
    void handleObservation(const AcousticCalibrationObservation& observation,
                           const DeviceID& sender);
    // Fixes the common start once every device is ready and both clocks are
    // usable; does nothing otherwise. Also called after every accepted
    // device-clock acknowledgement.
    void sendStart();
    // Without a running measurement only publishes `status`, when given.
    void cancel(std::optional<std::string> status);

    const std::optional<ActiveHostAcousticCalibration>& active() const {
        return delegate_.record();
    }
    bool hasBegun() const { return active() && active()->hasBegun; }
    bool involves(const DeviceID& receiver) const {
        return active() && active()->requests.contains(receiver);
    }
    const std::string& status() const { return status_; }

private:
    AcousticDistanceFlow(MainActor& mainActor, Delegate& delegate);

    void publish(std::string text);
    void tellEnded(int attempts, std::optional<AcousticDistanceResult> result) const;
    bool retry(std::optional<AcousticCalibrationFailure> failure);
    void finishWithResult();
    void send(const DeviceID& receiver, AcousticCalibrationControl control) const;

    MainActor& mainActor_;
    Delegate& delegate_;
    TaskHandle timeout_;
    std::string status_{kIdleStatus};
};

}  // namespace quorvel
