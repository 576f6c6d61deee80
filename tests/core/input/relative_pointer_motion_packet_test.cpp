/*
 * Pins the 64-byte binary form of a relative pointer move and the rules for accepting one. An
 * envelope becomes a packet, the packet becomes bytes, and parsing leads back to an envelope, with
 * the deltas narrowed to single precision on the way. Every refusal is a value in the result
 * variant, not an exception. Most tests start from a valid packet or envelope and apply a small
 * edit per table row, so the expected error can be traced to that edit.
 */
#include "core/input/relative_pointer_motion_packet.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "core/support/bytes.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Packet = RemoteInputMotionPacket;
using Error = RemoteInputMotionPacketError;

const Uuid kGrant = *Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
const DeviceID kReceiver{*Uuid::parse("F0E1D2C3-B4A5-9687-7869-5A4B3C2D1E0F")};
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

Packet validPacket() {
    // The bytes within the sequence, the time and the identifiers all differ, so a swapped or
    // reversed field shows up in the wire test.
    return Packet{0x0102030405060708ull, 0x1112131415161718ull, kGrant, kReceiver, 1.0f, -2.5f};
}

RemoteInputEnvelope validEnvelope() {
    return {kGrant, 7, kReceiver, RemoteInputEvent{RemoteInputEvent::RelativePointerMove{3, -4}},
            99};
}

// Records a failure and returns a default value when the result is not an error, since std::get
// would throw and end the whole table early.
Error errorOf(const RemoteInputMotionPacketResult& result) {
    EXPECT_TRUE(std::holds_alternative<Error>(result));
    return std::holds_alternative<Error>(result) ? std::get<Error>(result) : Error{};
}

TEST(RemoteInputMotionPacket, EncodesTheWireLayout) {
    // Numbers are big-endian. The fields start at 0 (magic), 4 (version), 5 (three reserved zero
    // bytes), 8, 16, 24, 40, 56 and 60; the malformed-body test edits these offsets directly. -2.5
    // as a float is C0200000.
    const Bytes expected = {
        'Q',  'V',  'I',  'M',  0x01, 0x00, 0x00, 0x00,  // magic, version
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // sequence
        0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,  // sent at
        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,  // grant
        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,  //
        0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,  // receiver
        0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F,  //
        0x3F, 0x80, 0x00, 0x00, 0xC0, 0x20, 0x00, 0x00,  // 1.0, -2.5
    };
    EXPECT_EQ(validPacket().encoded(), expected);
    auto parsed = Packet::parse(expected);
    ASSERT_TRUE(std::holds_alternative<Packet>(parsed));
    EXPECT_EQ(std::get<Packet>(parsed), validPacket());
}

TEST(RemoteInputMotionPacket, RoundTripsAnEnvelopeWithSinglePrecisionDeltas) {
    auto envelope = validEnvelope();
    // 0.1 has no exact binary form, so its float, widened again, is a slightly different double.
    // -2000 survives exactly and is also the largest negative delta accepted.
    envelope.event = RemoteInputEvent{RemoteInputEvent::RelativePointerMove{0.1, -2000}};
    auto built = Packet::fromEnvelope(envelope);
    ASSERT_TRUE(std::holds_alternative<Packet>(built));
    auto parsed = Packet::parse(std::get<Packet>(built).encoded());
    ASSERT_TRUE(std::holds_alternative<Packet>(parsed));
    const auto back = std::get<Packet>(parsed).envelope();
    auto expected = envelope;
    expected.event =
        RemoteInputEvent{RemoteInputEvent::RelativePointerMove{static_cast<double>(0.1f), -2000}};
    EXPECT_EQ(back, expected);
    // Pins the loss of precision: a returned envelope must not be expected to equal the one sent.
    EXPECT_NE(back, envelope);
}

TEST(RemoteInputMotionPacket, RefusesEnvelopesItCannotCarry) {
    struct Case {
        const char* what;
        std::function<void(RemoteInputEnvelope&)> edit;
        Error expected;
    };
    auto move = [](double x, double y) {
        return RemoteInputEvent{RemoteInputEvent::RelativePointerMove{x, y}};
    };
    // Each row breaks one thing in a valid envelope. The send time is optional there but required
    // in a packet, and 1e300 is far beyond the float range of about 3.4e38, so it is refused
    // rather than cut to the limit.
    const Case cases[] = {
        {"absolute move",
         [](auto& e) {
             e.event = RemoteInputEvent{RemoteInputEvent::PointerMove{kReceiver, 0, 0}};
         },
         Error::notRelativePointerMotion},
        {"no send time", [](auto& e) { e.sentAtNanoseconds.reset(); }, Error::invalidTimestamp},
        {"delta 1e300 becomes infinity", [&](auto& e) { e.event = move(1e300, 0); },
         Error::invalidDelta},
        {"delta -1e300", [&](auto& e) { e.event = move(0, -1e300); }, Error::invalidDelta},
        {"delta NaN", [&](auto& e) { e.event = move(std::nan(""), 0); }, Error::invalidDelta},
        {"zero display", [](auto& e) { e.displayID = DeviceID{}; }, Error::invalidIdentifier},
    };
    for (const auto& c : cases) {
        auto envelope = validEnvelope();
        c.edit(envelope);
        EXPECT_EQ(errorOf(Packet::fromEnvelope(envelope)), c.expected) << c.what;
    }
}

