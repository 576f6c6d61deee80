#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <system_error>
#include <variant>

#include "core/support/bytes.hpp"
#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// The pointer shape a cursor record asks the receiver to draw.
enum class CursorPointerType : std::uint32_t {
    arrow = 0,
    iBeam = 1,
    pointingHand = 2,
    crosshair = 3,
    resizeLeftRight = 4,
    resizeUpDown = 5,
    operationNotAllowed = 6,
    hidden = 4'294'967'295u,
};
QUORVEL_ENUM_RAW_VALUES(CursorPointerType, CursorPointerType::arrow, CursorPointerType::iBeam,
                        CursorPointerType::pointingHand, CursorPointerType::crosshair,
                        CursorPointerType::resizeLeftRight, CursorPointerType::resizeUpDown,
                        CursorPointerType::operationNotAllowed, CursorPointerType::hidden);

// The errors of the cursor record, its cipher and the sequence rule. The
// cases carry no text: the senders report them and the model shows its own.
enum class CursorPacketErrorCase {
    invalidByteCount,
    invalidSequence,
    invalidCoordinate,
    invalidCursorType,
    invalidTimestamp,
    invalidSessionToken,
    authenticationFailed,
    // For a sealed record whose decrypted sequence disagrees with its clear
    // header; the sequence is the associated data, so opening never meets it.
    sequenceMismatch,
};
QUORVEL_ENUM_NAMES(CursorPacketErrorCase, "invalidByteCount", "invalidSequence",
                   "invalidCoordinate", "invalidCursorType", "invalidTimestamp",
                   "invalidSessionToken", "authenticationFailed", "sequenceMismatch");
using CursorPacketError = CaseError<CursorPacketErrorCase>;

// A sender's onError carries the case as an error code of this category.
const std::error_category& cursorPacketErrorCategory();
inline std::error_code make_error_code(CursorPacketErrorCase c) {
    return {static_cast<int>(c) + 1, cursorPacketErrorCategory()};
}

}  // namespace quorvel

template <>
struct std::is_error_code_enum<quorvel::CursorPacketErrorCase> : std::true_type {};

namespace quorvel {

struct CursorPacket;
using CursorPacketResult = std::variant<CursorPacket, CursorPacketErrorCase>;

// One pointer update of the cursor channel: where the pointer is on the
// display the receiver shows, in points from its top-left corner, its shape
// (a CursorPointerType raw value; any 32 bits travel, validation refuses the
// others) and when (seconds). Plain value; any thread.
struct CursorPacket {
    static constexpr std::size_t byteCount = 28;
    using Serialized = std::array<std::uint8_t, byteCount>;

    std::uint64_t sequence = 0;
    float x = 0;
    float y = 0;
    std::uint32_t cursorType = 0;
    double timestamp = 0;

    static CursorPacket make(std::uint64_t sequence, float x, float y, CursorPointerType type,
                             double timestamp) {
        return {sequence, x, y, static_cast<std::uint32_t>(type), timestamp};
    }
    std::optional<CursorPointerType> pointerType() const;

    // The first broken rule: invalidSequence, invalidCoordinate,
    // invalidCursorType, invalidTimestamp.
    [[nodiscard]] std::optional<CursorPacketErrorCase> validate() const;

    // The 28-byte clear record, big-endian, floats as their bit patterns.
    Serialized serialized() const;
    void serializeInto(std::uint8_t* out) const;
    // Exactly 28 bytes, then validate(); never throws for what a peer sent.
    [[nodiscard]] static CursorPacketResult parse(ByteView bytes);

    // Floats compare as numbers: -0 equals 0, NaN equals nothing.
    bool operator==(const CursorPacket&) const = default;
};

}  // namespace quorvel
