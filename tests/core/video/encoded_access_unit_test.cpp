/*
 * Pins the binary form of an encoded access unit and the errors raised on either side of it.
 * Byte-exact expectations fix the layout, and parsing those same bytes must give back an equal
 * unit. The writing table alters a valid key frame and expects validationError and encode to agree
 * on the first broken rule. The parsing table damages encoded bytes at fixed offsets, so its rows
 * depend on the layout shown by the first two tests.
 */
#include "core/video/encoded_access_unit.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/crypto/session_crypto_error.hpp"
#include "tests/core/video/video_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using E = AccessUnitErrorCase;

// The sets are 1, 2 and 3 bytes long with differing contents, so a swapped set or a misread length
// shows up in a comparison.
EncodedAccessUnit hevcKeyFrame() {
    return {VideoCodec::hevc, true, {Bytes{1}, Bytes{2, 2}, Bytes{3, 3, 3}}, Bytes{9, 8, 7}};
}

// The failure of `parse`, as a case name, or "parsed".
std::string parseOutcome(ByteView bytes) {
    try {
        (void)EncodedAccessUnit::parse(bytes);
        return "parsed";
    } catch (const AccessUnitError& error) {
        return std::string(caseName(error.errorCase()));
    } catch (const SessionCryptoError& error) {
        // The prefix keeps failures of the second exception type apart, so a row also pins which
        // type is thrown.
        return "SessionCryptoError." + std::string(caseName(error.errorCase()));
    }
}

TEST(EncodedAccessUnit, DeltaFrameOfOneByteIsThirteenBytes) {
    EncodedAccessUnit unit{VideoCodec::h264, false, {}, Bytes{0xAB}};
    // Four magic bytes, version 1, codec 1 for H.264, key flag 0 and set count 0 make 8 bytes; the
    // four-byte big-endian sample length brings the header to 12, and the single sample byte makes
    // 13.
    const Bytes expected = {'Q', 'V', 'A', 'U', 1, 1, 0, 0, 0, 0, 0, 1, 0xAB};
    EXPECT_EQ(unit.encode(), expected);
    EXPECT_EQ(EncodedAccessUnit::parse(expected), unit);
}

TEST(EncodedAccessUnit, KeyFrameCarriesItsSetsInOrder) {
    const EncodedAccessUnit unit = hevcKeyFrame();
    // After the count of 3 at offset 7, each set has its own four-byte length. The total is 8 + 5
    // + 6 + 7 for the header and sets, plus 7 for the sample length and its data, so 33 bytes.
    const Bytes expected = {'Q', 'V', 'A', 'U', 1, 0, 1, 3, 0, 0, 0, 1, 1, 0, 0, 0, 2,
                            2,   2,   0,   0,   0, 3, 3, 3, 3, 0, 0, 0, 3, 9, 8, 7};
    EXPECT_EQ(unit.encode(), expected);
    EXPECT_EQ(EncodedAccessUnit::parse(expected), unit);
    // H.264 key frames carry two sets where HEVC ones carry three.
    EncodedAccessUnit h264{VideoCodec::h264, true, {Bytes{1}, Bytes{2}}, Bytes{3}};
    EXPECT_EQ(EncodedAccessUnit::parse(h264.encode()), h264);
}

