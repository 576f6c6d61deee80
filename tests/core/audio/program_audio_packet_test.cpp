/*
 * Covers the binary audio packet and the protector that encrypts it. Sealing takes a PCM block
 * with stream, sequence, time and flags and yields a packet of a 36-byte header, the ciphertext
 * and a 16-byte tag; parsing and opening reverse those steps. Parse, seal and open return either a
 * value or an error case, while the protector's constructor throws. The tests fix the byte layout,
 * the order in which broken rules are reported, and that a changed packet does not open.
 */
#include "core/audio/program_audio_packet.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "core/audio/program_audio_packet_protector.hpp"
#include "tests/core/crypto/hex.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using E = ProgramAudioErrorCase;

// Fixed, predictable key bytes 0 to 31, so that sealed output can be compared with a golden
// packet.
SymmetricKey countingKey() {
    Bytes bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return SymmetricKey(bytes);
}

// Sixteen consecutive byte values from the given start. Starts 0x10 and 0x11 therefore give tokens
// that differ at each position.
Bytes tokenFrom(std::uint8_t first) {
    Bytes token(16);
    for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(first + i);
    return token;
}

ProgramAudioPacketHeader header240() {
    return {{}, 258, 3, 5, 48'000, 240, 2, 960};
}

// A well-formed serialized packet of `frames` frames (garbage ciphertext).
Bytes wellFormed(std::uint16_t frames) {
    // The payload length is 4 bytes per frame, for two channels. One frame gives 36 + 4 + 16 = 56
    // bytes in total, and 240 frames give 36 + 960 + 16 = 1012.
    ProgramAudioPacketHeader header{{},     7,      1, 1000,
                                    48'000, frames, 2, static_cast<std::uint16_t>(frames * 4)};
    ProgramAudioPacket packet{header, Bytes(frames * 4u, 0xAB), Bytes(16, 0xCD)};
    return packet.serialized();
}

// Returns nullopt when parsing succeeds, so a table can state success and each error in one
// column.
std::optional<E> parseError(ByteView bytes) {
    auto result = ProgramAudioPacket::parse(bytes);
    if (auto* error = std::get_if<E>(&result)) return *error;
    return std::nullopt;
}

TEST(ProgramAudioPacketHeader, SerializesBigEndianInFieldOrder) {
    const auto serialized = header240().serialized();
    // Multi-byte fields are big-endian: stream 258 is 0102, rate 48000 is 0000BB80, 240 frames is
    // 00F0 and length 960 is 03C0. Offsets follow from this layout: sequence at 8, time at 16,
    // rate at 24, frames at 28, channels at 30, length at 32. Bytes 31, 34 and 35 are reserved
    // zeros.
    EXPECT_EQ(test::fromHex("51564131"
                            "01"
                            "00"
                            "0102"
                            "0000000000000003"
                            "0000000000000005"
                            "0000BB80"
                            "00F0"
                            "02"
                            "00"
                            "03C0"
                            "0000"),
              Bytes(serialized.begin(), serialized.end()));
}

TEST(ProgramAudioPacket, ParsingReportsTheFirstBrokenRule) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        std::optional<E> expected;
    };
    // Writes a 16-bit field in the same big-endian order as the serializer, so the edits below hit
    // a whole field.
    auto set16 = [](Bytes& b, std::size_t at, std::uint16_t v) {
        b[at] = static_cast<std::uint8_t>(v >> 8);
        b[at + 1] = static_cast<std::uint8_t>(v);
    };
    // Each edit starts from a valid one-frame packet. Flag value 1 is allowed and 2 is not. The
    // highest sequence number is refused, as is a time with its top bit set. A length of 5 fails
    // because one frame needs exactly 4, and a trailing byte fails because the total must match
    // the header exactly.
    const Case cases[] = {
        {"one frame, 56 bytes", [](Bytes&) {}, std::nullopt},
        {"35 bytes", [](Bytes& b) { b.resize(35); }, E::packetTooSmall},
        {"one trailing byte", [](Bytes& b) { b.push_back(0); }, E::invalidPayloadLength},
        {"one byte short", [](Bytes& b) { b.pop_back(); }, E::invalidPayloadLength},
        {"magic", [](Bytes& b) { b[3] = '2'; }, E::invalidMagic},
        {"version 2", [](Bytes& b) { b[4] = 2; }, E::unsupportedVersion},
        {"reserved 31", [](Bytes& b) { b[31] = 1; }, E::invalidFormat},
        {"reserved 34", [](Bytes& b) { b[34] = 1; }, E::invalidFormat},
        {"reserved 35", [](Bytes& b) { b[35] = 1; }, E::invalidFormat},
        {"flags 1", [](Bytes& b) { b[5] = 1; }, std::nullopt},
        {"flags 2", [](Bytes& b) { b[5] = 2; }, E::invalidFlags},
        {"stream 0", [&](Bytes& b) { set16(b, 6, 0); }, E::invalidStreamID},
        {"sequence max", [](Bytes& b) { std::fill(b.begin() + 8, b.begin() + 16, 0xFF); },
         E::invalidSequence},
        {"time 2^63", [](Bytes& b) { b[16] = 0x80; }, E::invalidPresentationTime},
        {"44.1 kHz",
         [](Bytes& b) {
             // The rate field spans bytes 24 to 27. Its upper half is already zero, so these two
             // bytes alone turn it into 0x0000AC44, which is 44100.
             b[26] = 0xAC;
             b[27] = 0x44;
         },
         E::invalidFormat},
        {"mono", [](Bytes& b) { b[30] = 1; }, E::invalidFormat},
        {"0 frames", [&](Bytes& b) { set16(b, 28, 0); }, E::invalidFrameCount},
        {"241 frames", [&](Bytes& b) { set16(b, 28, 241); }, E::invalidFrameCount},
        {"length not 4 x frames", [&](Bytes& b) { set16(b, 32, 5); }, E::invalidPayloadLength},
    };
    for (const auto& c : cases) {
        Bytes bytes = wellFormed(1);
        c.edit(bytes);
        EXPECT_EQ(parseError(bytes), c.expected) << c.what;
    }
}

