/*
 * Pins the 32-byte packet header and the datagram around it: the place of each field, the rules a
 * sound packet keeps, and which error wins when several rules are broken. Most tests are tables
 * that take one sound value, apply an edit and compare the first error reported, with an empty
 * optional meaning accepted. Header cases go through both validation of the struct and parsing of
 * its bytes, so the two paths cannot drift apart. Parsing looks at length, magic and version
 * before the field rules, and the packet adds its payload and tag lengths after them.
 */
#include "core/video/video_packet_header.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/video/video_packet.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using E = VideoPacketErrorCase;
using F = VideoPacketFlags;

// Data packet 0 of a five-packet frame with parity.
VideoPacketHeader fecDataHeader() {
    // Indices 0 to 3 are data and index 4 is parity. The frame is 3 * 1152 + 196 = 3,652 bytes,
    // and the last number is the length of its final fragment, which the parity packet's full
    // length would otherwise hide.
    return {F{F::keyFrame, F::fec}, 0x1234, 77, 0, 5, 1'000'000, 1152, 196};
}

// Turns the parse result into the form validate() returns, so that one expected value serves for
// both.
std::optional<E> errorOf(const VideoPacketHeaderResult& result) {
    if (auto* error = std::get_if<E>(&result)) return *error;
    return std::nullopt;
}

TEST(VideoPacketHeader, WireLayoutIsBigEndianAtFixedOffsets) {
    // Nearly every byte differs from its neighbours, so swapped fields or a little-endian write
    // would show. The flags add up to 0x02 + 0x04 + 0x08 = 0x0E. Index 3 of 4 is the parity place,
    // which keeps the header sound enough to parse back.
    const VideoPacketHeader header{F{F::h264, F::fec, F::parity},
                                   0xA1B2,
                                   0x0102030405060708,
                                   3,
                                   4,
                                   0x1112131415161718,
                                   0x0480,
                                   0x00C4};
    const std::array<std::uint8_t, 32> expected = {
        'Q', 'V', 'V', '1', 3,    0x0E, 0xA1, 0xB2, 1,    2,    3,    4,    5,    6,    7,    8,
        0,   3,   0,   4,   0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x04, 0x80, 0x00, 0xC4};
    EXPECT_EQ(header.encoded(), expected);
    EXPECT_EQ(std::get<VideoPacketHeader>(VideoPacketHeader::parse(expected)), header);
}

