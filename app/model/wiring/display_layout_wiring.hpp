/*
 * Declares a single object that serves the display layout controller as three delegates: one for
 * general requests, one for presentation and one for settings changes. The three roles share the
 * same two references and so see the same model, while each interface stays narrow for the code
 * that uses it. The object keeps no state of its own, so whatever must last between calls, such as
 * a detached rebuild, is held by the caller.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/host_app_model.hpp"
#include "app/model/layout/display_layout_controller.hpp"

namespace quorvel {

// What the display layout asks of the rest of the model, answered by the
// model's other controllers. Main actor only.
class HostAppModel::DisplayLayoutWiring final
    : public DisplayLayoutController::Delegate,
      public DisplayLayoutController::PresentationDelegate,
      public DisplayLayoutController::SettingsDelegate {
public:
    DisplayLayoutWiring(HostAppModel& model, Parts& parts) : model_(model), parts_(parts) {}

    // DisplayLayoutController::Delegate.
    DeviceID hostID() const override;
    void releaseRemoteTouchLease() override;
    void sendCursorOverlayConfigurations() override;
    void scheduleDisplayTopologyCaptureRefresh() override;
    void cancelCalibrationFlows() override;
    bool headPointerFocusEnabled() const override;
    void resetHeadPointerFocus(const std::string& status) override;
    bool streamSettledForEdit(const DeviceID& receiver) const override;
    void sendDisplayAppearance(const DisplayAppearanceConfiguration& appearance) override;
    std::optional<StreamSurfaceFingerprint> knownGoodStreamSurface(
        const DeviceID& receiver) const override;
    bool hasStreamSettingRollback(const DeviceID& receiver) const override;

    // DisplayLayoutController::PresentationDelegate.
    bool speakerTestActive() const override;
    bool cameraCalibrationActive() const override;
    bool streamSettledForPresentation(const DeviceID& receiver) const override;
    // May be null, so test it before use. A pointer that is not null shares ownership of the
    // session.
    std::shared_ptr<VideoStreamSession> streamSession(const DeviceID& receiver) const override;
    std::optional<ReceiverDescriptor> receiverDescriptor(const DeviceID& receiver) const override;
    void reconcileRemoteInputGrants() override;
    void issueInputGrant(const DeviceID& receiver) override;
    // Acts on one receiver, as issueInputGrant does, while reconcileRemoteInputGrants names none
    // and leaves the choice to remote input.
    void revokeInputGrantWithNotice(const DeviceID& receiver) override;
    void setCaptureTuningPaused(const DeviceID& receiver, bool paused) override;
    void sendCursorOverlayConfiguration(const DeviceID& receiver) override;

    // DisplayLayoutController::SettingsDelegate.
    const PendingReceiver* receiverRecord(const DeviceID& receiver) const override;
    // The record passed to the edit is lent for the length of the call; the callback should not
    // store the reference.
    void updatePending(const DeviceID& receiver,
                       const std::function<void(PendingReceiver&)>& edit) override;
    void beginStreamSettingsChange(const DeviceID& receiver) override;
    void stopMeasurementsOfReceiver(const DeviceID& receiver) override;
    void dropCalibrationWorkOfDisplay(const DeviceID& receiver) override;
    bool hasStreamReconfiguration(const DeviceID& receiver) const override;
    // Keep the result until startStreamRebuild is called, since that is what the second step
    // takes.
    StreamRebuild detachStreamForRebuild(const DeviceID& receiver) override;
    void startStreamRebuild(const DeviceID& receiver, StreamRebuild rebuild) override;
    bool cameraCalibrationRunning() const override;
    bool calibrationApplicationPending() const override;
    void cancelCalibrationForNewDisplay() override;

private:
    // The model supplies published state such as headPointerFocusEnabled, and the parts supply the
    // controllers. Neither is owned, and both must outlive this object.
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
