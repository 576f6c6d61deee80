#include "app/model/acoustic/acoustic_distance_flow.hpp"
#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/surround_group_pulse_flow.hpp"
#include "core/protocol/control_message.hpp"

namespace quorvel {

// Both flows are owned by the controller and reach the host only through it.

SurroundGroupPulseFlow& AcousticFlowsController::surroundGroupPulse() {
    if (surroundGroupPulse_) return *surroundGroupPulse_;
    SurroundGroupPulseFlow::Hooks hooks;
    hooks.canStart = [this] { return canStartSurroundGroupPulse(); };
    hooks.audioReadySpeakers = [this] { return audioReadySpeakerReceiverIDs(); };
    hooks.receiverBinding =
        [this](const DeviceID& receiver) -> std::optional<SurroundGroupPulseFlow::ReceiverBinding> {
        const auto* pending = record(receiver);
        if (!pending) return std::nullopt;
        return SurroundGroupPulseFlow::ReceiverBinding{pending->connectionState.request().id,
                                                       pending->audioSessionToken};
    };
    hooks.synchronizedUpdate = [this](const DeviceID& receiver, const Uuid&, std::uint64_t at) {
        return usableDeviceClock(receiver, at);
    };
    hooks.now = [this] { return now(); };
    hooks.send = [this](const DeviceID& receiver, ControlMessage message) {
        send(receiver, std::move(message));
    };
    hooks.displayName = [this](const DeviceID& receiver) {
        return delegate_.deviceDisplayName(receiver);
    };
    hooks.cleanupReceiver = [this](const DeviceID& receiver, const std::string& reason) {
        delegate_.cleanupReceiver(receiver, reason);
    };
    hooks.publishStatus = [this](const std::string& text) {
        publishStatus(&HostPublishedState::synchronizedSurroundPulseStatus, text);
    };
    hooks.record = [this]() -> std::optional<ActiveHostSurroundGroupPulse>& {
        return records_.activeSurroundGroupPulse;
    };
    surroundGroupPulse_ = SurroundGroupPulseFlow::create(services_.mainActor, std::move(hooks));
    return *surroundGroupPulse_;
}

AcousticDistanceFlow& AcousticFlowsController::acousticDistance() {
    if (acousticDistance_) return *acousticDistance_;
    AcousticDistanceFlow::Hooks hooks;
    hooks.canStart = [this] { return canStartAcousticCalibration(); };
    hooks.orderedDeviceIDs = [this] { return speakerIdentificationOrderedDeviceIDs(); };
    hooks.receiverBinding =
        [this](const DeviceID& receiver) -> std::optional<AcousticDistanceFlow::ReceiverBinding> {
        const auto* pending = record(receiver);
        if (!pending) return std::nullopt;
        return AcousticDistanceFlow::ReceiverBinding{pending->connectionState.request().id,
                                                     pending->audioSessionToken};
    };
    hooks.synchronizedUpdate = [this](const DeviceID& receiver, const Uuid&, std::uint64_t at) {
        return usableDeviceClock(receiver, at);
    };
    hooks.now = [this] { return now(); };
    hooks.dropPendingCalibrationPublication = [this](const DeviceID& receiver) {
        cancelCalibrationPublish(receiver);
    };
    hooks.send = [this](const DeviceID& receiver, ControlMessage message) {
        send(receiver, std::move(message));
    };
    hooks.displayName = [this](const DeviceID& receiver) {
        return delegate_.deviceDisplayName(receiver);
    };
    hooks.cleanupReceiver = [this](const DeviceID& receiver, const std::string& reason) {
        delegate_.cleanupReceiver(receiver, reason);
    };
    hooks.publishStatus = [this](const std::string& text) {
        publishStatus(&HostPublishedState::acousticCalibrationStatus, text);
    };
    hooks.record = [this]() -> std::optional<ActiveHostAcousticCalibration>& {
        return records_.activeAcousticCalibration;
    };
    acousticDistance_ = AcousticDistanceFlow::create(services_.mainActor, std::move(hooks));
    return *acousticDistance_;
}

}  // namespace quorvel
