/*
 * Exercises the two allowances that limit a material's tone curve: what a room has been measured
 * to do in six frequency bands, and what a speaker can play. Both are plain values that can hold
 * bad numbers until validate() throws, so the tests edit a good value and read the thrown case
 * through failure(). Decoding and building from speaker capabilities copy numbers without judging
 * them, which leaves validation as a separate step for the code that uses the allowance.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "core/skin/material_device_allowance.hpp"
#include "core/skin/material_room_allowance.hpp"
#include "core/skin/material_speaker_skin_error.hpp"
#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using enum MaterialSpeakerSkinErrorCase;
using enum MaterialFrequencyBand;

// NaN compares false with every number, so a range check written as "below the low end or above
// the high end" would let it pass. The rows using it require a refusal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Turns the outcome of validate() into a value that can be compared: the error's case when it
// throws, nullopt when it returns. An exception of another type is not caught and fails the test.
template <class T>
std::optional<MaterialSpeakerSkinErrorCase> failure(const T& value) {
    try {
        value.validate();
    } catch (const MaterialSpeakerSkinError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST(MaterialRoomBandCondition, ValidatesDeviationThenConfidence) {
    // The fields are deviation in dB, deep-null flag and confidence. Deviation may run from -40 to
    // 40 and confidence from 0 to 1, ends included, and both faults give the same error case.
    const std::pair<MaterialRoomBandCondition, std::optional<MaterialSpeakerSkinErrorCase>> rows[] =
        {
            {{-40, false, 1}, std::nullopt},
            {{40, true, 0}, std::nullopt},
            {{40.5, false, 0.5}, invalidRoomCondition},
            {{-40.5, false, 0.5}, invalidRoomCondition},
            {{kNaN, false, 0.5}, invalidRoomCondition},
            {{kInfinity, false, 0.5}, invalidRoomCondition},
            {{0, false, -0.1}, invalidRoomCondition},
            {{0, false, 1.2}, invalidRoomCondition},
            {{0, false, kNaN}, invalidRoomCondition},
        };
    for (const auto& [condition, expected] : rows) {
        EXPECT_EQ(failure(condition), expected)
            << condition.measuredDeviationDB << " dB at " << condition.confidence;
    }
}

// The member of each band, in band order.
constexpr MaterialRoomBandCondition MaterialRoomAllowance::*kBandMembers[] = {
    &MaterialRoomAllowance::subBass, &MaterialRoomAllowance::bass,
    &MaterialRoomAllowance::lowMid,  &MaterialRoomAllowance::mid,
    &MaterialRoomAllowance::highMid, &MaterialRoomAllowance::high,
};

TEST(MaterialRoomAllowance, ChecksEveryBandAndKnowsWhenItIsCalibrated) {
    for (auto member : kBandMembers) {
        // A fresh neutral room on each pass leaves one bad band at a time, so a validator that
        // skipped a band would be caught.
        auto room = MaterialRoomAllowance::neutral();
        (room.*member).confidence = 1.5;
        EXPECT_EQ(failure(room), invalidRoomCondition);
    }
    // The null flag is independent of the numbers: a band may be flagged with zero deviation and
    // zero confidence and still be valid.
    MaterialRoomAllowance nulls = MaterialRoomAllowance::neutral();
    nulls.subBass.isDeepNull = nulls.high.isDeepNull = true;
    EXPECT_EQ(failure(nulls), std::nullopt);

    MaterialRoomAllowance room = MaterialRoomAllowance::neutral();
    EXPECT_EQ(failure(room), std::nullopt);
    // Calibration needs both a revision and some confidence above zero in a band. The steps below
    // add one, then the other, then take the revision away, and 0.01 in a single band is enough.
    EXPECT_FALSE(room.isCalibrated());
    room.calibrationRevision = test::numberedID(7, 1);
    EXPECT_FALSE(room.isCalibrated()) << "a revision with nothing trusted";
    room.highMid.confidence = 0.01;
    EXPECT_TRUE(room.isCalibrated());
    room.calibrationRevision.reset();
    EXPECT_FALSE(room.isCalibrated()) << "trust without a revision";
}

TEST(MaterialRoomAllowance, NamesEachBandsCondition) {
    const MaterialRoomAllowance room;
    for (auto band : allCases<MaterialFrequencyBand>()) {
        // Comparing addresses proves that condition() returns the stored member and not a copy.
        // The cast makes the enum value an index, so kBandMembers must stay in enum order.
        EXPECT_EQ(&room.condition(band), &(room.*kBandMembers[static_cast<std::size_t>(band)]))
            << caseName(band);
    }
}

TEST(MaterialRoomAllowance, CodesWithoutAnAbsentRevision) {
    MaterialRoomAllowance room = MaterialRoomAllowance::neutral();
    room.bass = {-9.5, true, 0.75};
    // With no revision set, the key is left out of the JSON altogether and is not written as null.
    test::expectGolden(room, R"({
        "subBass": {"measuredDeviationDB": 0.0, "isDeepNull": false, "confidence": 0.0},
        "bass": {"measuredDeviationDB": -9.5, "isDeepNull": true, "confidence": 0.75},
        "lowMid": {"measuredDeviationDB": 0.0, "isDeepNull": false, "confidence": 0.0},
        "mid": {"measuredDeviationDB": 0.0, "isDeepNull": false, "confidence": 0.0},
        "highMid": {"measuredDeviationDB": 0.0, "isDeepNull": false, "confidence": 0.0},
        "high": {"measuredDeviationDB": 0.0, "isDeepNull": false, "confidence": 0.0}})");
    room.calibrationRevision = test::numberedID(7, 1);
    Json json = json::encode(room);
    EXPECT_EQ(json["calibrationRevision"], "70000000-0000-0000-0000-000000000001");
    EXPECT_EQ(json::decode<MaterialRoomAllowance>(json), room);

    // Decoding checks types, not ranges: a confidence of 5 is read although validate() accepts at
    // most 1.
    json["high"]["confidence"] = 5;
    EXPECT_EQ(json::decode<MaterialRoomAllowance>(json).high.confidence, 5) << "kept as read";
    // The confidence of 5 is still in place here, so the reported path also shows that decoding
    // objected to the flag alone.
    json["high"]["isDeepNull"] = 1;
    try {
        (void)json::decode<MaterialRoomAllowance>(json);
        ADD_FAILURE() << "a number decoded as a flag";
    } catch (const JsonCodingError& error) {
        EXPECT_EQ(error.path(), "high.isDeepNull");
    }
}

TEST(MaterialDeviceAllowance, ValidatesRangeAndGains) {
    struct Case {
        const char* what;
        // Applied to a valid device, so a refusal can come only from the field the edit touched.
        std::function<void(MaterialDeviceAllowance&)> edit;
        bool valid;
    };
    // Frequencies must lie within 20 to 24,000 Hz with the lower below the upper, and both gains
    // within 0 to 3 dB. An unverified device is still valid.
    const Case cases[] = {
        {"20...24,000 Hz, gains 0 and 3", [](auto&) {}, true},
        {"20...20 Hz", [](auto& d) { d.upperReliableFrequencyHz = 20; }, false},
        {"lower 19.9 Hz", [](auto& d) { d.lowerReliableFrequencyHz = 19.9; }, false},
        {"upper 24,000.1 Hz", [](auto& d) { d.upperReliableFrequencyHz = 24'000.1; }, false},
        {"positive gain 3.01", [](auto& d) { d.maximumPositiveGainDB = 3.01; }, false},
        {"safe gain -0.01", [](auto& d) { d.maximumSafeDigitalGainDB = -0.01; }, false},
        {"NaN lower", [](auto& d) { d.lowerReliableFrequencyHz = kNaN; }, false},
        {"NaN upper", [](auto& d) { d.upperReliableFrequencyHz = kNaN; }, false},
        {"infinite upper", [](auto& d) { d.upperReliableFrequencyHz = kInfinity; }, false},
        {"NaN gain", [](auto& d) { d.maximumPositiveGainDB = kNaN; }, false},
        {"unverified", [](auto& d) { d.isVerified = false; }, true},
    };
    for (const auto& c : cases) {
        MaterialDeviceAllowance device{20, 24'000, 0, 3, true};
        c.edit(device);
        // The conditional needs a common type for its two branches, which is why the error case is
        // wrapped in an optional.
        EXPECT_EQ(failure(device), c.valid ? std::nullopt : std::optional(invalidDeviceAllowance))
            << c.what;
    }
    EXPECT_EQ(failure(MaterialDeviceAllowance::conservative()), std::nullopt);
}

TEST(MaterialDeviceAllowance, ReliabilityGoesByTheGeometricCentre) {
    // A band is reliable when the geometric mean of its edges lies in the device's range. For the
    // sub-bass that is about 52.9 Hz, below 100, while the bass centre of about 105.8 Hz just gets
    // in although the band itself starts at 70 Hz.
    const auto conservative = MaterialDeviceAllowance::conservative();
    EXPECT_EQ(conservative, (MaterialDeviceAllowance{100, 14'000, 1, 1, false}));
    EXPECT_FALSE(conservative.isReliable(subBass));
    for (auto band : {bass, lowMid, mid, highMid, high}) {
        EXPECT_TRUE(conservative.isReliable(band)) << caseName(band);
    }
    // Moving the ends to 110 and 9000 Hz drops the bass at 105.8 Hz and the high band at about
    // 9798 Hz, though both bands partly overlap the range.
    const MaterialDeviceAllowance narrow{110, 9000, 1, 1, true};
    for (auto band : allCases<MaterialFrequencyBand>()) {
        EXPECT_EQ(narrow.isReliable(band), band == lowMid || band == mid || band == highMid)
            << caseName(band);
    }
    // Both ends allowed: exactly the mid band's 1000 Hz.
    EXPECT_TRUE((MaterialDeviceAllowance{1000, 1000, 0, 0, false}.isReliable(mid)));
}

TEST(MaterialDeviceAllowance, TakesTheSpeakersCapabilities) {
    SpeakerAcousticCapabilities capabilities{
        120, 15'000, 1.5, 2.5, -12.0, true, SpeakerCapabilityEvidence::verifiedProfile};
    EXPECT_EQ(MaterialDeviceAllowance::make(capabilities),
              (MaterialDeviceAllowance{120, 15'000, 1.5, 2.5, true}));
    // Verification follows the evidence alone: measured and verifiedProfile count,
    // conservativeFallback does not, while the other capabilities stay unchanged.
    capabilities.evidence = SpeakerCapabilityEvidence::measured;
    EXPECT_TRUE(MaterialDeviceAllowance::make(capabilities).isVerified);
    capabilities.evidence = SpeakerCapabilityEvidence::conservativeFallback;
    EXPECT_FALSE(MaterialDeviceAllowance::make(capabilities).isVerified);
    // Copied unchecked: the composer judges it.
    capabilities.maximumCorrectionBoostDB = 9;
    EXPECT_EQ(MaterialDeviceAllowance::make(capabilities).maximumPositiveGainDB, 9);
}

TEST(MaterialDeviceAllowance, CodesEveryField) {
    test::expectGolden(MaterialDeviceAllowance::conservative(), R"({
        "lowerReliableFrequencyHz": 100.0, "upperReliableFrequencyHz": 14000.0,
        "maximumPositiveGainDB": 1.0, "maximumSafeDigitalGainDB": 1.0, "isVerified": false})");
    // A missing flag is an error and not a silent false, so a stored allowance cannot lose its
    // verification unnoticed.
    EXPECT_EQ(test::decodingFailure<MaterialDeviceAllowance>(
                  R"({"lowerReliableFrequencyHz":100,"upperReliableFrequencyHz":14000,
                      "maximumPositiveGainDB":1,"maximumSafeDigitalGainDB":1})"),
              "No value associated with key \"isVerified\".");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
