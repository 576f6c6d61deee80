/*
 * Converts one cursor record between its fields and 28 big-endian bytes, and checks its field
 * rules. parse() goes from length check to field loads to validate(), so a packet it returns has
 * passed every rule. Serializing checks nothing, so a caller that must not send a bad record
 * validates first. The error category turns the record's error cases into std::error_code text.
 */
#include "core/input/cursor_packet.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "core/support/big_endian.hpp"

namespace quorvel {

namespace {

class CursorPacketErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "CursorPacketError"; }
    std::string message(int value) const override {
        // Codes are the case index plus one, since 0 means success in std::error_code; code 1 is
        // therefore invalidByteCount.
        return std::string(caseName(static_cast<CursorPacketErrorCase>(value - 1)));
    }
};

}  // namespace

const std::error_category& cursorPacketErrorCategory() {
    // Error categories compare by address, so the codes must share this one object.
    static const CursorPacketErrorCategory category;
    return category;
}

std::optional<CursorPointerType> CursorPacket::pointerType() const {
    return caseFromRawValue<CursorPointerType>(cursorType);
}

std::optional<CursorPacketErrorCase> CursorPacket::validate() const {
    if (sequence == std::numeric_limits<std::uint64_t>::max()) {
        return CursorPacketErrorCase::invalidSequence;
    }
    if (!std::isfinite(x) || !std::isfinite(y)) return CursorPacketErrorCase::invalidCoordinate;
    if (!pointerType()) return CursorPacketErrorCase::invalidCursorType;
    if (!std::isfinite(timestamp) || timestamp < 0) return CursorPacketErrorCase::invalidTimestamp;
    return std::nullopt;
}

void CursorPacket::serializeInto(std::uint8_t* out) const {
    writeBigEndian(out, sequence);
    writeBigEndian(out + 8, std::bit_cast<std::uint32_t>(x));
    writeBigEndian(out + 12, std::bit_cast<std::uint32_t>(y));
    writeBigEndian(out + 16, cursorType);
    // Starts at 20 because the shape takes bytes 16 to 19; the record ends at 28, which `out` must
    // have room for.
    writeBigEndian(out + 20, std::bit_cast<std::uint64_t>(timestamp));
}

CursorPacket::Serialized CursorPacket::serialized() const {
    Serialized bytes{};
    serializeInto(bytes.data());
    return bytes;
}

CursorPacketResult CursorPacket::parse(ByteView bytes) {
    if (bytes.size() != byteCount) return CursorPacketErrorCase::invalidByteCount;
    const std::uint8_t* in = bytes.data();
    CursorPacket packet{loadBigEndian<std::uint64_t>(in),
                        std::bit_cast<float>(loadBigEndian<std::uint32_t>(in + 8)),
                        std::bit_cast<float>(loadBigEndian<std::uint32_t>(in + 12)),
                        loadBigEndian<std::uint32_t>(in + 16),
                        std::bit_cast<double>(loadBigEndian<std::uint64_t>(in + 20))};
    if (auto error = packet.validate()) return *error;
    return packet;
}

}  // namespace quorvel