TEST(ProgramAudioPacket, SizeLimitsComeBeforeTheHeader) {
    EXPECT_EQ(parseError(wellFormed(240)), std::nullopt);
    EXPECT_EQ(wellFormed(240).size(), 1012u);
    // One byte over the 1012 maximum. The zero bytes have a wrong magic too, yet the length error
    // is reported, so oversized input is refused before the header is looked at.
    EXPECT_EQ(parseError(Bytes(1013, 0x00)), E::invalidPayloadLength);
    EXPECT_EQ(parseError(Bytes(65'507, 0x51)), E::invalidPayloadLength);
    EXPECT_EQ(parseError(Bytes()), E::packetTooSmall);
}

TEST(ProgramAudioPacket, ValidationChecksPiecesAgainstTheHeader) {
    auto packet = std::get<ProgramAudioPacket>(ProgramAudioPacket::parse(wellFormed(2)));
    EXPECT_EQ(packet.validate(), std::nullopt);
    // The header still announces 8 bytes for two frames while 7 are left. A packet held in memory
    // can be edited piece by piece, so validate has to compare the pieces with the header again.
    auto shortCipher = packet;
    shortCipher.encryptedPayload.pop_back();
    EXPECT_EQ(shortCipher.validate(), E::invalidPayloadLength);
    auto shortTag = packet;
    shortTag.authenticationTag.resize(15);
    EXPECT_EQ(shortTag.validate(), E::invalidAuthenticationTag);
}

// Seeded: every datagram of random or mutated bytes either parses or names
// an error; nothing throws.
TEST(ProgramAudioPacket, RandomAndMutatedDatagramsNeverThrow) {
    // The engine's sequence is fixed by its seed on each platform, but the distribution used below
    // is not, so datagram sizes may differ between standard libraries.
    std::mt19937 random(20);
    const ProgramAudioPacketProtector protector(countingKey(), tokenFrom(0x10));
    const Bytes genuine =
        std::get<ProgramAudioPacket>(protector.seal(Bytes(960, 1), 9, 4, 77)).serialized();
    std::size_t opened = 0;
    for (int round = 0; round < 4000; ++round) {
        Bytes bytes;
        // Even rounds use pure noise, mostly short, with every twentieth round allowed up to
        // 65,507 bytes. Odd rounds damage a genuine packet, which gets past the early header
        // checks far more often than noise does.
        if (round % 2 == 0) {
            std::uniform_int_distribution<std::size_t> size(0, round % 20 == 0 ? 65'507 : 1100);
            bytes.resize(size(random));
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        } else {
            bytes = genuine;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] ^= 1u << (random() % 8);
            // About one mutated packet in eight is also cut short, possibly to nothing, which
            // exercises the size checks.
            if (random() % 8 == 0) bytes.resize(random() % bytes.size());
        }
        ASSERT_NO_THROW({
            auto parsed = ProgramAudioPacket::parse(bytes);
            if (auto* packet = std::get_if<ProgramAudioPacket>(&parsed)) {
                // Parsing a damaged packet may succeed, since many header values are valid in
                // form. What counts is whether it also opens, so only that is tallied.
                if (std::holds_alternative<Bytes>(protector.open(*packet))) ++opened;
            }
        });
    }
    // Every mutation changes an authenticated byte.
    EXPECT_EQ(opened, 0u);
}

TEST(ProgramAudioPacketProtector, SealsTheGoldenPacket) {
    // Computed once with an independent HKDF and ChaCha20-Poly1305.
    const ProgramAudioPacketProtector protector(countingKey(), tokenFrom(0x10));
    // This is the key derived from the master key and the session token, not the key passed in.
    // Checking it first separates a derivation error from an encryption error.
    EXPECT_EQ(hexString(protector.key().bytes()),
              "b9ed375b5257e0e74d83aaa12e1a2ffba8c322a9b37afa5805b99549437db1af");
    Bytes block(16);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xA0 + i);
    auto packet = std::get<ProgramAudioPacket>(protector.seal(block, 258, 3, 5));
    // The first line is the header, the second the ciphertext and the third the tag. The 16-byte
    // block becomes 4 frames, as seal works out the frame count and the length from the block
    // size.
    EXPECT_EQ(hexString(packet.serialized()),
              "5156413101000102000000000000000300000000000000050000bb800004020000100000"
              "4c69819b3724c67ae36cd7a017d8b013"
              "83b4a64960f7825211dabca126939c37");
    EXPECT_EQ(std::get<Bytes>(protector.open(packet)), block);
}

TEST(ProgramAudioPacketProtector, SealingRefusesBadArgumentsInOrder) {
    const ProgramAudioPacketProtector protector(countingKey(), tokenFrom(0x10));
    struct Case {
        std::size_t bytes;
        std::uint16_t stream;
        std::uint64_t sequence;
        std::uint64_t time;
        std::uint8_t flags;
        std::optional<E> expected;
    };
    // 2^64 - 2 is the last usable sequence; the next value is refused so the counter cannot wrap.
    // The row with no bytes and the highest sequence breaks two rules and shows that the sequence
    // is checked first. Blocks must be non-empty multiples of 4 up to 960: 6 fails on the
    // multiple, 964 on the limit.
    const Case cases[] = {
        {4, 1, 0, 0, 0, std::nullopt},
        {960, 1, UINT64_MAX - 1, 0, 0, std::nullopt},
        {4, 1, UINT64_MAX, 0, 0, E::sequenceExhausted},
        {0, 1, UINT64_MAX, 0, 0, E::sequenceExhausted},
        {0, 1, 0, 0, 0, E::invalidPayloadLength},
        {6, 1, 0, 0, 0, E::invalidPayloadLength},
        {962, 1, 0, 0, 0, E::invalidPayloadLength},
        {964, 1, 0, 0, 0, E::invalidPayloadLength},
        {4, 0, 0, 0, 0, E::invalidStreamID},
        {4, 1, 0, 0, 2, E::invalidFlags},
        {4, 1, 0, std::uint64_t{1} << 63, 0, E::invalidPresentationTime},
    };
    for (const auto& c : cases) {
        auto result = protector.seal(Bytes(c.bytes, 0), c.stream, c.sequence, c.time,
                                     ProgramAudioPacketFlags(c.flags));
        std::optional<E> error;
        if (auto* e = std::get_if<E>(&result)) error = *e;
        EXPECT_EQ(error, c.expected) << c.bytes << " bytes, sequence " << c.sequence;
    }
    auto priming = std::get<ProgramAudioPacket>(
        protector.seal(Bytes(4, 0), 1, 0, 9, ProgramAudioPacketFlags::primingFrame));
    Bytes wire = priming.serialized();
    EXPECT_EQ(wire.size(), 56u);
    // Byte 5 is the flags field, so the priming mark travels in the header and is visible without
    // decrypting.
    EXPECT_EQ(wire[5], 1);
    EXPECT_EQ(
        std::get<ProgramAudioPacket>(protector.seal(Bytes(960, 0), 1, 0, 0)).header.frameCount,
        240);
}

TEST(ProgramAudioPacketProtector, OpeningFailsOnAnyChangeAndAcrossTokens) {
    const ProgramAudioPacketProtector protector(countingKey(), tokenFrom(0x10));
    // Same master key but another token. The derived keys differ, so equal input seals to
    // different ciphertext and neither side can open the other's packet.
    const ProgramAudioPacketProtector otherSession(countingKey(), tokenFrom(0x11));
    const Bytes block(480, 0x5A);
    auto packet = std::get<ProgramAudioPacket>(protector.seal(block, 4, 10, 1'000'000));
    auto other = std::get<ProgramAudioPacket>(otherSession.seal(block, 4, 10, 1'000'000));
    EXPECT_NE(packet.encryptedPayload, other.encryptedPayload);
    EXPECT_EQ(std::get<E>(otherSession.open(packet)), E::authenticationFailed);
    EXPECT_EQ(std::get<E>(protector.open(other)), E::authenticationFailed);

    auto laterTime = packet;
    laterTime.header.presentationTimeNanoseconds += 1;
    // The altered time is still in range, so the structural check passes. Only authentication can
    // notice the change, which shows that the header is covered by the tag although it is not
    // encrypted.
    EXPECT_EQ(laterTime.validate(), std::nullopt);
    EXPECT_EQ(std::get<E>(protector.open(laterTime)), E::authenticationFailed);
    auto flipped = packet;
    flipped.encryptedPayload[7] ^= 1;
    EXPECT_EQ(std::get<E>(protector.open(flipped)), E::authenticationFailed);
    auto shortCipher = packet;
    shortCipher.encryptedPayload.pop_back();
    // Open reports the length or tag error and not a failed authentication, so the structural
    // checks come before any decryption.
    EXPECT_EQ(std::get<E>(protector.open(shortCipher)), E::invalidPayloadLength);
    auto shortTag = packet;
    shortTag.authenticationTag.pop_back();
    EXPECT_EQ(std::get<E>(protector.open(shortTag)), E::invalidAuthenticationTag);
}

TEST(ProgramAudioPacketProtector, TokenMustBeSixteenBytes) {
    for (std::size_t size : {0u, 15u, 17u}) {
        try {
            ProgramAudioPacketProtector protector(countingKey(), Bytes(size, 1));
            // Reached only if the constructor accepted the wrong size. An object without a valid
            // token must not come into being, hence an exception here where the other operations
            // return an error.
            ADD_FAILURE() << size;
        } catch (const ProgramAudioError& error) {
            EXPECT_EQ(error.errorCase(), E::invalidSessionToken);
        }
    }
    EXPECT_EQ(ProgramAudioSessionToken::generate().size(), 16u);
    // Two calls must differ: the token enters the key derivation, so a constant one would give
    // every session under one master key the same packet key.
    EXPECT_NE(ProgramAudioSessionToken::generate(), ProgramAudioSessionToken::generate());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
