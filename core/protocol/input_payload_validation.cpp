/*
 * Remote-input and window-transfer payloads are checked here against the receiver they are meant
 * for and against the request or grant they answer to. A capability request and a grant are held
 * to what is supported, and an input event is then held to its grant: same ids, a granted
 * capability and values within the range for its kind. A failure throws one error case per payload
 * type, without telling which condition failed. The functions keep no state, so the caller
 * supplies the matching grant or request.
 */
#include "core/protocol/input_payload_validation.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include "core/protocol/protocol_validation_error.hpp"
#include "core/protocol/quorvel_protocol_limits.hpp"

namespace quorvel {

namespace {
namespace limits = QuorvelProtocolLimits;
using Case = ProtocolValidationErrorCase;

// Both limits are the first value past the defined bits, so a single comparison refuses undefined
// ones: 63 sets all six capability bits and passes, while 64 sets a seventh and does not.
constexpr std::uint64_t kWireCapabilityLimit = 64;  // six defined bits
constexpr std::uint64_t kWireModifierLimit = 32;    // five defined bits

bool isNormalized(double value) {
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

// Bounds a signed delta in both directions, and refuses NaN and infinities.
bool magnitudeAtMost(double value, double bound) {
    return std::isfinite(value) && std::fabs(value) <= bound;
}

// The per-kind ranges of an event.
bool eventValuesInRange(const RemoteInputEvent& event) {
    return std::visit(
        [](const auto& e) -> bool {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, RemoteInputEvent::PointerMove>) {
                return isNormalized(e.normalizedX) && isNormalized(e.normalizedY);
            } else if constexpr (std::is_same_v<E, RemoteInputEvent::RelativePointerMove>) {
                return magnitudeAtMost(e.deltaX, limits::maximumRelativePointerDelta) &&
                       magnitudeAtMost(e.deltaY, limits::maximumRelativePointerDelta);
            } else if constexpr (std::is_same_v<E, RemoteInputEvent::Button>) {
                // A button goes down or up but has no intermediate phase, and its click count runs
                // from 1 to 3.
                return e.phase != InputPhase::changed && e.clickCount >= 1 && e.clickCount <= 3;
            } else if constexpr (std::is_same_v<E, RemoteInputEvent::Scroll>) {
                return magnitudeAtMost(e.deltaX, limits::maximumScrollDelta) &&
                       magnitudeAtMost(e.deltaY, limits::maximumScrollDelta);
            } else if constexpr (std::is_same_v<E, RemoteInputEvent::Key> ||
                                 std::is_same_v<E, RemoteInputEvent::KeyStroke>) {
                return e.modifiers.rawValue < kWireModifierLimit;
            } else if constexpr (std::is_same_v<E, RemoteInputEvent::Text>) {
                // Text would bypass the key-by-key grant model; never posted.
                return false;
            } else {
                // Makes the last branch explicit: a new event alternative fails to compile here
                // until it is given ranges of its own.
                static_assert(std::is_same_v<E, RemoteInputEvent::Touch>);
                return isNormalized(e.normalizedX) && isNormalized(e.normalizedY) &&
                       e.id <= static_cast<std::uint64_t>(limits::maximumTouchIdentifier);
            }
        },
        event.value);
}
}  // namespace

void validate(const RemoteInputCapabilityRequest& request, const DeviceID& receiver,
              RemoteInputCapabilities supported) {
    // Receiver and display must both be the given device, and the zero test also refuses the case
    // where that device id is itself zero. Unlike a grant, a request has no lower bound on its
    // capabilities.
    if (request.receiverID != receiver || request.displayID != receiver ||
        request.receiverID.isZero() || request.capabilities.rawValue >= kWireCapabilityLimit ||
        !request.capabilities.isSubset(supported)) {
        throw ProtocolValidationError(Case::invalidInputCapabilities);
    }
}

void validate(const RemoteInputGrant& grant, const DeviceID& receiver,
              RemoteInputCapabilities supported) {
    const auto raw = grant.capabilities.rawValue;
    const auto validFor = grant.validForMilliseconds;
    // A grant must carry at least one capability, hence the lower bound of 1, and a lifetime
    // within the limits, both ends included.
    if (grant.id.isZero() || grant.receiverID != receiver || grant.displayID != receiver ||
        raw < 1 || raw >= kWireCapabilityLimit || !grant.capabilities.isSubset(supported) ||
        validFor < static_cast<std::uint64_t>(limits::minimumInputGrantMilliseconds) ||
        validFor > static_cast<std::uint64_t>(limits::maximumInputGrantMilliseconds)) {
        throw ProtocolValidationError(Case::invalidInputGrant);
    }
}

// Ties the event to its grant first, then checks permission, target, time and values. The grant's
// own lifetime and capability bits are not examined again here; that belongs to the overload for
// grants.
void validate(const RemoteInputEnvelope& envelope, const RemoteInputGrant& grant,
              const DeviceID& receiver) {
    auto fail = [] { throw ProtocolValidationError(Case::invalidInputEvent); };
    // Together these comparisons make the envelope's display, the grant's display and the grant's
    // receiver all equal to the given device. Sequence 0 is refused, so numbering has to start
    // above it.
    if (envelope.grantID != grant.id || envelope.displayID != receiver ||
        grant.receiverID != receiver || grant.displayID != envelope.displayID ||
        envelope.sequence == 0) {
        fail();
    }
    auto required = envelope.event.requiredCapability();
    // An event for which no capability is reported is refused, as is one whose capability was not
    // granted.
    if (!required || !grant.capabilities.contains(*required)) fail();
    // Only an event that names a display of its own is compared; one without a target passes.
    if (auto target = envelope.event.targetDisplayID(); target && *target != envelope.displayID) {
        fail();
    }
    // The send time may be absent, but when present it may be neither 0 nor the largest 64-bit
    // value.
    if (auto sent = envelope.sentAtNanoseconds;
        sent && (*sent == 0 || *sent == std::numeric_limits<std::uint64_t>::max())) {
        fail();
    }
    if (!eventValuesInRange(envelope.event)) fail();
}

void validate(const WindowTransferRequest& request, const DeviceID& receiver) {
    if (request.id.isZero() || request.receiverID != receiver || request.receiverID.isZero()) {
        throw ProtocolValidationError(Case::invalidWindowTransfer);
    }
}

void validate(const WindowTransferResponse& response, const WindowTransferRequest& request,
              const DeviceID& receiver) {
    // The response must repeat the request's id, receiver and destination, so an answer to another
    // request, or one that changes the destination, is refused.
    if (response.requestID.isZero() || response.requestID != request.id ||
        response.receiverID != receiver || response.receiverID != request.receiverID ||
        response.destination != request.destination) {
        throw ProtocolValidationError(Case::invalidWindowTransfer);
    }
}

}  // namespace quorvel
