/*
 * Answers the display layout controller in its three delegate roles by calling the video,
 * connection, cursor, input, calibration and acoustics controllers. Video may be absent: queries
 * then give false, null, nullopt or an empty rebuild, and commands to it do nothing. The other
 * controllers are used without a check, so they must exist before the layout asks. A stream
 * rebuild takes two calls, detachStreamForRebuild and then startStreamRebuild, with the detached
 * work carried between them by the caller.
 */
#include "app/model/wiring/display_layout_wiring.hpp"

#include <utility>

#include "app/model/host_app_model_parts.hpp"
#include "core/protocol/control_message.hpp"

namespace quorvel {

DeviceID HostAppModel::DisplayLayoutWiring::hostID() const {
    return parts_.identity_.hostID();
}

void HostAppModel::DisplayLayoutWiring::releaseRemoteTouchLease() {
    parts_.remoteInput_->releaseTouchLease();
}

// Reaches only receivers that both stream and have a cursor sender. If A and B stream and only B
// has a sender, one configuration goes out, to B.
void HostAppModel::DisplayLayoutWiring::sendCursorOverlayConfigurations() {
    if (!parts_.video_) return;
    for (const auto& receiver : parts_.video_->streamingReceivers()) {
        if (parts_.cursorChannels_->hasSender(receiver))
            parts_.cursorChannels_->sendCursorOverlayConfiguration(receiver);
    }
}

void HostAppModel::DisplayLayoutWiring::scheduleDisplayTopologyCaptureRefresh() {
    if (parts_.video_) parts_.video_->scheduleDisplayTopologyCaptureRefresh();
}

// Reports the topology change and leaves it to the calibration controller what to drop, whereas
// cancelCalibrationForNewDisplay cancels both stages by name.
void HostAppModel::DisplayLayoutWiring::cancelCalibrationFlows() {
    parts_.calibration_->displayTopologyChanged();
}

bool HostAppModel::DisplayLayoutWiring::headPointerFocusEnabled() const {
    return model_.state().headPointerFocusEnabled;
}

void HostAppModel::DisplayLayoutWiring::resetHeadPointerFocus(const std::string& status) {
    parts_.headPointer_.reset(status);
}

// The capture refresh test takes no receiver, so one pending refresh makes the answer false
// whichever receiver is asked about. The stream work test looks at this receiver alone.
bool HostAppModel::DisplayLayoutWiring::streamSettledForEdit(const DeviceID& receiver) const {
    const auto& video = parts_.video_;
    return video && video->isVideoActivated(receiver) && !video->hasPendingCaptureRefresh() &&
           !video->hasStreamWork(receiver);
}

// The target is read from the appearance itself, so receiverID must already name the receiver that
// is to get it.
void HostAppModel::DisplayLayoutWiring::sendDisplayAppearance(
    const DisplayAppearanceConfiguration& appearance) {
    parts_.connection_->sendToReceiver(
        appearance.receiverID,
        ControlMessage::make<ControlMessageKind::displayAppearance>(appearance));
}

// Nullopt stands both for no video and for no known-good settings; the caller cannot tell the two
// apart.
std::optional<StreamSurfaceFingerprint> HostAppModel::DisplayLayoutWiring::knownGoodStreamSurface(
    const DeviceID& receiver) const {
    const auto settings = parts_.video_ ? parts_.video_->knownGoodSettings(receiver) : std::nullopt;
    if (!settings) return std::nullopt;
    return StreamSurfaceFingerprint{settings->displayMode, settings->nativeSurface};
}

bool HostAppModel::DisplayLayoutWiring::hasStreamSettingRollback(const DeviceID& receiver) const {
    return parts_.video_ && parts_.video_->settingRollback(receiver).has_value();
}

// A surround group pulse counts as a speaker test even when no single speaker is being tested.
bool HostAppModel::DisplayLayoutWiring::speakerTestActive() const {
    const auto& records = parts_.acoustics_->records();
    return records.activeSpeakerTest || records.activeSurroundGroupPulse;
}

// Covers both stages, the running calibration and a result still waiting to be applied. When the
// first is over and the second is not, this is true while cameraCalibrationRunning is already
// false.
bool HostAppModel::DisplayLayoutWiring::cameraCalibrationActive() const {
    return parts_.calibration_->activeCalibration() ||
           parts_.calibration_->pendingCalibrationApplication();
}

// Asks for known-good settings where streamSettledForEdit asks for activated video. A stream that
// is activated and idle but has no known-good settings can therefore be edited, yet does not count
// as settled here.
bool HostAppModel::DisplayLayoutWiring::streamSettledForPresentation(
    const DeviceID& receiver) const {
    const auto& video = parts_.video_;
    return video && !video->hasPendingCaptureRefresh() && !video->hasStreamWork(receiver) &&
           video->knownGoodSettings(receiver).has_value();
}

std::shared_ptr<VideoStreamSession> HostAppModel::DisplayLayoutWiring::streamSession(
    const DeviceID& receiver) const {
    return parts_.video_ ? parts_.video_->session(receiver) : nullptr;
}

// Returns a copy, which stays valid after the receiver has left the pending map.
std::optional<ReceiverDescriptor> HostAppModel::DisplayLayoutWiring::receiverDescriptor(
    const DeviceID& receiver) const {
    const auto& pending = parts_.connection_->pending();
    auto found = pending.find(receiver);
    if (found == pending.end()) return std::nullopt;
    return found->second.descriptor;
}

void HostAppModel::DisplayLayoutWiring::reconcileRemoteInputGrants() {
    parts_.remoteInput_->refreshInputGrants();
}

void HostAppModel::DisplayLayoutWiring::issueInputGrant(const DeviceID& receiver) {
    parts_.remoteInput_->issueInputGrant(receiver, true);
}

void HostAppModel::DisplayLayoutWiring::revokeInputGrantWithNotice(const DeviceID& receiver) {
    parts_.remoteInput_->revokeInputGrant(receiver, true);
}

void HostAppModel::DisplayLayoutWiring::setCaptureTuningPaused(const DeviceID& receiver,
                                                               bool paused) {
    if (parts_.video_) parts_.video_->setCaptureTuningPaused(receiver, paused);
}

// Makes no check for a stream or a cursor sender, unlike the plural form above, so the caller must
// pick a fitting receiver.
void HostAppModel::DisplayLayoutWiring::sendCursorOverlayConfiguration(const DeviceID& receiver) {
    parts_.cursorChannels_->sendCursorOverlayConfiguration(receiver);
}

// Points into the connection's own map, with null for an unknown receiver. Do not keep the pointer
// past a step that may remove the receiver, and make changes through updatePending.
const PendingReceiver* HostAppModel::DisplayLayoutWiring::receiverRecord(
    const DeviceID& receiver) const {
    const auto& pending = parts_.connection_->pending();
    auto found = pending.find(receiver);
    return found == pending.end() ? nullptr : &found->second;
}

// When the edit finds no record, the rest is skipped. Otherwise the QR availability and the
// session summaries are brought up to date after the edit, so that they are worked out from the
// changed record.
void HostAppModel::DisplayLayoutWiring::updatePending(
    const DeviceID& receiver, const std::function<void(PendingReceiver&)>& edit) {
    if (!parts_.connection_->updatePending(receiver, edit)) return;
    parts_.qr_.updateAvailability();
    parts_.connection_->publishDeviceSessionSummaries();
}

void HostAppModel::DisplayLayoutWiring::beginStreamSettingsChange(const DeviceID& receiver) {
    if (parts_.video_) parts_.video_->beginSettingsChange(receiver);
}

// Acoustics and calibration are told of a changed display configuration separately. A caller that
// needs both to stop must also call dropCalibrationWorkOfDisplay.
void HostAppModel::DisplayLayoutWiring::stopMeasurementsOfReceiver(const DeviceID& receiver) {
    parts_.acoustics_->displayConfigurationChanged(receiver);
}

void HostAppModel::DisplayLayoutWiring::dropCalibrationWorkOfDisplay(const DeviceID& receiver) {
    parts_.calibration_->displayConfigurationChanged(receiver);
}

bool HostAppModel::DisplayLayoutWiring::hasStreamReconfiguration(const DeviceID& receiver) const {
    return parts_.video_ && parts_.video_->hasStreamReconfiguration(receiver);
}

StreamRebuild HostAppModel::DisplayLayoutWiring::detachStreamForRebuild(const DeviceID& receiver) {
    return parts_.video_ ? parts_.video_->detachStreamForRebuild(receiver) : StreamRebuild{};
}

// The rebuild is moved on, so whatever was detached now belongs to video. Without video it is
// destroyed when this call returns.
void HostAppModel::DisplayLayoutWiring::startStreamRebuild(const DeviceID& receiver,
                                                           StreamRebuild rebuild) {
    if (parts_.video_) parts_.video_->startStreamRebuild(receiver, std::move(rebuild));
}

bool HostAppModel::DisplayLayoutWiring::cameraCalibrationRunning() const {
    return parts_.calibration_->activeCalibration().has_value();
}

bool HostAppModel::DisplayLayoutWiring::calibrationApplicationPending() const {
    return parts_.calibration_->pendingCalibrationApplication().has_value();
}

// Both calls are needed because a calibration can be over while its result still waits; cancelling
// only the running one would leave that application in place.
void HostAppModel::DisplayLayoutWiring::cancelCalibrationForNewDisplay() {
    parts_.calibration_->cancelCameraCalibration();
    parts_.calibration_->cancelPendingCalibrationApplication();
}

}  // namespace quorvel
