/*
 * Exercises a cursor record from its clear bytes through sealing and opening to the filter that
 * drops stale sequences. A packet is validated before it is sealed, and the protector binds each
 * sealed record to one key and one session token. Failures come back as the error alternative of a
 * result variant, except for a bad token, which makes the constructor throw. The helpers build
 * keys and protectors from repeated bytes, so a test can change the key or the token alone.
 */
#include "core/input/cursor_packet.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/input/cursor_packet_protector.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = CursorPacketErrorCase;

SymmetricKey key(std::uint8_t fill) {
    Bytes bytes(32, fill);
    return SymmetricKey(bytes);
}
const Bytes kToken(16, 0x5A);

CursorPacketProtector protector(std::uint8_t keyFill = 7, const Bytes& token = kToken) {
    return CursorPacketProtector(key(keyFill), token);
}

// Empty when the result holds a packet, so comparing it with an expected error also fails on
// unexpected success.
std::optional<Case> errorOf(const CursorPacketResult& result) {
    if (auto* error = std::get_if<Case>(&result)) return *error;
    return std::nullopt;
}

TEST(CursorPacket, SealsAndOpensBackEqual) {
    // Values at the edges of what is accepted: sequence 0, the largest usable sequence (the
    // maximum itself is refused), and a time of -0.0, which must pass although -1 does not.
    const CursorPacket packets[] = {
        CursorPacket::make(0, 0, 0, CursorPointerType::arrow, 0),
        CursorPacket::make(1, 1920.5f, -3.25f, CursorPointerType::iBeam, -0.0),
        CursorPacket::make(std::numeric_limits<std::uint64_t>::max() - 1, 1e30f, 2,
                           CursorPointerType::hidden, 123456.789),
    };
    const auto channel = protector();
    for (const auto& packet : packets) {
        const auto sealed = channel.seal(packet);
        // Asserted before std::get, which would throw on the wrong alternative.
        ASSERT_TRUE(std::holds_alternative<SealedCursorPacket>(sealed));
        const auto& bytes = std::get<SealedCursorPacket>(sealed);
        const auto opened = channel.open(bytes);
        ASSERT_TRUE(std::holds_alternative<CursorPacket>(opened)) << packet.sequence;
        EXPECT_EQ(std::get<CursorPacket>(opened), packet);
        // The sequence travels in clear in front.
        const auto clear = packet.serialized();
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 8, clear.begin()));
    }
}

TEST(CursorPacket, ClearRecordLayoutAndShapes) {
    auto bytes = CursorPacket::make(0x0102030405060708, 1.0f, -2.0f, CursorPointerType::hidden, 1.0)
                     .serialized();
    // Big-endian, 28 bytes: sequence (8), x (4), y (4), shape (4), time (8). 1.0f is 3F800000,
    // -2.0f is C0000000, the hidden shape is FFFFFFFF, and 1.0 as a double is 3FF0000000000000.
    const std::uint8_t expected[] = {1,    2,    3,    4, 5, 6, 7,    8,    0x3F, 0x80,
                                     0,    0,    0xC0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0x3F, 0xF0, 0,    0, 0, 0, 0,    0};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
              std::vector<std::uint8_t>(std::begin(expected), std::end(expected)));
    // Bytes 16 to 19 hold the shape; they now read 7, which no shape uses.
    bytes[16] = bytes[17] = bytes[18] = 0;
    bytes[19] = 7;
    EXPECT_EQ(errorOf(CursorPacket::parse(bytes)), Case::invalidCursorType);
    // The bad shape is still in place, so this also shows that the length is checked before the
    // contents.
    EXPECT_EQ(errorOf(CursorPacket::parse(ByteView(bytes).first(27))), Case::invalidByteCount);
}