TEST(RemoteInputMotionPacket, ValidatesFieldsInOrder) {
    struct Case {
        const char* what;
        std::function<void(Packet&)> edit;
        // Empty means the packet is valid.
        std::optional<Error> expected;
    };
    // Sequences run from 1 to the maximum minus 1, and deltas from -2000 to 2000 with both ends
    // included; 2000.5 is already too far. The row with two faults fixes the order: the sequence
    // is judged before the identifiers.
    const Case cases[] = {
        {"sequence 1", [](auto& p) { p.sequence = 1; }, std::nullopt},
        {"sequence max - 1", [](auto& p) { p.sequence = kMax - 1; }, std::nullopt},
        {"sequence 0", [](auto& p) { p.sequence = 0; }, Error::invalidSequence},
        {"sequence max", [](auto& p) { p.sequence = kMax; }, Error::invalidSequence},
        {"sequence 0 beats zero grant",
         [](auto& p) {
             p.sequence = 0;
             p.grantID = Uuid{};
         },
         Error::invalidSequence},
        {"time 0", [](auto& p) { p.sentAtNanoseconds = 0; }, Error::invalidTimestamp},
        {"zero grant", [](auto& p) { p.grantID = Uuid{}; }, Error::invalidIdentifier},
        {"zero receiver", [](auto& p) { p.receiverID = DeviceID{}; }, Error::invalidIdentifier},
        {"delta 2000", [](auto& p) { p.deltaX = 2000; }, std::nullopt},
        {"delta -2000", [](auto& p) { p.deltaY = -2000; }, std::nullopt},
        {"delta 2000.5", [](auto& p) { p.deltaX = 2000.5f; }, Error::invalidDelta},
        {"delta infinity", [](auto& p) { p.deltaY = std::numeric_limits<float>::infinity(); },
         Error::invalidDelta},
        {"delta NaN", [](auto& p) { p.deltaX = std::numeric_limits<float>::quiet_NaN(); },
         Error::invalidDelta},
    };
    for (const auto& c : cases) {
        auto packet = validPacket();
        c.edit(packet);
        // encoded() writes a packet's fields even when they break the rules, which lets the next
        // step feed the same fault to parse().
        EXPECT_EQ(packet.validate(), c.expected) << c.what;
        // The same verdict when the bytes arrive from a peer.
        auto parsed = Packet::parse(packet.encoded());
        if (c.expected) {
            EXPECT_EQ(errorOf(parsed), *c.expected) << c.what;
        } else {
            EXPECT_TRUE(std::holds_alternative<Packet>(parsed)) << c.what;
        }
    }
}

TEST(RemoteInputMotionPacket, RefusesMalformedBodies) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        Error expected;
    };
    // The checks run from the outside in: length, magic, version, reserved bytes, then the fields.
    // The JSON row is exactly 64 bytes long so that it passes the length check and is stopped by
    // the magic.
    const Case cases[] = {
        {"empty", [](auto& b) { b.clear(); }, Error::invalidByteCount},
        {"63 bytes", [](auto& b) { b.pop_back(); }, Error::invalidByteCount},
        {"65 bytes", [](auto& b) { b.push_back(0); }, Error::invalidByteCount},
        {"wrong magic", [](auto& b) { b[3] = 'X'; }, Error::invalidMagic},
        {"JSON body of 64 bytes",
         [](auto& b) {
             b.assign(64, ' ');
             b[0] = '{';
         },
         Error::invalidMagic},
        {"version 0", [](auto& b) { b[4] = 0; }, Error::unsupportedVersion},
        {"version 2", [](auto& b) { b[4] = 2; }, Error::unsupportedVersion},
        {"reserved byte 5", [](auto& b) { b[5] = 1; }, Error::invalidReservedBytes},
        {"reserved byte 6", [](auto& b) { b[6] = 1; }, Error::invalidReservedBytes},
        {"reserved byte 7", [](auto& b) { b[7] = 0x80; }, Error::invalidReservedBytes},
        {"NaN delta bits",
         [](auto& b) {
             // The x delta was 1.0, or 3F800000. Changing its first two bytes gives 7FC00000, a
             // quiet NaN, which cannot be caught by the length or header checks.
             b[56] = 0x7F;
             b[57] = 0xC0;
         },
         Error::invalidDelta},
    };
    for (const auto& c : cases) {
        auto body = validPacket().encoded();
        c.edit(body);
        EXPECT_EQ(errorOf(Packet::parse(body)), c.expected) << c.what;
    }
}

TEST(RemoteInputMotionPacket, HasMagicLooksOnlyAtTheFirstFourBytes) {
    // A match means no more than that the prefix fits: these four bytes alone are accepted here,
    // though parse() would refuse them for their length. Input shorter than four bytes, even
    // empty, gives false.
    EXPECT_TRUE(Packet::hasMagic(asBytes("QVIM")));
    EXPECT_TRUE(Packet::hasMagic(asBytes("QVIM and anything")));
    EXPECT_FALSE(Packet::hasMagic(asBytes("QVI")));
    EXPECT_FALSE(Packet::hasMagic(asBytes("{\"input\":{}}")));
    EXPECT_FALSE(Packet::hasMagic({}));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
