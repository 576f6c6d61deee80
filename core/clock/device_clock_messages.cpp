/*
 * Checks device-clock payloads field by field and defines their JSON forms. Each validate() stops
 * at the first failed test by throwing, so the order of tests decides which error a caller sees.
 * Probe and reply share one helper for their common fields, and the control command passes the
 * check on to whichever alternative it holds.
 */
#include "core/clock/device_clock_messages.hpp"

#include <limits>
#include <type_traits>

#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"

namespace quorvel {

namespace {

[[noreturn]] void fail(DeviceClockMessageErrorCase c) {
    throw DeviceClockMessageError(c);
}

void requireIdentifier(const Uuid& id) {
    if (id.isZero()) fail(DeviceClockMessageErrorCase::invalidIdentifier);
}

void validateProbeFields(const Uuid& sessionID, const DeviceID& receiverID, const Uuid& generation,
                         std::uint64_t sequence, std::uint64_t hostSentNanoseconds) {
    requireIdentifier(sessionID);
    requireIdentifier(receiverID.rawValue);
    requireIdentifier(generation);
    // Sequences 1 through 2^64 - 2 pass; a sequence at either end is reported as an identifier
    // error, not a timestamp one.
    if (sequence == 0 || sequence == std::numeric_limits<std::uint64_t>::max()) {
        fail(DeviceClockMessageErrorCase::invalidIdentifier);
    }
    // Read as a signed value: it must be positive, which also bounds it by the
    // largest signed 64-bit instant.
    if (static_cast<std::int64_t>(hostSentNanoseconds) <= 0) {
        fail(DeviceClockMessageErrorCase::invalidTimestamp);
    }
}

}  // namespace

void DeviceClockProbe::validate() const {
    validateProbeFields(sessionID, receiverID, generation, sequence, hostSentNanoseconds);
}

void DeviceClockReply::validate() const {
    validateProbeFields(sessionID, receiverID, generation, sequence, hostSentNanoseconds);
    // The receiver times come from the receiver's own clock, so they are tested against each other
    // and never against the host send time.
    if (receiverReceivedNanoseconds == 0) fail(DeviceClockMessageErrorCase::invalidTimestamp);
    // Has to precede the subtraction below: sent 5 and received 10 would wrap to a huge unsigned
    // value and be reported as a processing-time error. Equal times pass.
    if (receiverSentNanoseconds < receiverReceivedNanoseconds) {
        fail(DeviceClockMessageErrorCase::invalidTimestamp);
    }
    // Exactly 100 ms still passes; one nanosecond more is refused.
    if (receiverSentNanoseconds - receiverReceivedNanoseconds >
        DeviceClockMessageLimits::maximumReceiverProcessingNanoseconds) {
        fail(DeviceClockMessageErrorCase::invalidProcessingTime);
    }
}

void DeviceClockCalibration::validate() const {
    requireIdentifier(sessionID);
    requireIdentifier(receiverID.rawValue);
    requireIdentifier(generation);
    requireIdentifier(calibrationID);
    if (!mapping.isValid()) fail(DeviceClockMessageErrorCase::invalidMapping);
}

void DeviceClockAcknowledgement::validate() const {
    requireIdentifier(sessionID);
    requireIdentifier(receiverID.rawValue);
    requireIdentifier(generation);
    requireIdentifier(calibrationID);
}

void DeviceClockControl::validate() const {
    std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Probe>) {
                c.probe.validate();
            } else if constexpr (std::is_same_v<T, Calibration>) {
                c.calibration.validate();
            } else {
                // Reached by Stop, which has no validate() of its own. A further alternative would
                // also land here and, if it had these three fields, compile with only them
                // checked.
                requireIdentifier(c.sessionID);
                requireIdentifier(c.receiverID.rawValue);
                requireIdentifier(c.generation);
            }
        },
        value);
}

QUORVEL_JSON_FIELDS(DeviceClockProbe, sessionID, receiverID, generation, sequence,
                    hostSentNanoseconds)

QUORVEL_JSON_FIELDS(DeviceClockReply, sessionID, receiverID, generation, sequence,
                    hostSentNanoseconds, receiverReceivedNanoseconds, receiverSentNanoseconds)

QUORVEL_JSON_FIELDS(DeviceClockCalibration, sessionID, receiverID, generation, calibrationID,
                    mapping)

QUORVEL_JSON_FIELDS(DeviceClockAcknowledgement, sessionID, receiverID, generation, calibrationID)

QUORVEL_JSON_UNLABELLED(DeviceClockControl::Probe, probe)
QUORVEL_JSON_UNLABELLED(DeviceClockControl::Calibration, calibration)
QUORVEL_JSON_FIELDS(DeviceClockControl::Stop, sessionID, receiverID, generation)

namespace {
// Named in the same order as the alternatives of DeviceClockControl::Case; keep the two in step.
constexpr std::array<std::string_view, 3> kDeviceClockControlCases{"probe", "calibration", "stop"};
}  // namespace

QUORVEL_JSON_ONE_OF(DeviceClockControl, value, kDeviceClockControlCases)

}  // namespace quorvel
