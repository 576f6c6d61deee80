#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/acoustic/active_host_room_acoustic_measurement.hpp"
#include "core/room/adaptive_acoustic_correction_proposal.hpp"
#include "core/room/room_acoustic_measurement_messages.hpp"
#include "core/room/room_acoustic_speaker_emission.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

class AcousticFlowsController;
struct ControlMessage;
class RoomAcousticCorrections;

std::string roomAcousticMeasurementFailureText(
    std::optional<RoomAcousticMeasurementFailure> failure);
// The speaker's name followed by what went wrong.
std::string roomAcousticEmissionFailureText(
    std::optional<RoomAcousticSpeakerEmissionFailure> failure, const std::string& speakerName);

// How the room colours each speaker's sound at the listening position: the
// ready reference iPhone records there while the audio-ready speakers chirp
// one after the other at a time fixed on the common device clock; the iPhone
// analyses each recording itself and reports six bands. Once every speaker is
// measured, each report becomes a correction proposal whose review waits for
// the user; nothing is applied here.
//
// The coordinator sequences the iPhone's side; this class chooses the
// devices, builds their nodes, talks to each speaker, binds every emission to
// the speaker's audio session and clock, admits every answer and ends the run
// on any inconsistency, a participant's loss or a missed deadline (a 1 s
// watchdog). Every end tells both devices to cancel. Late answers of a run
// that ended within the last 15 s are dropped without a word: they are the
// devices' replies to its end, not forgeries.
//
// Main actor only; holds the controller, which owns it.
class RoomAcousticMeasurementFlow
    : public std::enable_shared_from_this<RoomAcousticMeasurementFlow> {
public:
    static constexpr std::chrono::seconds kWatchdogInterval{1};
    static constexpr std::chrono::seconds kSpeakerReadyTimeout{15};
    static constexpr std::chrono::seconds kEndedRunMemory{15};
    static constexpr std::uint64_t kStartLeadNanoseconds = 1'250'000'000;
    static constexpr std::uint64_t kCaptureMilliseconds = 4000;
    static constexpr std::string_view kIdleStatus =
        "iPhone을 청취 위치에 두면 각 iPad의 룸 응답을 순서대로 측정할 수 있습니다.";
    static constexpr std::string_view kParticipantLost =
        "룸 측정 대상의 연결이 끊겨 안전하게 중지했습니다.";
    static constexpr std::string_view kTimedOut = "룸 측정 응답 시간이 지나 안전하게 중지했습니다.";

    static std::shared_ptr<RoomAcousticMeasurementFlow> create(
        AcousticFlowsController& flows, RoomAcousticCorrections& corrections);
    RoomAcousticMeasurementFlow(const RoomAcousticMeasurementFlow&) = delete;
    RoomAcousticMeasurementFlow& operator=(const RoomAcousticMeasurementFlow&) = delete;

    // The iPhone that can measure now: the reference sensor with a
    // room-measurement capable descriptor, its microphone allowed and its
    // profile sound.
    std::optional<DeviceID> readyRoomMeasurementSensorID() const;
    void start(bool automaticMaintenance);
    // Ends the run; `notify` tells the iPhone and the prepared speaker to
    // cancel. Without a running measurement only publishes `status`.
    void stop(bool notify, const std::optional<std::string>& status);

    void handleStatus(const RoomAcousticMeasurementStatus& status, const DeviceID& sender);
    void handleReport(const RoomAcousticMeasurementReport& report, const DeviceID& sender);
    void handleReceipt(const RoomAcousticSpeakerEmissionReceipt& receipt, const DeviceID& sender);

    const std::optional<ActiveHostRoomAcousticMeasurement>& active() const;
    bool involves(const DeviceID& receiver) const {
        return active() && active()->involves(receiver);
    }

private:
    // What is remembered of a run that ended, to recognise its stragglers.
    struct EndedRun {
        Uuid runID;
        DeviceID measurementDeviceID;
        std::set<Uuid> challengeIDs;
        std::vector<RoomAcousticSpeakerEmissionPrepare> prepares;
        std::uint64_t endedAtNanoseconds = 0;
    };

    RoomAcousticMeasurementFlow(AcousticFlowsController& flows,
                                RoomAcousticCorrections& corrections);

    std::optional<ActiveHostRoomAcousticMeasurement>& record();
    void publish(std::string text);
    std::string name(const DeviceID& receiver) const;
    void prepareSpeakerEmission();
    void scheduleEmission();
    void sendControls(const std::vector<RoomAcousticMeasurementControl>& controls);
    void sendToSpeaker(const DeviceID& speaker, RoomAcousticSpeakerEmissionControl control);
    void armWatchdog(const Uuid& runID);
    void watchdog(const Uuid& runID);
    void finish(const ActiveHostRoomAcousticMeasurement& run,
                const std::vector<AdaptiveAcousticCorrectionProposal>& proposals);
    void remember(const ActiveHostRoomAcousticMeasurement& run);
    void forgetOldRuns();
    bool isLateStatus(const Uuid& sessionID, const Uuid& challengeID, const DeviceID& sender);
    bool isLateReceipt(const RoomAcousticSpeakerEmissionReceipt& receipt, const DeviceID& sender);
    void refuse(const DeviceID& sender, std::string_view reason);

    AcousticFlowsController& flows_;
    RoomAcousticCorrections& corrections_;
    std::vector<EndedRun> endedRuns_;
};

}  // namespace quorvel
