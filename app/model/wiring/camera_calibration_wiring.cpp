#include "app/model/wiring/camera_calibration_wiring.hpp"

#include <utility>

#include "core/protocol/control_message.hpp"

namespace quorvel {

DeviceID HostAppModel::CameraCalibrationWiring::hostID() const {
    return model_.identity_.hostID();
}

const std::map<DeviceID, PendingReceiver>& HostAppModel::CameraCalibrationWiring::pending() const {
    return model_.connection_->pending();
}

const std::map<DeviceID, ReferenceCalibrationSensorReadiness>&
HostAppModel::CameraCalibrationWiring::sensorReadiness() const {
    return model_.dispatcher_->referenceCalibrationSensorReadiness();
}

void HostAppModel::CameraCalibrationWiring::send(const DeviceID& receiver, ControlMessage message) {
    model_.connection_->sendToReceiver(receiver, std::move(message));
}

void HostAppModel::CameraCalibrationWiring::cleanupReceiver(const DeviceID& receiver,
                                                            const std::string& reason) {
    model_.connection_->cleanupReceiver(receiver, reason, true);
}

bool HostAppModel::CameraCalibrationWiring::isVirtualDisplayMainDisplay() const {
    return model_.remoteInput_->isVirtualDisplayMainDisplay();
}

bool HostAppModel::CameraCalibrationWiring::acousticFlowActive() const {
    return model_.acoustics_->isAnyFlowRunning();
}

void HostAppModel::CameraCalibrationWiring::stopProgramAudio(const std::string& reason) {
    model_.stopProgramAudio(reason);
}

void HostAppModel::CameraCalibrationWiring::releaseRemoteTouchLease() {
    model_.remoteInput_->releaseTouchLease();
}

bool HostAppModel::CameraCalibrationWiring::streamWorkInProgress() const {
    return (model_.video_ && model_.video_->hasStreamWork()) ||
           model_.displayLayouts_->hasAnyPresentationModeTransition();
}

bool HostAppModel::CameraCalibrationWiring::captureRefreshPending() const {
    return model_.video_ && model_.video_->hasPendingCaptureRefresh();
}

bool HostAppModel::CameraCalibrationWiring::hasStreamSession(const DeviceID& receiver) const {
    return model_.video_ && model_.video_->hasStreamSession(receiver);
}

std::optional<KnownGoodStreamSettings> HostAppModel::CameraCalibrationWiring::knownGoodSettings(
    const DeviceID& receiver) const {
    return model_.video_ ? model_.video_->knownGoodSettings(receiver) : std::nullopt;
}

void HostAppModel::CameraCalibrationWiring::refreshDisplayLayout(
    const StreamLayoutRefresh& options) {
    model_.displayLayouts_->refreshDisplayLayout(options);
}

void HostAppModel::CameraCalibrationWiring::saveDisplayLayout(const DeviceID& receiver) {
    model_.displayLayouts_->saveDisplayLayout(receiver);
}

void HostAppModel::CameraCalibrationWiring::renewCalibrationGenerations() {
    model_.displayLayouts_->renewCalibrationGenerations();
}

}  // namespace quorvel
