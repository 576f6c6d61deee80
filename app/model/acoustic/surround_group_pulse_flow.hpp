#pragma once

#include <cstdint>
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
    // What the pulse asks of the rest of the model. Main actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The readiness getter of the pulse.
        virtual bool canStart() const = 0;
        // The audio-ready speakers in speaker order.
        virtual std::vector<DeviceID> audioReadySpeakers() const = 0;
        // None for a receiver that is not connected.
        virtual std::optional<ReceiverBinding> receiverBinding(const DeviceID& receiver) const = 0;
        // The receiver's usable device clock at a host instant, if any.
        virtual std::optional<ClockSynchronizationUpdate> synchronizedUpdate(
            const DeviceID& receiver, const Uuid& deviceSessionID,
            std::uint64_t hostNanoseconds) const = 0;
        // The host clock (uptime nanoseconds).
        virtual std::uint64_t now() const = 0;
        // Through the receiver's pairing session; a receiver no longer
        // connected gets nothing.
        virtual void send(const DeviceID& receiver, ControlMessage message) = 0;
        virtual std::string displayName(const DeviceID& receiver) const = 0;
        // Disconnects the receiver with the reason; for a participant this
        // cancels the pulse first.
        virtual void cleanupReceiver(const DeviceID& receiver, const std::string& reason) = 0;
        virtual void publishStatus(const std::string& text) = 0;
        // Where the running pulse is kept, for the rest of the host to read.
        virtual std::optional<ActiveHostSurroundGroupPulse>& record() = 0;
    };

    // The delegate outlives the flow.
    static std::shared_ptr<SurroundGroupPulseFlow> create(MainActor& mainActor, Delegate& delegate);
    SurroundGroupPulseFlow(const SurroundGroupPulseFlow&) = delete;
    SurroundGroupPulseFlow& operator=(const SurroundGroupPulseFlow&) = delete;

    void start(ReceiverSpeakerTestAuthorization authorization);
    void handleReceipt(const SurroundGroupPulseReceipt& receipt, const DeviceID& sender);
    // Without a running pulse only publishes `status`, when given.
    void cancel(bool sendCancel, std::optional<std::string> status);

    const std::optional<ActiveHostSurroundGroupPulse>& active() const { return delegate_.record(); }
    bool isParticipant(const DeviceID& receiver) const {
        return active() && active()->prepares.contains(receiver);
    }
    const std::string& status() const { return status_; }
    const CancelledSurroundPulseBindings& cancelledBindings() const { return cancelled_; }

private:
    SurroundGroupPulseFlow(MainActor& mainActor, Delegate& delegate);

    void publish(std::string text);
    void scheduleStart(ActiveHostSurroundGroupPulse working);
    void finish(const ActiveHostSurroundGroupPulse& working);
    void timedOut(const Uuid& pulseID);
    void send(const DeviceID& receiver, SurroundGroupPulseControl control) const;

    MainActor& mainActor_;
    Delegate& delegate_;
    CancelledSurroundPulseBindings cancelled_;
    TaskHandle timeout_;
    std::string status_{kIdleStatus};
};

}  // namespace quorvel
