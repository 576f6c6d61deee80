/*
 * Converts a relative pointer move between its envelope form and a fixed 64-byte big-endian body.
 * fromEnvelope() and parse() both end in validate(), so local and received moves obey the same
 * rules. encoded() and envelope() convert without checking, so fields changed after construction
 * need another validate().
 */
#include "core/input/relative_pointer_motion_packet.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/support/big_endian.hpp"

namespace quorvel {
namespace {

using Error = RemoteInputMotionPacketError;

constexpr double kMaximumDelta = 2000.0;

// Nearest single-precision value. Casting a double beyond the float range is
// undefined behaviour, so such values become infinity, which validation
// refuses like any delta that large.
float narrowed(double value) {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    // NaN and infinities skip this branch: casting them is defined and leaves them non-finite, so
    // isAcceptableDelta() still refuses them.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
        return value > 0 ? infinity : -infinity;
    }
    return static_cast<float>(value);
}

bool isAcceptableDelta(float delta) {
    // The limit is inclusive: 2000 passes in either direction, 2000.5 does not.
    return std::isfinite(delta) && std::fabs(delta) <= static_cast<float>(kMaximumDelta);
}

Uuid uuidAt(ByteView body, std::size_t offset) {
    std::array<std::uint8_t, 16> bytes{};
    // Does no bounds check of its own; the caller must ensure 16 bytes from `offset` on.
    std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(offset), bytes.size(), bytes.begin());
    return Uuid(bytes);
}

RemoteInputMotionPacketResult validated(const RemoteInputMotionPacket& packet) {
    if (auto error = packet.validate()) return *error;
    return packet;
}

}  // namespace

RemoteInputMotionPacketResult RemoteInputMotionPacket::fromEnvelope(
    const RemoteInputEnvelope& envelope) {
    const auto* move = std::get_if<RemoteInputEvent::RelativePointerMove>(&envelope.event.value);
    if (move == nullptr) return Error::notRelativePointerMotion;
    RemoteInputMotionPacket packet;
    packet.sequence = envelope.sequence;
    // An envelope without a sending time becomes 0 here, which validate() refuses as
    // invalidTimestamp.
    packet.sentAtNanoseconds = envelope.sentAtNanoseconds.value_or(0);
    packet.grantID = envelope.grantID;
    packet.receiverID = envelope.displayID;
    packet.deltaX = narrowed(move->deltaX);
    packet.deltaY = narrowed(move->deltaY);
    return validated(packet);
}

RemoteInputMotionPacketResult RemoteInputMotionPacket::parse(ByteView body) {
    if (body.size() != byteCount) return Error::invalidByteCount;
    if (readBigEndian<std::uint32_t>(body, 0) != magic) return Error::invalidMagic;
    if (body[4] != version) return Error::unsupportedVersion;
    // Bytes 5 to 7 fill the header up to the sequence at offset 8 and must be zero.
    if (body[5] != 0 || body[6] != 0 || body[7] != 0) return Error::invalidReservedBytes;
    // The length is checked above, so every read below lies inside the body.
    RemoteInputMotionPacket packet;
    packet.sequence = *readBigEndian<std::uint64_t>(body, 8);
    packet.sentAtNanoseconds = *readBigEndian<std::uint64_t>(body, 16);
    packet.grantID = uuidAt(body, 24);
    packet.receiverID = DeviceID{uuidAt(body, 40)};
    packet.deltaX = std::bit_cast<float>(*readBigEndian<std::uint32_t>(body, 56));
    packet.deltaY = std::bit_cast<float>(*readBigEndian<std::uint32_t>(body, 60));
    return validated(packet);
}

bool RemoteInputMotionPacket::hasMagic(ByteView body) {
    // Looks at the first four bytes only, so a match does not mean parse() will succeed. An empty
    // read never equals the magic and counts as a mismatch.
    return readBigEndian<std::uint32_t>(body, 0) == magic;
}

std::optional<RemoteInputMotionPacketError> RemoteInputMotionPacket::validate() const {
    // Valid sequences run from 1 to the maximum minus one.
    if (sequence == 0 || sequence == std::numeric_limits<std::uint64_t>::max()) {
        return Error::invalidSequence;
    }
    if (sentAtNanoseconds == 0) return Error::invalidTimestamp;
    if (grantID.isZero() || receiverID.isZero()) return Error::invalidIdentifier;
    if (!isAcceptableDelta(deltaX) || !isAcceptableDelta(deltaY)) return Error::invalidDelta;
    return std::nullopt;
}

// The append order is the layout and must match the offsets parse() reads: sequence at 8, time at
// 16, identifiers at 24 and 40, deltas at 56 and 60.
Bytes RemoteInputMotionPacket::encoded() const {
    Bytes out;
    out.reserve(byteCount);
    appendBigEndian(out, magic);
    out.push_back(version);
    out.insert(out.end(), 3, 0);
    appendBigEndian(out, sequence);
    appendBigEndian(out, sentAtNanoseconds);
    appendBytes(out, grantID.bytes());
    appendBytes(out, receiverID.rawValue.bytes());
    // Copies the bit pattern, so the delta arrives exactly as it was validated.
    appendBigEndian(out, std::bit_cast<std::uint32_t>(deltaX));
    appendBigEndian(out, std::bit_cast<std::uint32_t>(deltaY));
    return out;
}

// The deltas stay rounded to single precision: a move of 0.1 taken through fromEnvelope() and back
// is about 0.1000000015.
RemoteInputEnvelope RemoteInputMotionPacket::envelope() const {
    return RemoteInputEnvelope{
        grantID,           sequence,
        receiverID,        RemoteInputEvent{RemoteInputEvent::RelativePointerMove{deltaX, deltaY}},
        sentAtNanoseconds,
    };
}

}  // namespace quorvel
