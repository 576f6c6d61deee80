/*
 * Holds the packet tag, the frame metadata and the stream id to exact bytes. Expected values are
 * rebuilt here from HKDF, HMAC and literals, so a change in derivation, field order or tag length
 * shows as a mismatch. The tag tests start from one sound packet, which is tagged, serialized,
 * altered and parsed again, and verification has to refuse the result. Tokens of the wrong length
 * are reported by exception, both by the authenticator's constructor and by the stream id.
 */
#include "core/video/video_packet_authenticator.hpp"

#include <gtest/gtest.h>

#include "core/crypto/domain_labels.hpp"
#include "core/crypto/hmac.hpp"
#include "core/crypto/key_derivation.hpp"
#include "core/video/stream_identifier.hpp"
#include "core/video/video_frame_metadata.hpp"
#include "tests/core/video/video_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using F = VideoPacketFlags;

// Data packet 0 of a three-packet frame with parity, its tag left empty for the authenticator to
// fill. The header has to keep the parser's rules, or the bit-flip test would have too little that
// parses.
VideoPacket samplePacket() {
    return {{F{F::fec}, 0x1234, 9, 0, 3, 5'000, 4, 2}, Bytes{1, 2, 3, 4}, {}};
}

TEST(VideoPacketAuthenticator, KeyIsDerivedFromVideoKeyAndTokenOnly) {
    test::VideoStreamFixture stream;
    SymmetricKey expected = hkdfSha256Key(stream.videoKey.bytes(), stream.token,
                                          asBytes(domain_labels::kVideoPacketMac));
    EXPECT_EQ(stream.authenticator.authenticationKey(), expected);
    // The tag is the first half of the full code over header then payload.
    VideoPacket packet = samplePacket();
    const auto header = packet.header.encoded();
    Bytes message(header.begin(), header.end());
    appendBytes(message, packet.payload);
    Bytes code = hmacSha256(expected.bytes(), message);
    const auto tag = stream.authenticator.authenticate(packet.header, packet.payload);
    // The comparison runs over the tag's own length, so it reads just the leading bytes of the
    // longer HMAC code.
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), code.begin()));

    Bytes otherToken = stream.token;
    otherToken[15] ^= 1;
    EXPECT_NE(VideoPacketAuthenticator(stream.videoKey, otherToken).authenticationKey(), expected);
}

TEST(VideoPacketAuthenticator, RefusesTokensThatAreNotSixteenBytes) {
    const SymmetricKey key(Bytes(32, 1));
    for (std::size_t size : {0u, 15u, 17u, 32u}) {
        try {
            VideoPacketAuthenticator authenticator(key, Bytes(size, 1));
            // Reached when the constructor did not throw; without it an accepted size would pass
            // unnoticed.
            ADD_FAILURE() << size << " bytes accepted";
        } catch (const VideoPacketError& error) {
            EXPECT_EQ(error.errorCase(), VideoPacketErrorCase::invalidSessionToken) << size;
        }
    }
}

