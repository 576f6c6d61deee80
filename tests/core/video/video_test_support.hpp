/*
 * Makes repeatable HEVC access units and turns them into authenticated packets for video tests. A
 * unit is encoded, sealed as one whole frame, and only then split by the packetizer. Sequence,
 * time, codec and key-frame flag reach both the sealing and the packetizing, so both describe the
 * same frame.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "core/crypto/symmetric_key.hpp"
#include "core/crypto/video_frame_protector.hpp"
#include "core/support/bytes.hpp"
#include "core/video/encoded_access_unit.hpp"
#include "core/video/stream_identifier.hpp"
#include "core/video/video_frame_metadata.hpp"
#include "core/video/video_packet_authenticator.hpp"
#include "core/video/video_packetizer.hpp"

// One stream as the host builds it: key, token, stream id, the frame cipher
// and packet authenticator, and the sealing road from access unit to packets.
namespace quorvel::test {

inline Bytes patterned(std::size_t count, std::uint8_t seed = 1) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Stepping by 7 alone would repeat every 256 bytes, so the shifted term adds one per
        // block: with seed 1, byte 0 is 1 and byte 256 is 2. Swapped blocks therefore show up in a
        // comparison.
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

struct VideoStreamFixture {
    SymmetricKey videoKey{Bytes(32, 0x42)};
    Bytes token = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                   0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    // Members initialise in declaration order: the token must stand above this line, and the key
    // and this id above the protector.
    std::uint16_t streamID = StreamIdentifier::make(token);
    VideoFrameProtector protector{videoKey, streamID};
    VideoPacketAuthenticator authenticator{videoKey, token};
    VideoPacketizer packetizer{1200, true, 33'554'432};

    static EncodedAccessUnit deltaUnit(std::size_t sampleBytes, std::uint8_t seed = 3) {
        return {VideoCodec::hevc, false, {}, patterned(sampleBytes, seed)};
    }
    // Unlike a delta unit, it carries three parameter byte strings, and its seed of 9 keeps its
    // payload apart from the delta default of 3.
    static EncodedAccessUnit keyUnit(std::size_t sampleBytes) {
        return {VideoCodec::hevc,
                true,
                {Bytes{0x40, 1}, Bytes{0x42, 1, 1}, Bytes{0x44, 1}},
                patterned(sampleBytes, 9)};
    }

    // Opening a sealed frame needs these same bytes, so a test must pass the values it sealed
    // with.
    Bytes associatedData(std::uint64_t sequence, std::uint64_t time,
                         const EncodedAccessUnit& unit) const {
        return VideoFrameMetadata::make(streamID, sequence, time, unit.codec, unit.isKeyFrame);
    }
    Bytes seal(const EncodedAccessUnit& unit, std::uint64_t sequence, std::uint64_t time) const {
        return protector.seal(unit.encode(), sequence, associatedData(sequence, time, unit));
    }
    std::vector<VideoPacket> packets(const EncodedAccessUnit& unit, std::uint64_t sequence,
                                     std::uint64_t time) const {
        return packetizer.packetize(seal(unit, sequence, time), streamID, sequence, time,
                                    unit.codec, unit.isKeyFrame, authenticator);
    }
};

}  // namespace quorvel::test
