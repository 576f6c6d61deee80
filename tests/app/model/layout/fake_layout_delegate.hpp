/*
 * Lets a test construct a display layout controller without the controllers that normally stand
 * behind it, by answering its three delegate interfaces from one object. Queries return fixed
 * values and commands have empty bodies, so nothing is recorded and a test cannot learn from this
 * object whether a request was made. The host ID is the only state.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/layout/display_layout_controller.hpp"

namespace quorvel::test {

// The layout's delegates as a model with no other controller answers them:
// the host is `host`, nothing runs, no stream has settled, no receiver has a
// record, and every request goes nowhere.
class FakeLayoutDelegate final : public DisplayLayoutController::Delegate,
                                 public DisplayLayoutController::PresentationDelegate,
                                 public DisplayLayoutController::SettingsDelegate {
public:
    explicit FakeLayoutDelegate(DeviceID hostID = {}) : host(hostID) {}

    // Public and read afresh by hostID(), so a test may change it after construction and the next
    // query sees the new value.
    DeviceID host;

    DeviceID hostID() const override { return host; }
    void releaseRemoteTouchLease() override {}
    void sendCursorOverlayConfigurations() override {}
    void scheduleDisplayTopologyCaptureRefresh() override {}
    void cancelCalibrationFlows() override {}
    bool headPointerFocusEnabled() const override { return false; }
    void resetHeadPointerFocus(const std::string&) override {}
    bool streamSettledForEdit(const DeviceID&) const override { return false; }
    void sendDisplayAppearance(const DisplayAppearanceConfiguration&) override {}
    std::optional<StreamSurfaceFingerprint> knownGoodStreamSurface(const DeviceID&) const override {
        return std::nullopt;
    }
    bool hasStreamSettingRollback(const DeviceID&) const override { return false; }

    bool speakerTestActive() const override { return false; }
    bool cameraCalibrationActive() const override { return false; }
    bool streamSettledForPresentation(const DeviceID&) const override { return false; }
    // There is never a session, so code under test takes its path for a receiver without a stream.
    std::shared_ptr<VideoStreamSession> streamSession(const DeviceID&) const override {
        return nullptr;
    }
    std::optional<ReceiverDescriptor> receiverDescriptor(const DeviceID&) const override {
        return std::nullopt;
    }
    void reconcileRemoteInputGrants() override {}
    void issueInputGrant(const DeviceID&) override {}
    void revokeInputGrantWithNotice(const DeviceID&) override {}
    void setCaptureTuningPaused(const DeviceID&, bool) override {}
    void sendCursorOverlayConfiguration(const DeviceID&) override {}

    const PendingReceiver* receiverRecord(const DeviceID&) const override { return nullptr; }
    // The callback is not invoked, in keeping with receiverRecord() returning null: there is no
    // record to change, and edits made inside the callback do not happen.
    void updatePending(const DeviceID&, const std::function<void(PendingReceiver&)>&) override {}
    void beginStreamSettingsChange(const DeviceID&) override {}
    void stopMeasurementsOfReceiver(const DeviceID&) override {}
    void dropCalibrationWorkOfDisplay(const DeviceID&) override {}
    bool hasStreamReconfiguration(const DeviceID&) const override { return false; }
    // Hands back a value-initialised rebuild; startStreamRebuild() takes one by value and simply
    // lets it go.
    StreamRebuild detachStreamForRebuild(const DeviceID&) override { return {}; }
    void startStreamRebuild(const DeviceID&, StreamRebuild) override {}
    // With no calibration running and no application pending, a test meets neither condition
    // through this fake; a test that needs one has to supply its own delegate, as the class is
    // final.
    bool cameraCalibrationRunning() const override { return false; }
    bool calibrationApplicationPending() const override { return false; }
    void cancelCalibrationForNewDisplay() override {}
};

}  // namespace quorvel::test
