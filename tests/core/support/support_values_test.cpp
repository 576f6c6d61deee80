/*
 * Checks the small value helpers on their own: identifiers, Base64, in-place XOR, big-endian
 * integers and Unicode text rules. The parsers, decoders and bounded reads answer malformed or
 * out-of-range input with an empty result, so their failing cases test for absence and not for an
 * exception. No test shares state with another.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

#include "core/support/base64.hpp"
#include "core/support/big_endian.hpp"
#include "core/support/unicode_text.hpp"
#include "core/support/uuid.hpp"
#include "core/support/xor_bytes.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
    auto lower = Uuid::parse("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    auto upper = Uuid::parse("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->uuidString(), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    EXPECT_EQ(upper->lowercasedString(), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
}

TEST(Uuid, RejectsAnythingButTheStrictForm) {
    // Each text breaks one rule: empty, a digit short, a digit over, a space for a hyphen, a
    // letter past F, and a leading plus sign, which number parsers such as strtol would take.
    for (const char* text :
         {"", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9A",
          "0A1B2C3D 4E5F-6071-8293-A4B5C6D7E8F9", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG",
          "+A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"}) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

TEST(Uuid, ZeroTestAndRandomness) {
    EXPECT_TRUE(Uuid::zero().isZero());
    // Only the last byte is set, so a zero test that stops short of all 16 bytes fails here.
    auto oneBit = Uuid::zero().bytes();
    oneBit[15] = 1;
    EXPECT_FALSE(Uuid(oneBit).isZero());
    std::set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        auto id = Uuid::random();
        EXPECT_FALSE(id.isZero());
        // Eight digits, a hyphen, four digits and a hyphen fill places 0 to 13, so place 14 holds
        // the version digit, 4 for random UUIDs.
        EXPECT_EQ(id.uuidString()[14], '4');
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Base64, RoundTripsAndRefusesLooseForms) {
    // Lengths 0 to 7 pass through each remainder of division by 3, which decides whether the text
    // ends with none, one or two padding signs.
    for (std::size_t length = 0; length < 8; ++length) {
        Bytes bytes(length);
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
        auto text = base64Encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(base64Decode(text), bytes);
        EXPECT_EQ(base64UrlDecodeUnpadded(base64UrlEncodeUnpadded(bytes)), bytes);
    }
    // The last six bits of these three bytes are all ones, value 63, where the two alphabets
    // differ: / in one, _ in the other.
    EXPECT_EQ(base64Encode(toBytes("hi?")), "aGk/");
    EXPECT_EQ(base64UrlEncodeUnpadded(toBytes("hi?")), "aGk_");
    // In turn: padding left out, a line break, padding inside, text after padding, too much
    // padding, a single digit, and a character of the URL alphabet.
    for (const char* bad : {"aGk", "aGk/\n", "a=k/", "aG==aGk/", "aGk=====", "a===", "aGk-"}) {
        EXPECT_FALSE(base64Decode(bad)) << bad;
    }
    EXPECT_FALSE(base64UrlDecodeUnpadded("aGk/"));
    EXPECT_FALSE(base64UrlDecodeUnpadded("a"));
}

// Word-wise XOR must match the byte rule at every length around its 8- and
// 32-byte steps, from unaligned starts, and leave bytes past the shorter
// side untouched.
TEST(XorInto, MatchesTheByteRuleAtEveryLengthAndOffset) {
    for (std::size_t offset : {0, 1, 3, 7}) {
        for (std::size_t length = 0; length <= 72; ++length) {
            for (std::size_t extra : {0, 5}) {
                // The buffer runs past the view by 4 bytes, and the view past the source by extra,
                // so the full compare below catches a write beyond length in either place.
                Bytes into(offset + length + extra + 4, 0);
                Bytes from(offset + length + 1, 0);
                for (std::size_t i = 0; i < into.size(); ++i) into[i] = std::uint8_t(i * 37 + 11);
                for (std::size_t i = 0; i < from.size(); ++i) from[i] = std::uint8_t(i * 91 + 5);
                Bytes expected = into;
                for (std::size_t j = 0; j < length; ++j) expected[offset + j] ^= from[offset + j];
                xorInto(std::span(into).subspan(offset, length + extra),
                        ByteView(from).subspan(offset, length));
                ASSERT_EQ(into, expected) << "offset " << offset << " length " << length;
            }
        }
    }
}

TEST(BigEndian, WritesAndReadsAtAnyOffset) {
    Bytes bytes{0xEE};
    appendBigEndian<std::uint16_t>(bytes, 0x0102);
    appendBigEndian<std::uint32_t>(bytes, 0x03040506);
    appendBigEndian<std::uint64_t>(bytes, 0x0708090A0B0C0D0Eull);
    EXPECT_EQ(hexString(bytes), "ee0102030405060708090a0b0c0d0e");
    EXPECT_EQ(*readBigEndian<std::uint16_t>(bytes, 1), 0x0102);
    EXPECT_EQ(*readBigEndian<std::uint32_t>(bytes, 3), 0x03040506u);
    EXPECT_EQ(*readBigEndian<std::uint64_t>(bytes, 7), 0x0708090A0B0C0D0Eull);
}

TEST(BigEndian, OutOfBoundsIsAbsent) {
    // Four bytes hold a 32-bit value at offset 0 only. With the largest size_t, offset + 4 wraps
    // to 3, so a bounds check made by that sum would let the read through.
    Bytes bytes(4);
    for (std::size_t offset : {std::size_t{1}, std::size_t{4}, std::size_t{5},
                               std::numeric_limits<std::size_t>::max()}) {
        EXPECT_FALSE(readBigEndian<std::uint32_t>(bytes, offset)) << offset;
    }
    // Zero bytes read as a present 0, which differs from absent.
    EXPECT_EQ(readBigEndian<std::uint32_t>(bytes, 0), 0u);
    EXPECT_FALSE(readBigEndian<std::uint64_t>(ByteView{}, 0));
}

TEST(UnicodeText, ControlAndFormatCharacters) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"", false},         {"Studio iPad", false}, {"거실 아이패드", false},
        {"name\n", true},    {"a\tb", true},         {"a\u200Db", true},  // zero-width joiner (Cf)
        {"a\u202Eb", true},   // right-to-left override (Cf)
        {"a\x7f", true},      // delete (Cc)
        {"a\xc2\x85", true},  // next line, a C1 control
        {"a\xff", true},      // not UTF-8
        {"e\u0301", false},   // combining mark is Mn, not a control
    };
    for (const auto& c : cases) EXPECT_EQ(containsControlCharacters(c.text), c.expected) << c.text;
}

TEST(UnicodeText, TrimsWhiteSpaceAndLineBreaksOnly) {
    EXPECT_EQ(trimmingWhitespacesAndNewlines("  \t iPad\u3000\r\n"), "iPad");
    EXPECT_EQ(trimmingWhitespacesAndNewlines("\u2028a b\u00A0"), "a b");
    EXPECT_EQ(trimmingWhitespacesAndNewlines(" \n "), "");
    EXPECT_EQ(trimmingWhitespacesAndNewlines("\u200Ba"), "\u200Ba");  // Cf is not white space
}

TEST(UnicodeText, CanonicalEquivalence) {
    EXPECT_TRUE(canonicallyEquivalent("caf\u00E9", "cafe\u0301"));
    EXPECT_TRUE(canonicallyEquivalent("\uAC00", "\u1100\u1161"));  // Hangul syllable and jamo
    EXPECT_FALSE(canonicallyEquivalent("cafe", "caf\u00E9"));
    // Both are malformed. Swapping each for the replacement character before comparing would make
    // them equal.
    EXPECT_FALSE(canonicallyEquivalent("\xff", "\xfe"));
    EXPECT_EQ(canonicalComposition("cafe\u0301"), "caf\u00E9");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
