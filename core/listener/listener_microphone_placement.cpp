// A microphone's placement and the receiver's admission of a listening
// command, both checked before the receiver acts on them.
#include "core/listener/listener_microphone_placement.hpp"

#include <cmath>
#include <initializer_list>
#include <type_traits>
#include <variant>

#include "core/listener/listener_acoustic_localization_error.hpp"
#include "core/listener/listener_acoustic_localization_limits.hpp"
#include "core/listener/listener_localization_messages.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

using Case = ListenerAcousticLocalizationErrorCase;

// Applies to each axis on its own and includes the ends, so a point at (20, 20) holds although it
// lies about 28.3 m from the origin.
constexpr double kLargestCoordinateMeters = 20.0;

bool coordinateHolds(double value) {
    return std::isfinite(value) && value >= -kLargestCoordinateMeters &&
           value <= kLargestCoordinateMeters;
}

}  // namespace

QUORVEL_JSON_FIELDS(ListenerMicrophonePlacement, deviceID, position, inputLatencyMilliseconds,
                    placementRevision)

void AcousticPoint2D::validate() const {
    if (!coordinateHolds(xMeters) || !coordinateHolds(yMeters)) {
        throw ListenerAcousticLocalizationError(Case::invalidPlacement);
    }
}

void ListenerMicrophonePlacement::validate() const {
    // The device comes first, so a placement with no device reports invalidIdentifier even when
    // its position is bad as well.
    if (deviceID.isZero()) throw ListenerAcousticLocalizationError(Case::invalidIdentifier);
    position.validate();
    const bool latencyHolds =
        std::isfinite(inputLatencyMilliseconds) && inputLatencyMilliseconds >= 0 &&
        inputLatencyMilliseconds <=
            ListenerAcousticLocalizationLimits::maximumInputLatencyMilliseconds;
    // Revision 0 is the field's default and is refused as not set. It shares its case with a bad
    // latency and a bad position.
    if (placementRevision == 0 || !latencyHolds) {
        throw ListenerAcousticLocalizationError(Case::invalidPlacement);
    }
}

// Picks the check by the kind of command held. A prepare passes on whatever its capture request
// throws, while the other two are only tested for missing identifiers, without comparing them to
// any attempt.
void ListenerLocalizationControl::validate() const {
    const auto requireBound = [](std::initializer_list<bool> missing) {
        // Every identifier of the attempt is set, tested in the order given.
        for (bool isMissing : missing) {
            if (isMissing) throw ListenerAcousticLocalizationError(Case::invalidSessionBinding);
        }
    };
    // The visitor receives a const reference, so decay_t strips it down to the plain type that
    // is_same_v needs for a match.
    std::visit(
        [&](const auto& command) {
            using Command = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<Command, Prepare>) {
                command.request.validate();
            } else if constexpr (std::is_same_v<Command, Begin>) {
                // A begin must name the clock calibration too, whereas a cancel has no such field
                // and is admitted without one.
                requireBound({command.sessionID.isZero(), command.challengeID.isZero(),
                              command.deviceSessionID.isZero(), command.receiverID.isZero(),
                              command.clockCalibrationID.isZero()});
            } else {
                // This branch takes every alternative that is neither Prepare nor Begin, so one
                // added to the variant would land here and compile only if it has these four
                // identifiers.
                requireBound({command.sessionID.isZero(), command.challengeID.isZero(),
                              command.deviceSessionID.isZero(), command.receiverID.isZero()});
            }
        },
        value);
}

}  // namespace quorvel
