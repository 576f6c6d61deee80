#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/display/display_calibration_error.hpp"
#include "core/display/display_calibration_limits.hpp"
#include "core/display/display_calibration_proposal.hpp"
#include "core/display/display_calibration_session.hpp"
#include "core/room/reference_calibration_capture_evidence.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

// What one camera picture of a calibration session reports: the corners of
// every display it sees, as fractions of the camera image. Decoding checks
// only JSON types; the validations below run before any geometry is computed
// and never change a value. Plain values; any thread.

namespace quorvel {

struct CalibrationImageSize {
    std::int64_t width = 0;  // pixels
    std::int64_t height = 0;

    void validate() const;  // throws DisplayCalibrationError(invalidImageSize)

    bool operator==(const CalibrationImageSize&) const = default;
};

// A position in the camera image as fractions of its width and height, (0, 0)
// at the top left, y downward.
struct NormalizedCalibrationPoint {
    double x = 0;
    double y = 0;

    void validate() const;  // throws DisplayCalibrationError(invalidNormalizedPoint)

    bool operator==(const NormalizedCalibrationPoint&) const = default;
};

struct CalibrationVector {
    double x = 0;
    double y = 0;
    bool operator==(const CalibrationVector&) const = default;
};

// A display's corners as seen on its own screen.
struct CalibrationQuadrilateral {
    NormalizedCalibrationPoint topLeft;
    NormalizedCalibrationPoint topRight;
    NormalizedCalibrationPoint bottomRight;
    NormalizedCalibrationPoint bottomLeft;

    // Clockwise on the screen, top left first; every computation over the
    // corners visits them in this order.
    std::array<NormalizedCalibrationPoint, 4> points() const {
        return {topLeft, topRight, bottomRight, bottomLeft};
    }

    bool operator==(const CalibrationQuadrilateral&) const = default;
};

struct DisplayCalibrationObservation {
    DeviceID displayID;
    CalibrationQuadrilateral corners;
    double confidence = 0;

    // Throws DisplayCalibrationError; the image size gives the aspect
    // correction of the outline tests.
    void validate(std::int64_t imageWidth, std::int64_t imageHeight) const;

    bool operator==(const DisplayCalibrationObservation&) const = default;
};

struct DisplayCalibrationRound {
    Uuid sessionID;
    Uuid roundID;
    DeviceID cameraID;
    CalibrationImageSize imageSize;
    std::vector<DisplayCalibrationObservation> observations;
    std::optional<ReferenceCalibrationCaptureEvidence> referenceCaptureEvidence;

    // Throws DisplayCalibrationError; checks everything inside the round.
    // Evidence is checked only when present: callers that need it check that.
    void validate() const;

    bool operator==(const DisplayCalibrationRound&) const = default;
};

QUORVEL_JSON_DECLARE(CalibrationImageSize);
QUORVEL_JSON_DECLARE(NormalizedCalibrationPoint);
QUORVEL_JSON_DECLARE(CalibrationVector);
QUORVEL_JSON_DECLARE(CalibrationQuadrilateral);
QUORVEL_JSON_DECLARE(DisplayCalibrationObservation);
QUORVEL_JSON_DECLARE(DisplayCalibrationRound);

}  // namespace quorvel
