/*
 * Checks a reported calibration round before geometry is computed from it, and lists the JSON
 * members of the types involved. A round checks its identifiers first, then image size,
 * observation count, repeated displays and optional evidence, and finally passes its image size to
 * each observation. The first violation throws, so the order of the checks decides which error
 * case the caller sees.
 */
#include "core/display/display_calibration_round.hpp"

#include <cmath>
#include <set>

#include "core/support/json_fields.hpp"

namespace quorvel {
namespace {

namespace limits = DisplayCalibrationLimits;
using Case = DisplayCalibrationErrorCase;

[[noreturn]] void fail(Case errorCase) {
    throw DisplayCalibrationError(errorCase);
}

// Both ends count, so a corner exactly on the image border is valid.
bool inUnitRange(double value) {
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

// The outline must be a strictly convex, clockwise, not too small and not too
// thin quadrilateral, measured in multiples of the image height so that a
// wide camera image does not distort it.
bool isAcceptableOutline(const CalibrationQuadrilateral& corners, std::int64_t imageWidth,
                         std::int64_t imageHeight) {
    const double width = static_cast<double>(imageWidth);
    const double height = static_cast<double>(imageHeight);
    std::array<double, 4> x{};
    std::array<double, 4> y{};
    const auto points = corners.points();
    for (std::size_t i = 0; i < 4; ++i) {
        // The image height becomes the unit: in a 1920 x 1080 image, x = 0.5 turns into about
        // 0.889 while y stays as it is.
        x[i] = points[i].x * width / height;
        y[i] = points[i].y;
    }
    auto next = [](std::size_t i, std::size_t step = 1) { return (i + step) % 4; };

    // Not made absolute: a counter-clockwise (mirrored or mislabelled) outline
    // has a negative area and fails.
    double sum = 0.0;
    // The shoelace sum, positive for clockwise corners because y points down. The square (0, 0),
    // (1, 0), (1, 1), (0, 1) sums to 2, which gives area 1.
    for (std::size_t i = 0; i < 4; ++i) sum += x[i] * y[next(i)] - y[i] * x[next(i)];
    const double area = 0.5 * sum;
    if (!std::isfinite(area) || !(area >= limits::minimumNormalizedArea)) return false;

    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t j = next(i);
        const std::size_t k = next(i, 2);
        // The cross product of two successive edges, positive for a clockwise turn. Requiring it
        // at all four corners rejects dents, three corners in a line and crossed outlines that the
        // area alone could let through.
        const double turn = (x[j] - x[i]) * (y[k] - y[j]) - (y[j] - y[i]) * (x[k] - x[j]);
        if (!std::isfinite(turn) || !(turn > 1e-10)) return false;
    }

    std::array<double, 4> sides{};  // top, right, bottom, left
    for (std::size_t i = 0; i < 4; ++i) {
        const double dx = x[next(i)] - x[i];
        const double dy = y[next(i)] - y[i];
        sides[i] = std::sqrt(dx * dx + dy * dy);
        if (!std::isfinite(sides[i]) || !(sides[i] >= limits::minimumNormalizedEdgeLength)) {
            return false;
        }
    }
    // Mean of top and bottom over mean of left and right: 0.6 and 0.4 over 0.2 and 0.3 give 2. The
    // minimum side length above keeps the divisor from being zero.
    const double aspect = ((sides[0] + sides[2]) / 2.0) / ((sides[1] + sides[3]) / 2.0);
    return std::isfinite(aspect) && aspect >= 0.03 && aspect <= 33.0;
}

}  // namespace

void CalibrationImageSize::validate() const {
    auto inBounds = [](std::int64_t extent) {
        return extent >= limits::minimumImageDimension && extent <= limits::maximumImageDimension;
    };
    // Both sides are bounded before the product, so it cannot overflow.
    if (!inBounds(width) || !inBounds(height) || width * height > limits::maximumImagePixelCount) {
        fail(Case::invalidImageSize);
    }
    // Stops strips that pass the side limits: 6400 x 640 is exactly 10 and passes, 6400 x 600 is
    // about 10.67 and fails.
    const double ratio = static_cast<double>(width) / static_cast<double>(height);
    if (!(ratio >= 0.1 && ratio <= 10.0)) fail(Case::invalidImageSize);
}

void NormalizedCalibrationPoint::validate() const {
    if (!inUnitRange(x) || !inUnitRange(y)) fail(Case::invalidNormalizedPoint);
}

void DisplayCalibrationObservation::validate(std::int64_t imageWidth,
                                             std::int64_t imageHeight) const {
    if (displayID.isZero()) fail(Case::unknownDisplay);
    if (!std::isfinite(confidence) || confidence < limits::minimumObservationConfidence ||
        confidence > 1.0) {
        fail(Case::invalidConfidence);
    }
    // Runs before the outline test, so a corner outside the image is reported as a bad point and
    // not as a bad outline.
    for (const auto& point : corners.points()) point.validate();
    // A caller that skipped the image-size check must not divide by zero.
    if (imageHeight <= 0 || !isAcceptableOutline(corners, imageWidth, imageHeight)) {
        fail(Case::invalidQuadrilateral);
    }
}

void DisplayCalibrationRound::validate() const {
    if (sessionID.isZero()) fail(Case::invalidSessionID);
    if (roundID.isZero()) fail(Case::invalidRoundID);
    if (cameraID.isZero()) fail(Case::unauthorizedCamera);
    imageSize.validate();
    const auto count = static_cast<std::int64_t>(observations.size());
    if (count < limits::minimumObservationsPerRound ||
        count > limits::maximumObservationsPerRound) {
        fail(Case::invalidObservationCount);
    }
    // The round geometry keys its centres by display, so a repeated display would overwrite the
    // first one's centre.
    std::set<DeviceID> seen;
    for (const auto& observation : observations) {
        if (!seen.insert(observation.displayID).second) fail(Case::duplicateDisplayID);
    }
    if (referenceCaptureEvidence && !referenceCaptureEvidence->satisfiesDefaultPolicy()) {
        fail(Case::invalidReferenceEvidence);
    }
    // Comes after imageSize.validate(), so the height that the outline test divides by is at least
    // 64 here.
    for (const auto& observation : observations) {
        observation.validate(imageSize.width, imageSize.height);
    }
}

QUORVEL_JSON_FIELDS(CalibrationImageSize, width, height)
QUORVEL_JSON_FIELDS(NormalizedCalibrationPoint, x, y)
QUORVEL_JSON_FIELDS(CalibrationVector, x, y)
QUORVEL_JSON_FIELDS(CalibrationQuadrilateral, topLeft, topRight, bottomRight, bottomLeft)
QUORVEL_JSON_FIELDS(DisplayCalibrationObservation, displayID, corners, confidence)
QUORVEL_JSON_FIELDS(DisplayCalibrationRound, sessionID, roundID, cameraID, imageSize, observations,
                    referenceCaptureEvidence)

}  // namespace quorvel
