#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/input/remote_input_envelope.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

enum class RemoteInputMotionPacketError {
    invalidByteCount,
    invalidMagic,
    unsupportedVersion,
    invalidReservedBytes,
    invalidSequence,
    invalidTimestamp,
    invalidIdentifier,
    invalidDelta,
    notRelativePointerMotion,
};
QUORVEL_ENUM_NAMES(RemoteInputMotionPacketError, "invalidByteCount", "invalidMagic",
                   "unsupportedVersion", "invalidReservedBytes", "invalidSequence",
                   "invalidTimestamp", "invalidIdentifier", "invalidDelta",
                   "notRelativePointerMotion");

struct RemoteInputMotionPacket;

// A packet, or the first error met building or parsing it.
using RemoteInputMotionPacketResult =
    std::variant<RemoteInputMotionPacket, RemoteInputMotionPacketError>;

// The compact 64-byte record "QVIM" that carries one relative pointer move on a
// sealed control connection instead of JSON. Every field is big-endian. The
// record rides inside the connection's sealing, so it has no cipher of its
// own. Forged bodies arrive at pointer rate, so building and parsing return
// their error instead of throwing. Plain value; any thread.
struct RemoteInputMotionPacket {
    static constexpr std::size_t byteCount = 64;
    static constexpr std::uint32_t magic = 0x5156'494D;  // "QVIM"
    static constexpr std::uint8_t version = 1;

    std::uint64_t sequence = 0;
    std::uint64_t sentAtNanoseconds = 0;  // 0 when the envelope had none (refused)
    Uuid grantID;
    DeviceID receiverID;  // the envelope's displayID: the sender's own identity
    float deltaX = 0;     // points
    float deltaY = 0;

    // The envelope must carry a relativePointerMove; its deltas are rounded to
    // the nearest single-precision value and the result is validated.
    [[nodiscard]] static RemoteInputMotionPacketResult fromEnvelope(
        const RemoteInputEnvelope& envelope);
    // Parses and validates one received control body.
    [[nodiscard]] static RemoteInputMotionPacketResult parse(ByteView body);
    // Whether a control body is meant as a motion packet rather than JSON.
    static bool hasMagic(ByteView body);

    // The first failing check, or nothing for a sound packet.
    [[nodiscard]] std::optional<RemoteInputMotionPacketError> validate() const;
    // Always exactly byteCount bytes.
    Bytes encoded() const;
    // The input message this packet stands for, deltas widened.
    RemoteInputEnvelope envelope() const;

    bool operator==(const RemoteInputMotionPacket&) const = default;
};

}  // namespace quorvel
