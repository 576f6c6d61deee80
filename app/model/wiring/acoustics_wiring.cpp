#include "app/model/wiring/acoustics_wiring.hpp"

#include <memory>
#include <utility>

#include "app/model/host_app_model_parts.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "core/protocol/control_message.hpp"

namespace quorvel {

const std::map<DeviceID, PendingReceiver>& HostAppModel::AcousticsWiring::pending() const {
    return parts_.connection_->pending();
}

void HostAppModel::AcousticsWiring::send(const DeviceID& receiver, ControlMessage message) {
    parts_.connection_->sendToReceiver(receiver, std::move(message));
}

void HostAppModel::AcousticsWiring::cleanupReceiver(const DeviceID& receiver,
                                                    const std::string& reason) {
    parts_.connection_->cleanupReceiver(receiver, reason, true);
}

std::string HostAppModel::AcousticsWiring::deviceDisplayName(const DeviceID& receiver) const {
    return quorvel::deviceDisplayName(model_.state(), receiver);
}

const DisplayLayout& HostAppModel::AcousticsWiring::layout() const {
    return parts_.displayLayouts_->layout();
}

DisplayLayoutController* HostAppModel::AcousticsWiring::displayLayouts() {
    return parts_.displayLayouts_.get();
}

bool HostAppModel::AcousticsWiring::cameraCalibrationRunning() const {
    return parts_.calibration_->activeCalibration().has_value();
}

bool HostAppModel::AcousticsWiring::calibrationApplicationPending() const {
    return parts_.calibration_->pendingCalibrationApplication().has_value();
}

UserDefaults& HostAppModel::AcousticsWiring::defaults() {
    return parts_.services_.defaults;
}

void HostAppModel::AcousticsWiring::placementMoveAccepted(const DeviceID& receiver,
                                                          std::uint64_t revision) {
    parts_.acoustics_->roomCorrections().speakerMoved(receiver, revision);
}

void HostAppModel::AcousticsWiring::saveConfirmedSpeakerIdentificationPlan(
    const SpeakerIdentificationPlan& plan) {
    model_.saveConfirmedSpeakerIdentificationPlan(plan);
}

// Without program audio the sound has nothing to restart.
std::optional<std::string> HostAppModel::AcousticsWiring::programAudioUnavailableReason() const {
    if (!parts_.programAudioController_) return std::string();
    return parts_.programAudioController_->programAudioUnavailableReason();
}

void HostAppModel::AcousticsWiring::stopProgramAudioQuietly() {
    if (parts_.programAudioController_) parts_.programAudioController_->stopProgramAudio();
}

void HostAppModel::AcousticsWiring::startProgramAudioGroup() {
    if (parts_.programAudioController_) parts_.programAudioController_->startProgramAudioGroup();
}

// The speaker's output latency as it last reported it to the computer's
// sound, which is off while the room is measured.
std::optional<double> HostAppModel::AcousticsWiring::programAudioOutputLatencyMilliseconds(
    const DeviceID& receiver) const {
    if (!parts_.programAudioController_) return std::nullopt;
    return parts_.programAudioController_->lastReportedOutputLatencyMilliseconds(receiver);
}

const std::map<DeviceID, ReferenceCalibrationSensorReadiness>&
HostAppModel::AcousticsWiring::sensorReadiness() const {
    return parts_.dispatcher_->referenceCalibrationSensorReadiness();
}

// A speaker's place as the listener flow last confirmed it: the room
// measurement binds its node to it, and an approval holds only there.
std::optional<std::uint64_t> HostAppModel::AcousticsWiring::listenerPlacementRevision(
    const DeviceID& receiver) const {
    const auto& revisions = parts_.acoustics_->listenerPlacementRevisions();
    const auto found = revisions.find(receiver);
    if (found == revisions.end()) return std::nullopt;
    return found->second;
}

// A start the room measurement held back runs on a turn of its own, after
// whatever ended the measurement (a receiver's clean-up included).
void HostAppModel::AcousticsWiring::roomMeasurementEnded() {
    if (!parts_.programAudioController_) return;
    parts_.services_.mainActor.post(
        [weak = std::weak_ptr<ProgramAudioController>(parts_.programAudioController_)] {
            if (auto audio = weak.lock()) audio->resumeStartHeldForRoomMeasurement();
        });
}

void HostAppModel::AcousticsWiring::roomMeasurementCompleted(bool automaticMaintenance) {
    if (parts_.ambienceMaintenance_) {
        parts_.ambienceMaintenance_->roomMeasurementCompleted(automaticMaintenance);
    }
}

// The views read the corrections from the published state alone.
void HostAppModel::AcousticsWiring::roomCorrectionsChanged(const RoomAcousticCorrections&) {}

}  // namespace quorvel
