#pragma once

#include <exception>
#include <string_view>

#include "core/support/enum_names.hpp"

namespace quorvel {

// The one error of every control-payload check. A check throws exactly one
// case whatever the reason; the reason itself is not reported.
enum class ProtocolValidationErrorCase {
    invalidDeviceName,
    invalidNativeDimensions,
    invalidDisplayMode,
    invalidRefreshRate,
    invalidBitrate,
    invalidVideoPort,
    invalidVideoSessionToken,
    invalidCursorOverlay,
    unsupportedReceiverConfiguration,
    invalidStatistics,
    invalidInputCapabilities,
    invalidInputGrant,
    invalidInputEvent,
    invalidWindowTransfer,
    invalidDisplayAppearance,
    invalidSpeakerTest,
    invalidCalibrationSession,
    invalidCalibrationCommand,
    invalidCalibrationRound,
    invalidCalibrationImageSize,
    invalidCalibrationObservation,
    invalidCalibrationSurface,
    invalidCalibrationSensor,
    invalidRoomAcousticMeasurement,
    invalidDisconnectReason,
};

QUORVEL_ENUM_NAMES(ProtocolValidationErrorCase, "invalidDeviceName", "invalidNativeDimensions",
                   "invalidDisplayMode", "invalidRefreshRate", "invalidBitrate", "invalidVideoPort",
                   "invalidVideoSessionToken", "invalidCursorOverlay",
                   "unsupportedReceiverConfiguration", "invalidStatistics",
                   "invalidInputCapabilities", "invalidInputGrant", "invalidInputEvent",
                   "invalidWindowTransfer", "invalidDisplayAppearance", "invalidSpeakerTest",
                   "invalidCalibrationSession", "invalidCalibrationCommand",
                   "invalidCalibrationRound", "invalidCalibrationImageSize",
                   "invalidCalibrationObservation", "invalidCalibrationSurface",
                   "invalidCalibrationSensor", "invalidRoomAcousticMeasurement",
                   "invalidDisconnectReason");

class ProtocolValidationError : public std::exception {
public:
    explicit ProtocolValidationError(ProtocolValidationErrorCase c) : case_(c) {}
    ProtocolValidationErrorCase errorCase() const { return case_; }
    // The Korean text shown to the user, verbatim.
    std::string_view description() const;
    const char* what() const noexcept override;

    bool operator==(const ProtocolValidationError& other) const { return case_ == other.case_; }

private:
    ProtocolValidationErrorCase case_;
};

}  // namespace quorvel
