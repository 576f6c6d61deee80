/*
 * Fixes how the five-band equalizer settings treat gains in and out of the -6 to 3 dB range.
 * Storing and decoding keep a gain as given, clamped() returns a corrected copy, and validate()
 * throws instead of correcting. Code that needs gains in range therefore has to call one of the
 * two. Flatness, headroom and the JSON form are pinned alongside.
 */
#include "core/skin/speaker_equalizer_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/skin/speaker_equalizer_error.hpp"
#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(SpeakerEqualizerSettings, DefaultIsFlat) {
    SpeakerEqualizerSettings flat;
    EXPECT_TRUE(flat.isFlat());
    EXPECT_EQ(flat.headroomGainDB(), 0);
    // A gain of exactly 0.000001 dB already counts as not flat, while a smaller magnitude of
    // either sign still does.
    EXPECT_FALSE((SpeakerEqualizerSettings{0.000001, 0, 0, 0, 0}.isFlat()));
    EXPECT_TRUE((SpeakerEqualizerSettings{0, 0, -0.0000009, 0, 0}.isFlat()));
}

TEST(SpeakerEqualizerSettings, ClampingPullsEveryBandIntoRangeAndFlattensNonFiniteGains) {
    SpeakerEqualizerSettings wild{-7, 3.5, kNaN, kInfinity, -6};
    // Finite gains go to the nearest end, -7 to -6 and 3.5 to 3. NaN and infinity become 0, so a
    // broken value has no effect instead of giving a full boost.
    EXPECT_EQ(wild.clamped(), (SpeakerEqualizerSettings{-6, 3, 0, 0, -6}));
    SpeakerEqualizerSettings negativeInfinity{-kInfinity, 0, 0, 0, 2.5};
    EXPECT_EQ(negativeInfinity.clamped(), (SpeakerEqualizerSettings{0, 0, 0, 0, 2.5}));
    // Clamping never touches the stored value itself.
    EXPECT_EQ(wild.bass80HzDB, -7);
}

TEST(SpeakerEqualizerSettings, HeadroomOffsetsTheLargestBoostOnly) {
    EXPECT_EQ((SpeakerEqualizerSettings{-1, -0.5, 1.5, 2, 0.5}.headroomGainDB()), -2);  // vocal
    EXPECT_EQ((SpeakerEqualizerSettings{1.5, 0.5, -0.5, 0.5, 1}.headroomGainDB()),
              -1.5);  // concert
    // With cuts alone the headroom stays 0; the unused room is not turned into a positive gain.
    EXPECT_EQ((SpeakerEqualizerSettings{-1, -2, -3, -4, -5}.headroomGainDB()), 0);
}

TEST(SpeakerEqualizerSettings, JsonIsKeyedByBandAndKeepsOutOfRangeGains) {
    const char* golden =
        R"({"bass80HzDB":9.0,"warmth250HzDB":-0.5,"mid1kHzDB":1.5,"presence4kHzDB":2.0,"air12kHzDB":0.5})";
    auto settings = decodeJsonText<SpeakerEqualizerSettings>(golden);
    EXPECT_EQ(settings, (SpeakerEqualizerSettings{9, -0.5, 1.5, 2, 0.5}));
    // Comparing the text fixes the key order and the number format too, and shows that the 9 dB
    // gain is written back unclamped.
    EXPECT_EQ(encodeJsonText(settings), golden);
    EXPECT_EQ(settings.clamped().bass80HzDB, 3);
}

TEST(SpeakerEqualizerSettings, EveryBandIsRequiredAndNonFiniteGainsAreNotWritten) {
    EXPECT_THROW(decodeJsonText<SpeakerEqualizerSettings>(
                     R"({"bass80HzDB":0,"warmth250HzDB":0,"mid1kHzDB":0,"presence4kHzDB":0})"),
                 JsonCodingError);
    // JSON has no form for NaN, so encoding throws.
    EXPECT_THROW(encodeJsonText(SpeakerEqualizerSettings{0, kNaN, 0, 0, 0}), JsonCodingError);
}

TEST(SpeakerEqualizerSettings, ValidateAcceptsTheRangeEndsAndRefusesEverythingOutside) {
    EXPECT_NO_THROW((SpeakerEqualizerSettings{-6, 3, 0, -0.0, 2.999}.validate()));
    // Values just past either end are included because validate() allows no tolerance there.
    for (double bad : {3.5, 3.0000001, -6.0000001, kNaN, std::numeric_limits<double>::infinity()}) {
        for (int band = 0; band < 5; ++band) {
            // One band is bad at a time and the others keep their defaults, so a band left out of
            // the check would be noticed.
            SpeakerEqualizerSettings settings;
            double* gains[] = {&settings.bass80HzDB, &settings.warmth250HzDB, &settings.mid1kHzDB,
                               &settings.presence4kHzDB, &settings.air12kHzDB};
            *gains[band] = bad;
            try {
                settings.validate();
                // Reached when validate() returns normally. An exception of another type is not
                // caught below and fails the test as well.
                ADD_FAILURE() << bad << " in band " << band;
            } catch (const SpeakerEqualizerError& error) {
                EXPECT_EQ(error.errorCase(), SpeakerEqualizerErrorCase::invalidGain);
            }
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
