#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/model/connection/connection_controller.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/seams/acoustic_flows_seam.hpp"
#include "app/model/seams/cursor_channel_seam.hpp"
#include "app/model/seams/device_clock_seam.hpp"
#include "app/model/seams/display_layout_seam.hpp"
#include "app/model/seams/program_audio_seam.hpp"
#include "app/model/seams/receiver_streams_seam.hpp"
#include "app/model/seams/remote_input_seam.hpp"
#include "core/protocol/control_message.hpp"
#include "core/room/reference_calibration_sensor_readiness.hpp"
#include "core/runtime/clock.hpp"
#include "transport/control/remote_control_ingress_queue.hpp"

namespace quorvel {

class RemoteInputMessages;

// The one place where a control message of an admitted receiver enters the
// model. Each kind is either refused (a kind a receiver may never send, or a
// host command sent back: the receiver's session ends with the kind's text),
// handed to the feature that owns it with the sender, or checked here against
// the authenticated sender, its device session and what it announced before:
// its description, its channels, its stream reports, its speaker status and
// its input. Answers are of three sorts: a breach ends the session through
// the receiver cleanup with a notice, a request that cannot be honoured sets
// the status line, a stale or foreign message is ignored.
//
// It keeps only the tables of the inline kinds: when each receiver's last
// statistics sample was processed and the readiness of reference sensors.
//
// Main actor only; the ingress drain calls it once per message, in arrival
// order, and nothing it calls waits.
class ControlMessageDispatcher : public std::enable_shared_from_this<ControlMessageDispatcher> {
public:
    struct Services {
        const Clock& clock;
        // The clock that stamped each message's arrival (host uptime, read
        // on the connection's queue), for the age of pointer motion.
        std::function<std::uint64_t()> arrivalNow;
        ConnectionController& connection;
        HostStatePublisher& publisher;
        RemoteControlIngressQueue& ingress;
    };

    struct Seams {
        ReceiverStreamsSeam& streams;
        ProgramAudioSeam& programAudio;
        RemoteInputSeam& remoteInput;
        DeviceClockSeam& deviceClock;
        CursorChannelSeam& cursor;
        DisplayLayoutSeam& displays;
        AcousticFlowsSeam& acoustics;
    };

    // What the dispatcher asks of the model's other controllers. Main actor
    // only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The session modes.
        virtual void handleRoleUpgradeResult(const DeviceSessionRoleUpgradeResult& result,
                                             const DeviceID& sender) = 0;
        virtual void markRoleReady(const DeviceID& receiver, DeviceSessionRoles role) = 0;
        // The automatic reconnection.
        virtual void suppressAutomaticReconnect(const DeviceID& receiver) = 0;
    };

    static constexpr std::uint64_t kStatisticsIntervalNanoseconds = 250'000'000;

    static std::shared_ptr<ControlMessageDispatcher> create(Services services, Seams seams,
                                                            Delegate& delegate);
    ControlMessageDispatcher(const ControlMessageDispatcher&) = delete;
    ControlMessageDispatcher& operator=(const ControlMessageDispatcher&) = delete;

    void handleControlMessage(const ControlMessage& message, const DeviceID& sender,
                              std::uint64_t receivedAtNanoseconds);

    // The receiver's session ended: its entries go.
    void receiverEnded(const DeviceID& receiver);
    // The host stops.
    void clear();

    // The last accepted readiness report of each reference sensor.
    const std::map<DeviceID, ReferenceCalibrationSensorReadiness>&
    referenceCalibrationSensorReadiness() const {
        return referenceCalibrationSensorReadiness_;
    }

    // "확장 화면 · 터치 · 키보드/트랙패드" and its shorter forms: what a grant
    // lets the receiver do, for its display row.
    static std::string sessionCapabilityText(bool touch, bool keyboard);

private:
    ControlMessageDispatcher(Services services, Seams seams, Delegate& delegate);

    const PendingReceiver* record(const DeviceID& receiver) const;
    void refuse(const DeviceID& sender, const std::string& reason);
    void setStatus(std::string text);

    void handleReceiverDescriptor(const ReceiverDescriptor& descriptor, const DeviceID& sender);
    void handleReceiverReady(const ControlMessage::ReceiverReady& ready, const DeviceID& sender);
    void handleCursorChannelReady(const ControlMessage::CursorChannelReady& ready,
                                  const DeviceID& sender);
    void handleProgramAudioReady(const ControlMessage::ProgramAudioReady& ready,
                                 const DeviceID& sender);
    void handleReferenceSensorReady(const ReferenceCalibrationSensorReadiness& readiness,
                                    const DeviceID& sender);
    void handleInputControllerReady(const ControlMessage::InputControllerReady& ready,
                                    const DeviceID& sender);

    void handleStreamConfigurationReady(const ControlMessage::StreamConfigurationReady& ready,
                                        const DeviceID& sender);
    void handleStatistics(const ReceiverStatistics& statistics, const DeviceID& sender);
    void handleRequestKeyFrame(const ControlMessage::RequestKeyFrame& request,
                               const DeviceID& sender);

    void handleProgramAudioStatus(const ProgramAudioStatus& status, const DeviceID& sender);

    void handleWindowTransferRequest(const WindowTransferRequest& request, const DeviceID& sender);
    void handleInputCapabilityRequest(const RemoteInputCapabilityRequest& request,
                                      const DeviceID& sender);
    void handleInputGrantAcknowledgement(const Uuid& grantID, const DeviceID& sender);
    void handleInput(const RemoteInputEnvelope& envelope, const DeviceID& sender,
                     std::uint64_t receivedAtNanoseconds);
    void handleReleaseAllInputs(const DeviceID& sender);

    void handleDisconnect(const std::string& reason, const DeviceID& sender);

    Services services_;
    Seams seams_;
    Delegate& delegate_;

    // Continuous-clock instant of each receiver's last processed sample.
    std::map<DeviceID, std::uint64_t> lastStatisticsUpdate_;
    std::map<DeviceID, ReferenceCalibrationSensorReadiness> referenceCalibrationSensorReadiness_;
    // The input and window messages, a part of their own.
    std::shared_ptr<RemoteInputMessages> input_;
};

}  // namespace quorvel