TEST(VideoPacketHeader, RulesApplyInOrder) {
    struct Case {
        const char* what;
        std::function<void(VideoPacketHeader&)> edit;
        std::optional<E> expected;
    };
    const Case cases[] = {
        {"sound data packet", [](auto&) {}, std::nullopt},
        {"flags 0x10 before anything else",
         [](auto& h) {
             // Both the flags and the count are wrong here; the flags error has to win.
             h.flags = F(std::uint8_t{0x10});
             h.packetCount = 0;
         },
         E::invalidFlags},
        {"flags 0xFF", [](auto& h) { h.flags = F(std::uint8_t{0xFF}); }, E::invalidFlags},
        {"packet count 0", [](auto& h) { h.packetCount = 0; }, E::invalidPacketCount},
        {"packet count 16,385", [](auto& h) { h.packetCount = 16'385; }, E::invalidPacketCount},
        {"packet count 16,384",
         [](auto& h) {
             // The largest count is tried without parity, which also requires the final length to
             // be zero; leaving 196 there would fail for another reason.
             h.flags = F{};
             h.packetCount = 16'384;
             h.finalFragmentPayloadLength = 0;
         },
         std::nullopt},
        {"time 2^63", [](auto& h) { h.presentationTimeNanoseconds = 1ULL << 63; },
         E::invalidPresentationTime},
        {"time 2^63 - 1", [](auto& h) { h.presentationTimeNanoseconds = (1ULL << 63) - 1; },
         std::nullopt},
        {"parity without fec",
         [](auto& h) {
             h.flags = F{F::parity};
             h.packetIndex = 4;
         },
         E::invalidFECMetadata},
        {"parity in a one-packet frame",
         [](auto& h) {
             // Index 0 is the last of one packet, so the index is where parity belongs. The count
             // is what fails, since parity needs at least one data packet beside it.
             h.flags = F{F::fec, F::parity};
             h.packetCount = 1;
         },
         E::invalidPacketCount},
        {"parity at index 3 of 5",
         [](auto& h) {
             h.flags = F{F::fec, F::parity};
             h.packetIndex = 3;
         },
         E::invalidPacketIndex},
        {"parity at index 4 of 5",
         [](auto& h) {
             h.flags = F{F::fec, F::parity};
             h.packetIndex = 4;
         },
         std::nullopt},
        {"parity shorter than the final fragment",
         [](auto& h) {
             // Parity is as long as the longest fragment, so 100 bytes could not cover a final
             // fragment of 196.
             h.flags = F{F::fec, F::parity};
             h.packetIndex = 4;
             h.payloadLength = 100;
         },
         E::invalidFECMetadata},
        {"fec data packet in a one-packet frame", [](auto& h) { h.packetCount = 1; },
         E::invalidPacketCount},
        {"fec data packet at the parity index", [](auto& h) { h.packetIndex = 4; },
         E::invalidPacketIndex},
        {"last data packet must carry the final length", [](auto& h) { h.packetIndex = 3; },
         E::invalidFECMetadata},
        {"last data packet with the final length",
         [](auto& h) {
             // Index 3 is the last data packet because parity takes index 4, so its payload must
             // be exactly 196 bytes. The case before leaves it at 1152 and is refused.
             h.packetIndex = 3;
             h.payloadLength = 196;
         },
         std::nullopt},
        {"payload below the final length", [](auto& h) { h.payloadLength = 195; },
         E::invalidFECMetadata},
        {"empty two-packet frame with parity",
         [](auto& h) {
             // An empty frame with parity is one empty data packet and one empty parity packet.
             // This is the one shape in the table where fec goes with a final length of zero.
             h.packetCount = 2;
             h.payloadLength = 0;
             h.finalFragmentPayloadLength = 0;
         },
         std::nullopt},
        {"zero final length in three packets",
         [](auto& h) {
             h.packetCount = 3;
             h.payloadLength = 0;
             h.finalFragmentPayloadLength = 0;
         },
         E::invalidFECMetadata},
        {"zero final length with a payload",
         [](auto& h) {
             // With two packets, index 0 is the last data packet, so its 1152 bytes contradict a
             // final length of 0.
             h.packetCount = 2;
             h.finalFragmentPayloadLength = 0;
         },
         E::invalidFECMetadata},
        {"no fec: index at the count",
         [](auto& h) {
             // Without parity all five indices, 0 to 4, are data, so 5 is the first one out of
             // range.
             h.flags = F{};
             h.packetIndex = 5;
         },
         E::invalidPacketIndex},
        {"no fec: final length 1",
         [](auto& h) {
             h.flags = F{};
             h.finalFragmentPayloadLength = 1;
         },
         E::invalidFECMetadata},
        {"no fec: empty payload in five packets",
         [](auto& h) {
             // An empty payload is accepted without parity when the frame is a single packet, as
             // the next case shows; in five packets it is refused.
             h.flags = F{};
             h.finalFragmentPayloadLength = 0;
             h.payloadLength = 0;
         },
         E::invalidPayloadLength},
        {"no fec: empty payload in one packet",
         [](auto& h) {
             h.flags = F{};
             h.finalFragmentPayloadLength = 0;
             h.payloadLength = 0;
             h.packetCount = 1;
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        VideoPacketHeader header = fecDataHeader();
        c.edit(header);
        EXPECT_EQ(header.validate(), c.expected) << c.what;
        // This relies on encoded() writing an unsound header as it stands, so that the parser
        // meets the same broken fields and must give the same error.
        EXPECT_EQ(errorOf(VideoPacketHeader::parse(header.encoded())), c.expected) << c.what;
    }
}

TEST(VideoPacketHeader, ParsingChecksLengthMagicAndVersionFirst) {
    const auto good = fecDataHeader().encoded();
    Bytes bytes(good.begin(), good.end());
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        std::optional<E> expected;
    };
    // The header parser reads the first 32 bytes and leaves the rest alone; the exact datagram
    // length is checked by VideoPacket::parse. Version 4 with flags 0xFF must report the version,
    // since the meaning of later fields depends on it.
    const Case cases[] = {
        {"32 bytes", [](auto&) {}, std::nullopt},
        {"trailing bytes are ignored", [](auto& b) { b.push_back(1); }, std::nullopt},
        {"31 bytes", [](auto& b) { b.pop_back(); }, E::packetTooSmall},
        {"empty", [](auto& b) { b.clear(); }, E::packetTooSmall},
        {"magic QVV2", [](auto& b) { b[3] = '2'; }, E::invalidMagic},
        {"magic qvv1", [](auto& b) { b[0] = 'q'; }, E::invalidMagic},
        {"version 2", [](auto& b) { b[4] = 2; }, E::unsupportedVersion},
        {"version 4 before bad flags",
         [](auto& b) {
             b[4] = 4;
             b[5] = 0xFF;
         },
         E::unsupportedVersion},
        {"flags 0x10", [](auto& b) { b[5] = 0x10; }, E::invalidFlags},
    };
    for (const auto& c : cases) {
        Bytes edited = bytes;
        c.edit(edited);
        EXPECT_EQ(errorOf(VideoPacketHeader::parse(edited)), c.expected) << c.what;
    }
}

TEST(VideoPacket, DatagramMustBeExactlyHeaderPayloadAndTag) {
    // The announced payload of 1152 bytes plus a 32-byte header and a 16-byte tag gives a datagram
    // of 1,200 bytes.
    VideoPacket packet{fecDataHeader(), Bytes(1152, 7), Bytes(16, 9)};
    const Bytes datagram = packet.encoded();
    ASSERT_EQ(datagram.size(), 48u + 1152u);
    EXPECT_EQ(std::get<VideoPacket>(VideoPacket::parse(datagram)), packet);
    struct Case {
        const char* what;
        std::size_t length;
        std::optional<E> expected;
    };
    // From 32 bytes up the header can be read, so a wrong size contradicts its payload length. At
    // 31 bytes there is no whole header, and the error is packetTooSmall instead.
    const Case cases[] = {
        {"one byte short", datagram.size() - 1, E::invalidPayloadLength},
        {"header and tag only", 48, E::invalidPayloadLength},
        {"header only", 32, E::invalidPayloadLength},
        {"inside the header", 31, E::packetTooSmall},
        {"one byte long", datagram.size() + 1, E::invalidPayloadLength},
    };
    for (const auto& c : cases) {
        Bytes edited = datagram;
        edited.resize(c.length, 0);
        auto result = VideoPacket::parse(edited);
        ASSERT_TRUE(std::holds_alternative<E>(result)) << c.what;
        EXPECT_EQ(std::get<E>(result), c.expected) << c.what;
    }
}

TEST(VideoPacket, ValidationChecksHeaderThenPayloadThenTag) {
    const VideoPacket sound{fecDataHeader(), Bytes(1152, 7), Bytes(16, 9)};
    struct Case {
        const char* what;
        std::function<void(VideoPacket&)> edit;
        std::optional<E> expected;
    };
    // Cases that break several parts at once fix the order. An extra payload byte together with a
    // 15-byte tag has to report the payload.
    const Case cases[] = {
        {"sound", [](auto&) {}, std::nullopt},
        {"header first",
         [](auto& p) {
             p.header.packetCount = 0;
             p.payload.clear();
             p.authenticationTag.clear();
         },
         E::invalidPacketCount},
        {"payload shorter than announced", [](auto& p) { p.payload.pop_back(); },
         E::invalidPayloadLength},
        {"payload before tag",
         [](auto& p) {
             p.payload.push_back(0);
             p.authenticationTag.pop_back();
         },
         E::invalidPayloadLength},
        {"tag of 15 bytes", [](auto& p) { p.authenticationTag.pop_back(); },
         E::invalidAuthenticationTag},
        {"tag of 17 bytes", [](auto& p) { p.authenticationTag.push_back(0); },
         E::invalidAuthenticationTag},
    };
    for (const auto& c : cases) {
        VideoPacket packet = sound;
        c.edit(packet);
        EXPECT_EQ(packet.validate(), c.expected) << c.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
