#pragma once

#include <functional>
#include <string>

#include "app/model/calibration/camera_calibration_controller.hpp"
#include "app/model/seams/display_layout_seam.hpp"

namespace quorvel {

// The dispatcher's view of the displays: a receiver's status reaches its
// row, the calibration reports and interruptions go to the camera
// calibration, and a changing stream keeps its fallback and opens its
// calibration layout transaction (both through the streams) before the
// layout rebuilds the display. The calibration is looked up at each call:
// the model makes it after the dispatcher. Main actor only.
class CalibrationDisplayLayoutSeam final : public DisplayLayoutSeam {
public:
    CalibrationDisplayLayoutSeam(HostStatePublisher& publisher,
                                 std::function<CameraCalibrationController*()> calibration,
                                 std::function<void(const DeviceID&)> beginLayoutTransaction,
                                 std::function<void(const DeviceID&, const ReceiverDescriptor&)>
                                     handleDisplayConfigurationChange)
        : rows_(publisher),
          calibration_(std::move(calibration)),
          beginLayoutTransaction_(std::move(beginLayoutTransaction)),
          handleDisplayConfigurationChange_(std::move(handleDisplayConfigurationChange)) {}

    void updateConnectedDisplayStatus(const DeviceID& receiver, const std::string& text) override {
        rows_.updateConnectedDisplayStatus(receiver, text);
    }
    bool isCalibratingDisplay(const DeviceID& receiver) const override {
        const auto* calibration = calibration_();
        return calibration != nullptr && calibration->isCalibrationDisplay(receiver);
    }
    void cancelCameraCalibration() override {
        if (auto* calibration = calibration_()) calibration->cancelCameraCalibration();
    }
    void beginCalibrationLayoutTransaction(const DeviceID& receiver) override {
        if (beginLayoutTransaction_) beginLayoutTransaction_(receiver);
    }
    void handleDisplayConfigurationChange(const DeviceID& receiver,
                                          const ReceiverDescriptor& descriptor) override {
        if (handleDisplayConfigurationChange_)
            handleDisplayConfigurationChange_(receiver, descriptor);
    }
    void handleCalibrationObservation(const DisplayCalibrationRound& round,
                                      const DeviceID& sender) override {
        if (auto* calibration = calibration_())
            calibration->handleCalibrationObservation(round, sender);
    }
    void handleCalibrationDeclined(const Uuid& sessionID, const Uuid& roundID,
                                   const DeviceID& cameraID, const DeviceID& sender) override {
        if (auto* calibration = calibration_())
            calibration->handleCalibrationDeclined(sessionID, roundID, cameraID, sender);
    }
    void handleCalibrationSurfaceValidationResponse(const CalibrationSurfaceValidation& validation,
                                                    bool accepted,
                                                    const DeviceID& sender) override {
        if (auto* calibration = calibration_())
            calibration->handleCalibrationSurfaceValidationResponse(validation, accepted, sender);
    }

private:
    RowStatusDisplayLayoutSeam rows_;
    std::function<CameraCalibrationController*()> calibration_;
    std::function<void(const DeviceID&)> beginLayoutTransaction_;
    std::function<void(const DeviceID&, const ReceiverDescriptor&)>
        handleDisplayConfigurationChange_;
};

}  // namespace quorvel
