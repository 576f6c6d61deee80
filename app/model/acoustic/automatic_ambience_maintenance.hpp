#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/seams/ambience_maintenance_seam.hpp"
#include "core/room/automatic_ambience_maintenance_scheduler.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// The runtime line of a decision, "다음 안전 점검 예정 · 약 30분 후" for the
// interval still to wait; none for the ready disposition, whose line says
// how its start went.
std::optional<std::string> ambienceMaintenanceStatusText(
    const AutomaticAmbienceMaintenanceDecision& decision);

// The periodic ambience check: while the switch is on and the host runs, it
// asks the maintenance rule every time its one timer falls due whether the
// room may be re-measured now, publishes the answer as the runtime line and
// arms exactly one next check (after the short deferral, the time left, or
// a whole interval once it has started the automatic room measurement).
// It never changes the sound itself: a started measurement ends in
// proposals that wait for the user's approval. Main actor only; the timer
// holds the maintenance weakly.
class AutomaticAmbienceMaintenance final
    : public AmbienceMaintenanceSeam,
      public std::enable_shared_from_this<AutomaticAmbienceMaintenance> {
public:
    static constexpr std::string_view kStartedText =
        "점검 요청됨 · iPhone에서 현재 위치의 마이크 측정을 허용해 주세요.";
    static constexpr std::string_view kStartFailedText =
        "자동 점검을 시작하지 못해 안전하게 연기했습니다.";
    static constexpr std::string_view kInvalidContextText =
        "자동 점검 시각을 검증하지 못해 시작하지 않았습니다.";
    static constexpr std::string_view kCompletedText =
        "주기 점검 완료 · 새 룸 EQ 제안은 승인 전까지 기존 값을 바꾸지 않습니다.";
    static constexpr std::string_view kBaselineCompletedText =
        "새 기준 측정 완료 · 30분 후 다음 안전 점검을 예약합니다.";

    // What a check reads of the model. Main actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The switch, the host's state and its clock.
        virtual bool isEnabled() const = 0;
        virtual bool isRunning() const = 0;
        // Host uptime nanoseconds.
        virtual std::uint64_t now() const = 0;
        virtual std::vector<DeviceID> audioReadySpeakers() const = 0;
        virtual bool hasUsableDeviceClock(const DeviceID& receiver, std::uint64_t at) const = 0;
        virtual bool isProgramAudioActive() const = 0;
        // Another acoustic flow, the camera calibration or its application
        // runs, or room proposals wait for the user.
        virtual bool hasConflictingOperation() const = 0;
        virtual void publishStatus(const std::string& text) = 0;

        // The room correction: the approvals, the ready sensor and the
        // measurement itself.
        virtual std::size_t approvedSpeakerCount() const = 0;
        virtual bool hasValidAuthorizedRoomCorrection(const DeviceID& speaker) const = 0;
        virtual std::optional<DeviceID> readyRoomMeasurementSensorID() const = 0;
        // Starts the room measurement in its automatic form; its own line
        // says why when it does not.
        virtual void startAutomaticRoomMeasurement() = 0;
        virtual bool isRoomMeasurementRunning() const = 0;
    };

    static std::shared_ptr<AutomaticAmbienceMaintenance> create(
        MainActor& mainActor, Delegate& delegate,
        AutomaticAmbienceMaintenanceConfiguration configuration =
            AutomaticAmbienceMaintenanceConfiguration::standard());
    ~AutomaticAmbienceMaintenance() override;
    AutomaticAmbienceMaintenance(const AutomaticAmbienceMaintenance&) = delete;
    AutomaticAmbienceMaintenance& operator=(const AutomaticAmbienceMaintenance&) = delete;

    // AmbienceMaintenanceSeam: the model core arms the check with the time
    // it counts from (kept until a reset, and moved by every automatic start),
    // drops the timer when the switch goes off, and forgets both times at a
    // stop.
    void evaluate(std::uint64_t enabledAtNanoseconds) override;
    void disarm() override;
    void reset() override;

    // One check now; the timer calls it.
    void evaluateAutomaticAmbienceMaintenance();
    // Replaces the pending check by one `milliseconds` from now.
    void rescheduleAutomaticAmbienceMaintenance(std::uint64_t milliseconds);
    // A room measurement completed while the switch was on: the interval
    // counts from now. `automaticMaintenance` tells this check's own run
    // from one the user started, which sets a new baseline.
    void roomMeasurementCompleted(bool automaticMaintenance);

    const std::optional<std::uint64_t>& enabledAtNanoseconds() const { return enabledAt_; }
    const std::optional<std::uint64_t>& lastCompletedAtNanoseconds() const {
        return lastCompletedAt_;
    }
    const AutomaticAmbienceMaintenanceConfiguration& configuration() const {
        return configuration_;
    }
    // The delay of the pending check, or none.
    std::optional<std::uint64_t> pendingDelayMilliseconds() const;

private:
    AutomaticAmbienceMaintenance(MainActor& mainActor, Delegate& delegate,
                                 AutomaticAmbienceMaintenanceConfiguration configuration);

    AutomaticAmbienceMaintenanceContext context(std::uint64_t now) const;
    void cancelTask();

    MainActor& mainActor_;
    Delegate& delegate_;
    const AutomaticAmbienceMaintenanceConfiguration configuration_;
    std::optional<TaskHandle> task_;
    std::uint64_t taskDelayMilliseconds_ = 0;
    std::uint64_t taskGeneration_ = 0;
    std::optional<std::uint64_t> enabledAt_;
    std::optional<std::uint64_t> lastCompletedAt_;
};

}  // namespace quorvel
