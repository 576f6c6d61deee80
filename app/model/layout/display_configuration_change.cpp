// A receiver's display is rebuilt when its description (a turned iPad), its
// mode or its quality profile changes: the running stream is not adapted in
// place, a new virtual display of the new size is made once the old stream
// stopped.
#include "app/model/layout/display_layout_controller.hpp"

namespace quorvel {

void DisplayLayoutController::handleDisplayConfigurationChange(
    const DeviceID& receiver, const ReceiverDescriptor& descriptor) {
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
        return setStatusMessage(descriptor.name +
                                "의 최신 화면 방향 또는 크기를 반영하는 중입니다.");
    StreamRebuild rebuild = settings_.detachStreamForRebuild(receiver);
    // A receiver that left during the teardown has nothing restarted; its
    // old session is still stopped and its display released.
    if (settings_.receiverRecord(receiver) != nullptr)
        setStatusMessage(descriptor.name + "의 화면 방향 또는 크기 변경을 적용하는 중입니다.");
    settings_.startStreamRebuild(receiver, std::move(rebuild));
}

}  // namespace quorvel
