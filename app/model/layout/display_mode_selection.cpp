// The resolution and the quality cap of a receiver's display: both choose
// from the modes the receiver and the profile allow, record the choice in
// the receiver's record and rebuild the display and stream when the running
// one differs. Neither saves anything: the streams save the profile and the
// mode once a stream with them has shown its first frame, or rolled back.
#include "app/model/layout/display_mode_selection.hpp"

#include <algorithm>

#include "app/model/layout/display_arrangement_edits.hpp"
#include "app/model/layout/display_rows.hpp"
#include "app/model/video/video_stream_policy.hpp"
#include "core/layout/display_mode_catalog.hpp"

namespace quorvel {

std::vector<DisplayModeOption> DisplayModeSelection::displayModeOptions(
    const DeviceID& receiver) const {
    const PendingReceiver* record = settings_.receiverRecord(receiver);
    if (record == nullptr || !record->descriptor) return {};
    return DisplayModeCatalog::makeOptions(
        record->descriptor->capabilities,
        VideoStreamPolicy::limits(record->qualityProfile).profileLimit());
}

void DisplayModeSelection::setReceiverDisplayMode(const DeviceID& receiver,
                                                  const DisplayMode& mode) {
    if (!edits_.validateDisplayEdit(receiver, "해상도 변경")) return;
    if (settings_.cameraCalibrationRunning())
        return rows_.setStatusMessage("카메라 측정이 끝난 뒤 화면 모드를 변경하세요.");
    const PendingReceiver* record = settings_.receiverRecord(receiver);
    if (record == nullptr || !record->descriptor) return;
    const auto options = displayModeOptions(receiver);
    if (std::none_of(options.begin(), options.end(),
                     [&](const DisplayModeOption& option) { return option.mode == mode; }))
        return rows_.setStatusMessage("현재 기기와 화질 설정에서 지원하지 않는 화면 모드입니다.");
    if (record->selectedDisplayMode == mode) return;

    settings_.beginStreamSettingsChange(receiver);
    settings_.updatePending(receiver,
                            [&](PendingReceiver& edited) { edited.selectedDisplayMode = mode; });
    const ConnectedDisplaySummary* row = rows_.find(receiver);
    // The running display already shows it: only the record changed.
    if (row != nullptr && row->mode == mode) return;
    const PendingReceiver* current = settings_.receiverRecord(receiver);
    if (current != nullptr && current->descriptor)
        handleDisplayConfigurationChange(receiver, *current->descriptor);
}

void DisplayModeSelection::setQualityCap(StreamQualityProfile profile, const DeviceID& receiver) {
    if (!edits_.validateDisplayEdit(receiver, "화질 변경")) return;
    if (settings_.cameraCalibrationRunning())
        return rows_.setStatusMessage("카메라 측정이 끝난 뒤 화질 상한을 변경하세요.");
    const PendingReceiver* record = settings_.receiverRecord(receiver);
    if (record == nullptr || !record->descriptor || record->qualityProfile == profile) return;

    settings_.beginStreamSettingsChange(receiver);
    const DisplayModeCatalog catalog(record->descriptor->capabilities,
                                     VideoStreamPolicy::limits(profile).profileLimit());
    const std::optional<DisplayMode> kept = record->selectedDisplayMode;
    const bool offered =
        kept && std::any_of(catalog.options.begin(), catalog.options.end(),
                            [&](const DisplayModeOption& option) { return option.mode == *kept; });
    const std::optional<DisplayMode> selected = offered ? kept : catalog.recommendedMode();
    settings_.updatePending(receiver, [&](PendingReceiver& edited) {
        edited.qualityProfile = profile;
        edited.selectedDisplayMode = selected;
    });
    const PendingReceiver* current = settings_.receiverRecord(receiver);
    if (current != nullptr && current->descriptor)
        handleDisplayConfigurationChange(receiver, *current->descriptor);
}

// A receiver's display is rebuilt when its description (a turned iPad), its
// mode or its quality profile changes: the running stream is not adapted in
// place, a new virtual display of the new size is made once the old stream
// stopped.
void DisplayModeSelection::handleDisplayConfigurationChange(const DeviceID& receiver,
                                                            const ReceiverDescriptor& descriptor) {
    // A measurement that counts on the receiver's sound or picture as it was
    // ends, even when the receiver has no record any more.
    settings_.stopMeasurementsOfReceiver(receiver);
    if (settings_.receiverRecord(receiver) == nullptr) return;

    settings_.updatePending(receiver,
                            [&](PendingReceiver& edited) { edited.descriptor = descriptor; });
    // Photographs and confirmations of the old surface can no longer fit.
    settings_.dropCalibrationWorkOfDisplay(receiver);
    // The rebuild in flight starts from the record, which holds the newest
    // description by now: no second one.
    if (settings_.hasStreamReconfiguration(receiver))
        return rows_.setStatusMessage(descriptor.name +
                                      "의 최신 화면 방향 또는 크기를 반영하는 중입니다.");
    StreamRebuild rebuild = settings_.detachStreamForRebuild(receiver);
    // A receiver that left during the teardown has nothing restarted; its
    // old session is still stopped and its display released.
    if (settings_.receiverRecord(receiver) != nullptr)
        rows_.setStatusMessage(descriptor.name +
                               "의 화면 방향 또는 크기 변경을 적용하는 중입니다.");
    settings_.startStreamRebuild(receiver, std::move(rebuild));
}

}  // namespace quorvel
