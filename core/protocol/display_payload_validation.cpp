/*
 * These checks decide whether display modes, appearance settings and camera-calibration data may
 * pass the protocol, and they report a refusal by throwing one error case. The calibration checks
 * build on each other: a list of rounds is checked through its session, then each round through
 * its structure and its ties to that session. Structural errors thrown by the calibration types
 * are translated into protocol cases on the way. The order of the checks matters, because the
 * first failure decides which case the caller sees. No state is kept between calls.
 */
#include "core/protocol/display_payload_validation.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/protocol/protocol_validation_error.hpp"
#include "core/protocol/quorvel_protocol_limits.hpp"
#include "core/room/reference_calibration_capture_evidence.hpp"

namespace quorvel {

namespace {
namespace limits = QuorvelProtocolLimits;
using Case = ProtocolValidationErrorCase;

// Being noreturn, this also ends a switch branch: the handlers in validateStructure need no break
// after it.
[[noreturn]] void fail(Case c) {
    throw ProtocolValidationError(c);
}

// Both bounds are inclusive, and NaN or an infinity is refused whatever the bounds are.
bool finiteWithin(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}

bool contains(const std::vector<DeviceID>& ids, const DeviceID& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The hold a dedicated reference camera must keep while it captures a round.
constexpr ReferenceHandheldStabilityPolicy kReferenceHoldPolicy{
    .maximumRollDeviationDegrees = 7.0,
    .maximumPitchDeviationDegrees = 10.0,
    .maximumRotationRateRadiansPerSecond = 0.8,
    .maximumUserAccelerationG = 0.12,
    .minimumStableDurationMilliseconds = 2000,
};
}  // namespace

// Size and scale come before the refresh rate, so a mode that is wrong in both is reported as
// invalidDisplayMode. The scale needs its finite test because NaN compares false with both 0.5 and
// 4.0 and would otherwise slip through.
void validate(const DisplayMode& mode) {
    auto dimensionInRange = [](std::int64_t value) {
        return value >= limits::minimumDisplayDimension && value <= limits::maximumDisplayDimension;
    };
    // The product is formed only after both sides are known to be small, so a
    // hostile 64-bit extent cannot overflow it.
    if (!dimensionInRange(mode.pixelWidth) || !dimensionInRange(mode.pixelHeight) ||
        mode.pixelWidth * mode.pixelHeight > limits::maximumDisplayPixelCount ||
        !std::isfinite(mode.logicalScale) || mode.logicalScale < 0.5 || mode.logicalScale > 4.0) {
        throw ProtocolValidationError(ProtocolValidationErrorCase::invalidDisplayMode);
    }
    if (mode.refreshRate < limits::minimumRefreshRate ||
        mode.refreshRate > limits::maximumRefreshRate) {
        throw ProtocolValidationError(ProtocolValidationErrorCase::invalidRefreshRate);
    }
}

void validate(const DisplayAppearanceConfiguration& appearance, const DeviceID& receiver) {
    // The settings must name this very receiver. Brightness is an offset around zero, so -0.5 and
    // 0.5 both pass, while contrast and saturation have ranges centred on 1. An absent panel
    // brightness is accepted; a present one must be at least 0.1.
    bool valid =
        appearance.receiverID == receiver && std::isfinite(appearance.brightness) &&
        std::fabs(appearance.brightness) <= 0.5 && finiteWithin(appearance.contrast, 0.5, 1.5) &&
        finiteWithin(appearance.saturation, 0.0, 2.0) && appearance.whitePointKelvin >= 4000 &&
        appearance.whitePointKelvin <= 8000 &&
        (!appearance.panelBrightness || finiteWithin(*appearance.panelBrightness, 0.1, 1.0));
    if (!valid) fail(Case::invalidDisplayAppearance);
}

// Only DisplayCalibrationError is translated here; another exception type from the session's own
// check passes through unchanged. The camera policy is looked at after the structure has been
// accepted.
void validateForProtocol(const DisplayCalibrationSession& session) {
    try {
        session.validate();
    } catch (const DisplayCalibrationError&) {
        fail(Case::invalidCalibrationSession);
    }
    switch (session.cameraPolicy) {
        case DisplayCalibrationCameraPolicy::dedicatedExternalReference:
            // The size test comes first, so that element 0 is read only when it exists. The single
            // camera must stand outside the displays it measures.
            if (session.cameraIDs.size() != 1 ||
                contains(session.displayIDs, session.cameraIDs[0])) {
                fail(Case::invalidCalibrationSession);
            }
            break;
        case DisplayCalibrationCameraPolicy::participatingDisplays:
            // Here the rule is reversed: each camera must itself be one of the session's displays.
            for (const auto& camera : session.cameraIDs) {
                if (!contains(session.displayIDs, camera)) fail(Case::invalidCalibrationSession);
            }
            break;
    }
}

void validateCalibrationRoundCount(std::int64_t count) {
    if (count < limits::minimumCalibrationRoundCount ||
        count > limits::maximumCalibrationRoundCount) {
        fail(Case::invalidCalibrationSession);
    }
}

// Ids are compared across the whole list before a round's content is examined, so a repeated id is
// reported as invalidCalibrationRound even if an earlier round has a bad image size. The size
// limit comes before both passes and bounds their work.
void validate(const DisplayCalibrationSession& session,
              const std::vector<DisplayCalibrationRound>& rounds) {
    validateForProtocol(session);
    auto count = static_cast<std::int64_t>(rounds.size());
    if (count < limits::minimumCalibrationRoundCount ||
        count > limits::maximumCalibrationRoundCount) {
        fail(Case::invalidCalibrationRound);
    }
    std::set<Uuid> roundIDs;
    for (const auto& round : rounds) {
        // insert() reports false in its second member when the id is already in the set.
        if (!roundIDs.insert(round.roundID).second) fail(Case::invalidCalibrationRound);
    }
    for (const auto& round : rounds) validate(round, session);
}

void validateStructure(const DisplayCalibrationRound& round) {
    using Calibration = DisplayCalibrationErrorCase;
    try {
        round.validate();
    } catch (const DisplayCalibrationError& error) {
        switch (error.errorCase()) {
            case Calibration::invalidConfidence:
            case Calibration::invalidNormalizedPoint:
            case Calibration::invalidQuadrilateral:
            case Calibration::unknownDisplay:
                fail(Case::invalidCalibrationObservation);
            case Calibration::invalidImageSize:
                fail(Case::invalidCalibrationImageSize);
            default:
                fail(Case::invalidCalibrationRound);
        }
    } catch (const std::exception&) {
        // A protocol error thrown by the handler above does not land here, since handlers of one
        // try block do not catch each other's exceptions. This one takes other standard exceptions
        // raised by the round's own check.
        fail(Case::invalidCalibrationRound);
    }
}

// Session and structure are checked first, so their more specific error cases win over a mismatch
// between the round and the session.
void validate(const DisplayCalibrationRound& round, const DisplayCalibrationSession& session) {
    validateForProtocol(session);
    validateStructure(round);
    if (round.sessionID != session.id || !contains(session.cameraIDs, round.cameraID)) {
        fail(Case::invalidCalibrationRound);
    }
    for (const auto& observation : round.observations) {
        // Membership alone is not enough: when displays serve as cameras, the camera is in
        // displayIDs too, and a round in which it reports seeing itself must still be refused.
        if (!contains(session.displayIDs, observation.displayID) ||
            observation.displayID == round.cameraID) {
            fail(Case::invalidCalibrationRound);
        }
    }
    // Capture evidence goes with the policy in both directions: a dedicated camera must supply it,
    // with a nonzero configuration revision and a steady enough hold, and under the other policy
    // its mere presence is an error.
    const auto& evidence = round.referenceCaptureEvidence;
    if (session.cameraPolicy == DisplayCalibrationCameraPolicy::dedicatedExternalReference) {
        if (!evidence || evidence->cameraConfigurationRevision.isZero() ||
            !kReferenceHoldPolicy.accepts(evidence->handheldMotionSample)) {
            fail(Case::invalidCalibrationRound);
        }
    } else if (evidence) {
        fail(Case::invalidCalibrationRound);
    }
}

void validate(const CalibrationImageSize& size) {
    auto inRange = [](std::int64_t value) {
        return value >= limits::minimumCalibrationImageDimension &&
               value <= limits::maximumCalibrationImageDimension;
    };
    // The product is formed only once both sides are known to be small.
    if (!inRange(size.width) || !inRange(size.height) ||
        size.width * size.height > limits::maximumCalibrationImagePixelCount) {
        fail(Case::invalidCalibrationImageSize);
    }
    // The sides may differ by at most a factor of ten either way: 1000 by 4000 gives 0.25 and is
    // within the range, 100 by 2000 gives 0.05 and is refused. The height is already known to be
    // in range.
    double ratio = static_cast<double>(size.width) / static_cast<double>(size.height);
    if (!std::isfinite(ratio) || ratio < 0.1 || ratio > 10.0)
        fail(Case::invalidCalibrationImageSize);
}

}  // namespace quorvel