TEST(VideoPacketAuthenticator, EveryChangedBitOfHeaderOrPayloadFailsVerification) {
    test::VideoStreamFixture stream;
    const VideoPacket packet = stream.authenticator.authenticate(samplePacket());
    ASSERT_TRUE(stream.authenticator.verify(packet));
    const Bytes datagram = packet.encoded();
    // The datagram is 32 + 4 + 16 = 52 bytes; without the tag 36 are covered, which makes 288
    // single-bit flips.
    const std::size_t covered = datagram.size() - VideoPacket::kTagByteCount;
    int verified = 0;
    for (std::size_t byte = 0; byte < covered; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes flipped = datagram;
            flipped[byte] ^= static_cast<std::uint8_t>(1 << bit);
            auto parsed = VideoPacket::parse(flipped);
            // Bytes that no longer parse are refused before any tag check.
            if (auto* candidate = std::get_if<VideoPacket>(&parsed)) {
                EXPECT_FALSE(stream.authenticator.verify(*candidate)) << byte << ":" << bit;
                ++verified;
            }
            // The header is covered as serialized, so even fields the parser
            // ignores cannot be changed.
            VideoPacket edited = packet;
            // Byte 32 is the first after the header, so bytes 32 to 35 map to payload indices 0 to
            // 3. This edit bypasses the parser and goes straight to the tag check.
            if (byte >= 32) {
                edited.payload[byte - 32] ^= static_cast<std::uint8_t>(1 << bit);
                EXPECT_FALSE(stream.authenticator.verify(edited));
            }
        }
    }
    // Keeps the loop from passing with nothing checked. The 16 stream id bits, 64 sequence bits,
    // low 63 time bits and 32 payload bits alone give 175 flips that still parse.
    EXPECT_GT(verified, 100);
    // The 15-byte and 17-byte tags agree with the right one over their common length, so a
    // comparison of that prefix alone would accept them.
    VideoPacket shortTag = packet;
    shortTag.authenticationTag.pop_back();
    EXPECT_FALSE(stream.authenticator.verify(shortTag));
    VideoPacket longTag = packet;
    longTag.authenticationTag.push_back(0);
    EXPECT_FALSE(stream.authenticator.verify(longTag));
    VideoPacket flippedTag = packet;
    flippedTag.authenticationTag[15] ^= 0x80;
    EXPECT_FALSE(stream.authenticator.verify(flippedTag));
    VideoPacketAuthenticator otherStream(SymmetricKey(Bytes(32, 0x43)), stream.token);
    EXPECT_FALSE(otherStream.verify(packet));
}

TEST(VideoPacketAuthenticator, CopiesTagAlike) {
    test::VideoStreamFixture stream;
    VideoPacketAuthenticator copy = stream.authenticator;
    const VideoPacket packet = samplePacket();
    EXPECT_EQ(copy.authenticate(packet.header, packet.payload),
              stream.authenticator.authenticate(packet.header, packet.payload));
}

TEST(VideoFrameMetadata, IsTheLabelThenTwentyBytesOfTheFrame) {
    const Bytes data = VideoFrameMetadata::make(0xA1B2, 0x0102030405060708, 0x1112131415161718,
                                                VideoCodec::h264, true);
    // After the label come stream id (2 bytes), sequence (8), time (8), codec (1) and key-frame
    // flag (1), big-endian. A receiver rebuilds these bytes to open a frame, so both ends must
    // agree on the layout.
    Bytes expected = toBytes(domain_labels::kVideoFrame);
    appendBytes(expected, Bytes{0xA1, 0xB2, 1,    2,    3,    4,    5,    6,    7, 8,
                                0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 1, 1});
    EXPECT_EQ(data, expected);
    const Bytes hevcDelta = VideoFrameMetadata::make(0xA1B2, 0x0102030405060708, 0x1112131415161718,
                                                     VideoCodec::hevc, false);
    EXPECT_EQ(hevcDelta.size(), expected.size());
    EXPECT_EQ(hevcDelta[hevcDelta.size() - 2], 0);
    EXPECT_EQ(hevcDelta.back(), 0);
}

TEST(StreamIdentifier, IsTheTokensFirstTwoBytesNeverZero) {
    struct Case {
        std::uint8_t first, second;
        std::uint16_t expected;
    };
    // The two bytes are read big-endian and 0 is replaced by 1, so tokens starting 00 00 and 00 01
    // share stream id 1.
    const Case cases[] = {
        {0x12, 0x34, 0x1234}, {0, 0, 1}, {0, 1, 1}, {0xFF, 0xFF, 65535}, {0, 2, 2}};
    for (const auto& c : cases) {
        Bytes token(16, 0xEE);
        token[0] = c.first;
        token[1] = c.second;
        EXPECT_EQ(StreamIdentifier::make(token), c.expected);
        std::array<std::uint8_t, 16> uuid{};
        uuid.fill(0xEE);
        uuid[0] = c.first;
        uuid[1] = c.second;
        EXPECT_EQ(StreamIdentifier::make(DeviceID{Uuid(uuid)}), c.expected);
    }
    for (std::size_t size : {15u, 17u, 0u}) {
        try {
            (void)StreamIdentifier::make(Bytes(size, 1));
            ADD_FAILURE() << size;
        } catch (const VideoPacketError& error) {
            EXPECT_EQ(error.errorCase(), VideoPacketErrorCase::invalidSessionToken);
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