TEST(CursorPacket, ValidationNamesTheFirstBrokenRule) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto last = std::numeric_limits<std::uint64_t>::max();
    struct Row {
        const char* what;
        CursorPacket packet;
        Case expected;
    };
    // Filled in field by field as sequence, x, y, raw shape, time, so that a shape number without
    // a named case can be stored. The third row breaks two rules at once, and the sequence must be
    // the one reported.
    const Row rows[] = {
        {"NaN x", {1, nan, 0, 0, 0}, Case::invalidCoordinate},
        {"infinite y", {1, 0, INFINITY, 0, 0}, Case::invalidCoordinate},
        {"largest sequence before NaN x", {last, nan, 0, 0, 0}, Case::invalidSequence},
        {"shape 7", {1, 0, 0, 7, 0}, Case::invalidCursorType},
        {"negative time", {1, 0, 0, 0, -1}, Case::invalidTimestamp},
        {"NaN time", {1, 0, 0, 0, std::nan("")}, Case::invalidTimestamp},
    };
    const auto channel = protector();
    for (const auto& row : rows) {
        EXPECT_EQ(row.packet.validate(), row.expected) << row.what;
        // Sealing repeats the verdict of validate() and hands back the error in place of any
        // bytes.
        const auto sealed = channel.seal(row.packet);
        ASSERT_TRUE(std::holds_alternative<Case>(sealed)) << row.what;
        EXPECT_EQ(std::get<Case>(sealed), row.expected) << row.what;
    }
}

TEST(CursorPacketProtector, RefusesTokensOfAnotherLength) {
    // The accepted length is 16; 15 and 17 sit on either side of it.
    for (std::size_t length : {0u, 15u, 17u}) {
        try {
            CursorPacketProtector(key(1), Bytes(length, 1));
            ADD_FAILURE() << length;
        } catch (const CursorPacketError& error) {
            EXPECT_EQ(error.errorCase(), Case::invalidSessionToken) << length;
        }
    }
}

TEST(CursorPacketProtector, EveryChangedByteAndEveryOtherChannelFailsAuthentication) {
    const auto channel = protector();
    const auto sealed =
        std::get<SealedCursorPacket>(channel.seal(CursorPacket::make(9, 10, 20, {}, 1.5)));
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        auto flipped = sealed;
        // The sequence in front is readable but still authenticated. Flipping the low bit of byte
        // 7 turns sequence 9 into 8, a valid number that nothing but authentication can reject.
        flipped[i] ^= 0x01;
        EXPECT_EQ(errorOf(channel.open(flipped)), Case::authenticationFailed) << i;
    }
    // First the key differs, then the token: each is enough on its own to make opening fail.
    EXPECT_EQ(errorOf(protector(8).open(sealed)), Case::authenticationFailed);
    EXPECT_EQ(errorOf(protector(7, Bytes(16, 0x5B)).open(sealed)), Case::authenticationFailed);
    // One byte either side of the 44 of a sealed record. The length is reported as such, before
    // authentication is tried.
    for (std::size_t length : {43u, 45u}) {
        Bytes other(sealed.begin(), sealed.end());
        other.resize(length);
        EXPECT_EQ(errorOf(channel.open(other)), Case::invalidByteCount) << length;
    }
}

TEST(CursorPacketProtector, NonceIsThePrefixAndTheSequence) {
    const auto nonce = CursorPacketProtector::nonce(0x0102030405060708);
    // Four prefix bytes, then the sequence in big-endian order. Under one key a nonce must not
    // repeat, so a sequence must not be used for two different packets.
    const std::array<std::uint8_t, 12> expected = {'Q', 'C', 'U', 'R', 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(nonce, expected);
}

TEST(CursorSequenceFilter, AcceptsOnlyNewerSequences) {
    CursorSequenceFilter filter;
    // Refused even as the first value, and it must leave no trace: if it were remembered as the
    // newest, 5 would be refused next.
    EXPECT_FALSE(filter.accept(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_TRUE(filter.accept(5));
    EXPECT_FALSE(filter.accept(5));
    EXPECT_FALSE(filter.accept(4));
    EXPECT_TRUE(filter.accept(6));
    // Forgets the newest sequence, 6, so that 1 counts as new again.
    filter.reset();
    EXPECT_TRUE(filter.accept(1));
}

TEST(CursorPacketErrorCode, NamesTheCase) {
    const std::error_code error = CursorPacketErrorCase::invalidCoordinate;
    EXPECT_EQ(error.message(), "invalidCoordinate");
    EXPECT_EQ(error, std::error_code(CursorPacketErrorCase::invalidCoordinate));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
