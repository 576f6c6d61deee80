/*
 * Checks the conversion between Annex B byte streams and length-prefixed access units, in both
 * directions. Inputs are assembled from small NAL units with cat and compared with parameter sets
 * kept apart from the sample data. A builder carries parameter sets from one build to the next, so
 * the table test makes a new builder for each row while the caching test reuses one on purpose.
 * The last test feeds toAnnexB sample data whose length fields don't fit.
 */
#include "core/video/annex_b_access_unit_builder.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Both start code lengths are mixed within streams, because k3 is also the tail of k4 and the
// splitter must not leave the extra zero on the preceding unit.
const Bytes k4{0, 0, 0, 1};
const Bytes k3{0, 0, 1};
// H.264 NAL units: header byte then a payload.
const Bytes kSps{0x67, 0x42, 0x00, 0x1e};
const Bytes kPps{0x68, 0xce, 0x38, 0x80};
const Bytes kAud{0x09, 0xf0};
const Bytes kSei{0x06, 0x05, 0x01, 0x80};
// In H.264 the low five bits of the header byte give the type: 0x65 & 0x1f is 5, an IDR slice, and
// 0x41 & 0x1f is 1, a non-IDR slice.
const Bytes kIdr{0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kSlice{0x41, 0x9a, 0x02};

// Writes a four-byte big-endian length before each unit. Only the lowest byte is filled, so units
// must stay under 256 bytes; kSlice becomes 0, 0, 0, 3, 0x41, 0x9a, 0x02.
Bytes lengthPrefixed(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const auto& u : units) {
        out.insert(out.end(), {0, 0, 0, static_cast<std::uint8_t>(u.size())});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

TEST(AnnexBAccessUnitBuilder, SplitsH264Streams) {
    struct Case {
        const char* what;
        Bytes stream;
        bool key;
        std::optional<AnnexBErrorCase> error;
        std::vector<Bytes> sets;
        Bytes sample;
    };
    // In the first row the delimiter vanishes, the sets move to parameterSets, and the SEI stays
    // in the sample ahead of the slice. Zeros after the last unit are padding and must not count
    // towards its length.
    const Case cases[] = {
        {"key with 4-byte codes, delimiter and SEI",
         cat({k4, kAud, k4, kSps, k4, kPps, k4, kSei, k3, kIdr}),
         true,
         std::nullopt,
         {kSps, kPps},
         lengthPrefixed({kSei, kIdr})},
        {"delta with 3-byte codes",
         cat({k3, kSlice, k3, kSlice}),
         false,
         std::nullopt,
         {},
         lengthPrefixed({kSlice, kSlice})},
        {"no start code", cat({kSlice}), false, AnnexBErrorCase::missingStartCode, {}, {}},
        {"empty unit", cat({k4, k4, kSlice}), false, AnnexBErrorCase::emptyNalUnit, {}, {}},
        {"only sets", cat({k4, kSps, k4, kPps}), true, AnnexBErrorCase::noSliceData, {}, {}},
        {"key without sets and none cached",
         cat({k4, kIdr}),
         true,
         AnnexBErrorCase::missingParameterSets,
         {},
         {}},
        {"trailing zero padding",
         cat({k3, kSlice, Bytes{0, 0}}),
         false,
         std::nullopt,
         {},
         lengthPrefixed({kSlice})},
        {"empty input", Bytes{}, false, AnnexBErrorCase::missingStartCode, {}, {}},
    };
    for (const auto& c : cases) {
        AnnexBAccessUnitBuilder builder(VideoCodec::h264);
        EncodedAccessUnit unit;
        EXPECT_EQ(builder.build(c.stream, c.key, unit), c.error) << c.what;
        // A refused stream has no output to compare, so the empty sets and sample in error rows
        // are mere fillers.
        if (c.error) continue;
        EXPECT_EQ(unit.parameterSets, c.sets) << c.what;
        EXPECT_EQ(unit.sampleData, c.sample) << c.what;
        EXPECT_EQ(unit.isKeyFrame, c.key) << c.what;
        EXPECT_FALSE(unit.validationError()) << c.what;
    }
}

TEST(AnnexBAccessUnitBuilder, KeyFrameWithoutSetsTakesTheCachedOnes) {
    AnnexBAccessUnitBuilder builder(VideoCodec::h264);
    EncodedAccessUnit unit;
    ASSERT_FALSE(builder.build(cat({k4, kSps, k4, kPps, k4, kIdr}), true, unit));
    // This stream holds no sets and succeeds only through those remembered from the first build; a
    // new builder answers missingParameterSets for the same bytes.
    ASSERT_FALSE(builder.build(cat({k4, kIdr}), true, unit));
    EXPECT_EQ(unit.parameterSets, (std::vector{kSps, kPps}));
    EXPECT_EQ(AnnexBAccessUnitBuilder::toAnnexB(unit), cat({k4, kSps, k4, kPps, k4, kIdr}));
}

TEST(AnnexBAccessUnitBuilder, HevcSetsInVpsSpsPpsOrder) {
    // HEVC keeps the type in bits 1 to 6 of the first byte: 0x40 >> 1 is 32 (VPS), 0x42 gives 33
    // (SPS) and 0x44 gives 34 (PPS). The stream below sends SPS before VPS, so the expected order
    // comes from the builder and not from arrival.
    const Bytes vps{0x40, 0x01, 0x0c}, sps{0x42, 0x01, 0x01}, pps{0x44, 0x01, 0xc1},
        aud{0x46, 0x01, 0x50}, sei{0x4e, 0x01, 0x05}, idr{0x26, 0x01, 0xaf};
    AnnexBAccessUnitBuilder builder(VideoCodec::hevc);
    EncodedAccessUnit unit;
    ASSERT_FALSE(
        builder.build(cat({k4, aud, k4, sps, k4, vps, k4, pps, k4, sei, k4, idr}), true, unit));
    EXPECT_EQ(unit.parameterSets, (std::vector{vps, sps, pps}));
    EXPECT_EQ(unit.sampleData, lengthPrefixed({sei, idr}));
    EXPECT_FALSE(unit.validationError());
}

TEST(AnnexBAccessUnitBuilder, ToAnnexBRefusesLengthsPastTheEnd) {
    // The length field announces 9 bytes while only 2 follow it.
    EncodedAccessUnit unit{VideoCodec::h264, false, {}, Bytes{0, 0, 0, 9, 1, 2}};
    EXPECT_FALSE(AnnexBAccessUnitBuilder::toAnnexB(unit));
    // A zero length is refused too, although it fits within the data.
    unit.sampleData = {0, 0, 0, 0};
    EXPECT_FALSE(AnnexBAccessUnitBuilder::toAnnexB(unit));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
