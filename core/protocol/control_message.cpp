/*
 * Holds the moves, destruction and per-case construction of the message variant, and the payload
 * check of its calibration cases. That check visits the stored alternative, and overload
 * resolution picks either a calibration check, which throws on a fault, or a catch-all that
 * accepts.
 */
#include "core/protocol/control_message.hpp"

#include "core/protocol/display_payload_validation.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "core/support/preprocessor.hpp"

namespace quorvel {

namespace {

using Message = ControlMessage;

// --- calibration checks -------------------------------------------------------

struct CalibrationPayloadCheck {
    using Kind = ControlMessageKind;
    void operator()(const Message::Case<Kind::calibrationCommand>& c) const {
        c.payload.validate();
    }
    void operator()(const Message::Case<Kind::calibrationObservation>& c) const {
        validateStructure(c.payload);
    }
    void operator()(const Message::CalibrationDeclined& c) const {
        // This case carries bare identifiers with no validate() of their own, so zero ones are
        // refused here.
        if (c.sessionID.isZero() || c.roundID.isZero() || c.cameraID.isZero()) {
            throw ProtocolValidationError(ProtocolValidationErrorCase::invalidCalibrationCommand);
        }
    }
    void operator()(const Message::Case<Kind::calibrationSurfaceValidationRequest>& c) const {
        c.payload.validate();
    }
    // The verdict plays no part: a response with accepted false must still echo a valid
    // validation.
    void operator()(const Message::CalibrationSurfaceValidationResponse& c) const {
        c.validation.validate();
    }
    // The overloads above win for their exact types. A new calibration case needs its own
    // overload, or it lands here and passes unchecked.
    template <class Other>
    void operator()(const Other&) const {}
};

}  // namespace

// The moves below are declared noexcept, so a payload whose move threw would end the program; this
// stops such a payload at compile time.
static_assert(std::is_nothrow_move_constructible_v<ControlMessage::Value> &&
              std::is_nothrow_move_assignable_v<ControlMessage::Value>);

ControlMessage::ControlMessage() = default;
ControlMessage::ControlMessage(Value v) : value(std::move(v)) {}
ControlMessage::ControlMessage(ControlMessage&&) noexcept = default;
ControlMessage& ControlMessage::operator=(ControlMessage&&) noexcept = default;
ControlMessage::~ControlMessage() = default;

// The body is visible in this file alone, so other files link to the instantiations listed below.
template <std::size_t I>
ControlMessage::ControlMessage(std::in_place_index_t<I> index,
                               std::variant_alternative_t<I, Value>&& c)
    : value(index, std::move(c)) {}

// Every case's constructor, for make<K>() in the other files.
#define QUORVEL_CONTROL_MESSAGE_CASE(I)                               \
    template ControlMessage::ControlMessage(std::in_place_index_t<I>, \
                                            std::variant_alternative_t<I, Value>&&);
// The indices are variant positions and must run to one less than its size, 65 for 66 cases. If
// one is left out, make<K>() for that case fails to link from other files.
QUORVEL_FOR_EACH(QUORVEL_CONTROL_MESSAGE_CASE, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36,
                 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57,
                 58, 59, 60, 61, 62, 63, 64, 65)
#undef QUORVEL_CONTROL_MESSAGE_CASE

void ControlMessage::validateCalibrationPayload() const {
    std::visit(CalibrationPayloadCheck{}, value);
}

}  // namespace quorvel
