#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/acoustic/active_host_surround_group_pulse.hpp"
#include "app/model/acoustic/cancelled_surround_pulse_bindings.hpp"
#include "core/clock/clock_synchronization_update.hpp"
#include "core/clock/distributed_audio_clock_mapping.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/receiver_speaker_test_authorization.hpp"
#include "core/surround/surround_group_pulse.hpp"
#include "core/surround/surround_group_pulse_coordinator.hpp"
#include "core/surround/surround_group_pulse_plan.hpp"

namespace quorvel {

struct ControlMessage;

// The spread between the earliest and the latest render start, each mapped
// back from the receiver's clock to the host's, in milliseconds; none unless
// every participant's start maps back.
std::optional<double> surroundPulseRenderStartSpreadMilliseconds(
    const ActiveHostSurroundGroupPulse& pulse);
// Speaker i with role i, up to the shorter list.
std::vector<SurroundGroupPulseParticipant> surroundPulseParticipants(
    std::span<const DeviceID> receiverIDs, std::span<const SurroundChannelRole> channelRoles);
std::string surroundGroupPulseFailureText(std::optional<SurroundGroupPulseFailure> failure);

// The synchronized surround pulse: every audio-ready speaker is prepared with
// one short tone bound to its audio session and to its current device-clock
// calibration; once all are ready they are told to start at one host instant
// a second ahead; their render starts, mapped back to the host clock, give
// the spread of the final status line. One pulse at a time; every outcome is
// a status line. Main actor only.
class SurroundGroupPulseFlow : public std::enable_shared_from_this<SurroundGroupPulseFlow> {
public:
    static constexpr double kFrequencyHz = 880.0;
    static constexpr std::uint64_t kDurationMilliseconds = 80;
    static constexpr double kTargetPeakDBFS = -30.0;
    static constexpr std::uint64_t kStartLeadNanoseconds = 1'000'000'000;
    static constexpr std::chrono::seconds kTimeout{12};
    static constexpr std::string_view kIdleStatus =
        "오디오 역할 기기 2대 이상에서 공통 시각 예약 펄스를 시험할 수 있습니다.";

    // What a prepare binds to: the receiver's current device session and its
    // program-audio session token, if it has one.
    struct ReceiverBinding {
        Uuid deviceSessionID;
        std::optional<Bytes> audioSessionToken;
    };
    struct Hooks {
        // The readiness getter of the pulse.
        std::function<bool()> canStart;
        // The audio-ready speakers in speaker order.
        std::function<std::vector<DeviceID>()> audioReadySpeakers;
        // None for a receiver that is not connected.
        std::function<std::optional<ReceiverBinding>(const DeviceID&)> receiverBinding;
        // The receiver's usable device clock at a host instant, if any.
        std::function<std::optional<ClockSynchronizationUpdate>(
            const DeviceID&, const Uuid& deviceSessionID, std::uint64_t hostNanoseconds)>
            synchronizedUpdate;
        // The host clock (uptime nanoseconds).
        std::function<std::uint64_t()> now;
        // Through the receiver's pairing session; a receiver no longer
        // connected gets nothing.
        std::function<void(const DeviceID&, ControlMessage)> send;
        std::function<std::string(const DeviceID&)> displayName;
        // Disconnects the receiver with the reason; for a participant this
        // cancels the pulse first.
        std::function<void(const DeviceID&, const std::string& reason)> cleanupReceiver;
        std::function<void(const std::string&)> publishStatus;
        // Where the running pulse is kept, for the rest of the host to read.
        std::function<std::optional<ActiveHostSurroundGroupPulse>&()> record;
    };

    static std::shared_ptr<SurroundGroupPulseFlow> create(MainActor& mainActor, Hooks hooks);
    SurroundGroupPulseFlow(const SurroundGroupPulseFlow&) = delete;
    SurroundGroupPulseFlow& operator=(const SurroundGroupPulseFlow&) = delete;

    void start(ReceiverSpeakerTestAuthorization authorization);
    void handleReceipt(const SurroundGroupPulseReceipt& receipt, const DeviceID& sender);
    // Without a running pulse only publishes `status`, when given.
    void cancel(bool sendCancel, std::optional<std::string> status);

    const std::optional<ActiveHostSurroundGroupPulse>& active() const { return hooks_.record(); }
    bool isParticipant(const DeviceID& receiver) const {
        return active() && active()->prepares.contains(receiver);
    }
    const std::string& status() const { return status_; }
    const CancelledSurroundPulseBindings& cancelledBindings() const { return cancelled_; }

private:
    SurroundGroupPulseFlow(MainActor& mainActor, Hooks hooks);

    void publish(std::string text);
    void scheduleStart(ActiveHostSurroundGroupPulse working);
    void finish(const ActiveHostSurroundGroupPulse& working);
    void timedOut(const Uuid& pulseID);
    void send(const DeviceID& receiver, SurroundGroupPulseControl control) const;

    MainActor& mainActor_;
    const Hooks hooks_;
    CancelledSurroundPulseBindings cancelled_;
    TaskHandle timeout_;
    std::string status_{kIdleStatus};
};

}  // namespace quorvel
