/*
 * Passes the camera calibration's questions and commands on to the model's parts: connection,
 * dispatcher, remote input, acoustic flows, video and display layouts. Each call goes straight
 * through and keeps no state here. The video part may be absent and is tested before use; the
 * other parts are not, and must exist before the calibration calls in.
 */
#include "app/model/wiring/camera_calibration_wiring.hpp"

#include <utility>

#include "app/model/host_app_model_parts.hpp"
#include "core/protocol/control_message.hpp"

namespace quorvel {

DeviceID HostAppModel::CameraCalibrationWiring::hostID() const {
    return parts_.identity_.hostID();
}

const std::map<DeviceID, PendingReceiver>& HostAppModel::CameraCalibrationWiring::pending() const {
    return parts_.connection_->pending();
}

// Hands out the dispatcher's own map by reference, so a caller that needs a fixed picture has to
// copy it.
const std::map<DeviceID, ReferenceCalibrationSensorReadiness>&
HostAppModel::CameraCalibrationWiring::sensorReadiness() const {
    return parts_.dispatcher_->referenceCalibrationSensorReadiness();
}

void HostAppModel::CameraCalibrationWiring::send(const DeviceID& receiver, ControlMessage message) {
    parts_.connection_->sendToReceiver(receiver, std::move(message));
}

void HostAppModel::CameraCalibrationWiring::cleanupReceiver(const DeviceID& receiver,
                                                            const std::string& reason) {
    parts_.connection_->cleanupReceiver(receiver, reason, true);
}

bool HostAppModel::CameraCalibrationWiring::isVirtualDisplayMainDisplay() const {
    return parts_.remoteInput_->isVirtualDisplayMainDisplay();
}

bool HostAppModel::CameraCalibrationWiring::acousticFlowActive() const {
    return parts_.acoustics_->isAnyFlowRunning();
}

void HostAppModel::CameraCalibrationWiring::stopProgramAudio(const std::string& reason) {
    model_.stopProgramAudio(reason);
}

void HostAppModel::CameraCalibrationWiring::releaseRemoteTouchLease() {
    parts_.remoteInput_->releaseTouchLease();
}

// A presentation mode transition counts as stream work by itself, so the answer can be true even
// without a video part.
bool HostAppModel::CameraCalibrationWiring::streamWorkInProgress() const {
    return (parts_.video_ && parts_.video_->hasStreamWork()) ||
           parts_.displayLayouts_->hasAnyPresentationModeTransition();
}

// Without a video part nothing can be pending, so the answer is false and the calibration has
// nothing to wait for.
bool HostAppModel::CameraCalibrationWiring::captureRefreshPending() const {
    return parts_.video_ && parts_.video_->hasPendingCaptureRefresh();
}

bool HostAppModel::CameraCalibrationWiring::hasStreamSession(const DeviceID& receiver) const {
    return parts_.video_ && parts_.video_->hasStreamSession(receiver);
}

// An empty result has two sources the caller cannot tell apart: no video part, or a video part
// that returned no settings for this receiver.
std::optional<KnownGoodStreamSettings> HostAppModel::CameraCalibrationWiring::knownGoodSettings(
    const DeviceID& receiver) const {
    return parts_.video_ ? parts_.video_->knownGoodSettings(receiver) : std::nullopt;
}

void HostAppModel::CameraCalibrationWiring::refreshDisplayLayout(
    const StreamLayoutRefresh& options) {
    parts_.displayLayouts_->refreshDisplayLayout(options);
}

void HostAppModel::CameraCalibrationWiring::saveDisplayLayout(const DeviceID& receiver) {
    parts_.displayLayouts_->saveDisplayLayout(receiver);
}

void HostAppModel::CameraCalibrationWiring::renewCalibrationGenerations() {
    parts_.displayLayouts_->renewCalibrationGenerations();
}

}  // namespace quorvel
