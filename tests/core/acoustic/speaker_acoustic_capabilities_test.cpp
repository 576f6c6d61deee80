/*
 * Checks which speaker capability figures pass validation and how they travel through JSON. Both
 * tests start from one known-good set of figures and change a copy, so a failure points at the
 * edited field. Validation reports bad figures by throwing, and a helper turns that into a yes or
 * no while also checking the error case.
 */
#include "core/acoustic/speaker_acoustic_capabilities.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/acoustic/adaptive_acoustic_space_validation_error.hpp"
#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

SpeakerAcousticCapabilities validCapabilities() {
    return {100,
            16'000,
            0.5,
            0.5,
            std::nullopt,
            false,
            SpeakerCapabilityEvidence::conservativeFallback};
}

// Catches just the validation error; another exception type escapes and fails the running test. A
// rejection for the wrong reason still returns false, but the EXPECT_EQ records it as a failure.
bool isValid(const SpeakerAcousticCapabilities& capabilities) {
    try {
        capabilities.validate();
        return true;
    } catch (const AdaptiveAcousticSpaceValidationError& error) {
        EXPECT_EQ(error.errorCase(), AdaptiveAcousticSpaceValidationErrorCase::invalidCapabilities);
        return false;
    }
}

TEST(SpeakerAcousticCapabilities, ValidatesRangeGainsAndThreshold) {
    struct Case {
        const char* what;
        std::function<void(SpeakerAcousticCapabilities&)> edit;
        bool valid;
    };
    // The rows pin inclusive limits: 20 Hz passes and 19 Hz fails, 24,000 Hz passes and 24,001 Hz
    // fails. The equal-frequencies row works because the starting upper limit is 16,000 Hz. NaN
    // needs rows of its own, since it compares false with any number and would slip through a
    // check written as "below minimum or above maximum".
    const Case cases[] = {
        {"fallback figures", [](auto&) {}, true},
        {"20...24,000 Hz, 0 and 3 dB, -60 dBFS",
         [](auto& c) {
             c.lowerReliableFrequencyHz = 20;
             c.upperReliableFrequencyHz = 24'000;
             c.maximumCorrectionBoostDB = 0;
             c.maximumSafeDigitalGainDB = 3;
             c.distortionThresholdDBFS = -60;
         },
         true},
        {"threshold 0 dBFS", [](auto& c) { c.distortionThresholdDBFS = 0; }, true},
        {"lower 19 Hz", [](auto& c) { c.lowerReliableFrequencyHz = 19; }, false},
        {"upper 24,001 Hz", [](auto& c) { c.upperReliableFrequencyHz = 24'001; }, false},
        {"lower equal to upper", [](auto& c) { c.lowerReliableFrequencyHz = 16'000; }, false},
        {"boost 3.1 dB", [](auto& c) { c.maximumCorrectionBoostDB = 3.1; }, false},
        {"safe gain -0.1 dB", [](auto& c) { c.maximumSafeDigitalGainDB = -0.1; }, false},
        {"NaN upper", [](auto& c) { c.upperReliableFrequencyHz = kNaN; }, false},
        {"NaN boost", [](auto& c) { c.maximumCorrectionBoostDB = kNaN; }, false},
        {"threshold 0.5 dBFS", [](auto& c) { c.distortionThresholdDBFS = 0.5; }, false},
        {"NaN threshold", [](auto& c) { c.distortionThresholdDBFS = kNaN; }, false},
    };
    for (const auto& c : cases) {
        // A fresh copy per row keeps one edit from leaking into the next.
        auto capabilities = validCapabilities();
        c.edit(capabilities);
        EXPECT_EQ(isValid(capabilities), c.valid) << c.what;
    }
}

TEST(SpeakerAcousticCapabilities, CodesItsFieldsOmittingAnAbsentThreshold) {
    test::expectGolden(validCapabilities(), R"({"lowerReliableFrequencyHz": 100.0,
        "upperReliableFrequencyHz": 16000.0, "maximumCorrectionBoostDB": 0.5,
        "maximumSafeDigitalGainDB": 0.5, "supportsShortFIR": false,
        "evidence": "conservativeFallback"})");
    auto measured = validCapabilities();
    // -12.5 has an exact binary form, so the encoded number can be compared with plain equality.
    measured.distortionThresholdDBFS = -12.5;
    measured.evidence = SpeakerCapabilityEvidence::measured;
    EXPECT_EQ(json::encode(measured)["distortionThresholdDBFS"], -12.5);
    EXPECT_EQ(decodeJsonText<SpeakerAcousticCapabilities>(encodeJsonText(measured)), measured);
    // The other fields hold the accepted starting figures, which leaves the unknown evidence name
    // as the reason for the decoding to fail.
    EXPECT_NE(test::decodingFailure<SpeakerAcousticCapabilities>(
                  R"({"lowerReliableFrequencyHz":100,"upperReliableFrequencyHz":16000,
                      "maximumCorrectionBoostDB":0.5,"maximumSafeDigitalGainDB":0.5,
                      "supportsShortFIR":false,"evidence":"guessed"})"),
              "decoded");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