TEST(EncodedAccessUnit, WritingChecksTheRulesInOrder) {
    struct Case {
        const char* what;
        std::function<void(EncodedAccessUnit&)> edit;
        std::optional<E> expected;
    };
    // Size limits are tested on both sides: 1,048,576 bytes for a set and 33,554,432 for a sample
    // are still accepted, and one byte more is refused.
    const Case cases[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"nine sets on a key frame", [](auto& u) { u.parameterSets.assign(9, Bytes{1}); },
         E::tooManyParameterSets},
        {"nine sets on a delta frame",
         [](auto& u) {
             // Nine empty sets on a delta frame also break the rule that a delta frame has none,
             // so this row shows that the count is checked first.
             u.isKeyFrame = false;
             u.parameterSets.assign(9, Bytes{});
         },
         E::tooManyParameterSets},
        {"HEVC key frame with two sets", [](auto& u) { u.parameterSets.pop_back(); },
         E::invalidParameterSets},
        {"H.264 key frame with three sets", [](auto& u) { u.codec = VideoCodec::h264; },
         E::invalidParameterSets},
        {"delta frame with one set",
         [](auto& u) {
             u.isKeyFrame = false;
             u.parameterSets.resize(1);
         },
         E::invalidParameterSets},
        {"empty set", [](auto& u) { u.parameterSets[1].clear(); }, E::invalidParameterSets},
        {"set of 1,048,576 bytes", [](auto& u) { u.parameterSets[2].assign(1'048'576, 1); },
         std::nullopt},
        {"set of 1,048,577 bytes", [](auto& u) { u.parameterSets[2].assign(1'048'577, 1); },
         E::invalidParameterSets},
        {"set rule before sample rule",
         [](auto& u) {
             // With both faults present, the answer must name the set, which fixes the order of
             // the two checks.
             u.parameterSets[0].clear();
             u.sampleData.clear();
         },
         E::invalidParameterSets},
        {"empty sample", [](auto& u) { u.sampleData.clear(); }, E::emptySampleData},
        {"sample of 33,554,432 bytes", [](auto& u) { u.sampleData.assign(33'554'432, 1); },
         std::nullopt},
        {"sample of 33,554,433 bytes", [](auto& u) { u.sampleData.assign(33'554'433, 1); },
         E::payloadTooLarge},
    };
    for (const auto& c : cases) {
        // Edits change the unit in place, so each row starts from a new key frame.
        EncodedAccessUnit unit = hevcKeyFrame();
        c.edit(unit);
        EXPECT_EQ(unit.validationError(), c.expected) << c.what;
        if (c.expected) {
            try {
                (void)unit.encode();
                // Reached only when encode returns normally; without it, a unit that wrongly
                // encodes would pass unnoticed.
                ADD_FAILURE() << c.what << ": encoded";
            } catch (const AccessUnitError& error) {
                EXPECT_EQ(error.errorCase(), *c.expected) << c.what;
            }
        } else {
            EXPECT_EQ(EncodedAccessUnit::parse(unit.encode()), unit) << c.what;
        }
    }
}

TEST(EncodedAccessUnit, ParsingRefusesEachMalformedInput) {
    // This delta is 14 bytes: version at offset 4, codec at 5, key flag at 6, set count at 7,
    // sample length at 8 to 11, then two sample bytes. The key frame shares the first 8 bytes and
    // has its first set length at 8 to 11.
    const Bytes delta = EncodedAccessUnit{VideoCodec::hevc, false, {}, Bytes{5, 6}}.encode();
    const Bytes key = hevcKeyFrame().encode();
    struct Case {
        const char* what;
        Bytes bytes;
        std::string expected;
    };
    // The bytes are taken by value, so delta and key stay intact for the other rows.
    auto edited = [](Bytes bytes, std::size_t at, std::uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    auto withExtra = [](Bytes bytes) {
        bytes.push_back(0);
        return bytes;
    };
    auto truncated = [](const Bytes& bytes, std::size_t count) {
        return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    };
    // The cuts follow from the 33-byte key frame. At 15 bytes the first set has ended at 13 and
    // two bytes of the next length remain; at 28 bytes two bytes of the sample length, which
    // starts at 26, remain. Such cuts surface as SessionCryptoError, while a complete length
    // larger than the remaining data is malformed. A count of 9 is refused before any set is read,
    // which is why 12 bytes suffice for that row.
    const Case cases[] = {
        {"sound delta", delta, "parsed"},
        {"sound key frame", key, "parsed"},
        {"eleven bytes", truncated(delta, 11), "malformed"},
        {"empty", Bytes{}, "malformed"},
        {"wrong magic", edited(delta, 0, 'X'), "malformed"},
        {"version 2", edited(delta, 4, 2), "unsupportedVersion"},
        {"version 0", edited(delta, 4, 0), "unsupportedVersion"},
        {"codec byte 2", edited(delta, 5, 2), "malformed"},
        {"key byte 2 on a delta reads as delta", edited(delta, 6, 2), "parsed"},
        {"key byte 2 with sets fails validation", edited(key, 6, 2), "invalidParameterSets"},
        {"set count 9 before any set is read", edited(truncated(delta, 12), 7, 9),
         "tooManyParameterSets"},
        {"one byte after the sample", withExtra(delta), "malformed"},
        {"sample one byte short", truncated(delta, delta.size() - 1), "malformed"},
        {"sample length zero", edited(truncated(delta, 12), 11, 0), "emptySampleData"},
        {"ends inside a set length", truncated(key, 15), "SessionCryptoError.malformedEnvelope"},
        {"ends inside the sample length", truncated(key, key.size() - 5),
         "SessionCryptoError.malformedEnvelope"},
        {"set announces more than remains", edited(key, 11, 0xFF), "malformed"},
        {"set length of four gigabytes", edited(edited(key, 8, 0xFF), 9, 0xFF), "malformed"},
        {"sample announces more than remains", edited(delta, 8, 0x7F), "malformed"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseOutcome(c.bytes), c.expected) << c.what;
    // Only the outcome was compared above; this confirms that a flag byte of 2 is read as false
    // and not as true.
    EXPECT_EQ(EncodedAccessUnit::parse(edited(delta, 6, 2)).isKeyFrame, false);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
