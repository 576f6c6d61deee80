/*
 * Pins the JSON text of an appearance configuration and checks which number forms decoding
 * accepts. The neutral value is the base: one copy gains a panel brightness, and a decoded text is
 * compared with the original.
 */
#include "core/display/display_appearance_configuration.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

const DeviceID kReceiver{*Uuid::parse("11111111-2222-4333-8444-555555555555")};
// Must spell the same UUID as kReceiver, because the expected texts are built from it.
const std::string kReceiverJson = R"({"rawValue":"11111111-2222-4333-8444-555555555555"})";

TEST(DisplayAppearanceConfigurationJson, NeutralValueWithoutPanelBrightness) {
    const auto neutral = DisplayAppearanceConfiguration::neutral(kReceiver);
    test::expectGolden(
        neutral,
        R"({"receiverID":)" + kReceiverJson +
            R"(,"brightness":0.0,"contrast":1.0,"saturation":1.0,"whitePointKelvin":6500})");
    auto adjusted = neutral;
    adjusted.panelBrightness = 0.5;
    test::expectGolden(
        adjusted,
        R"({"receiverID":)" + kReceiverJson +
            R"(,"brightness":0.0,"contrast":1.0,"saturation":1.0,"whitePointKelvin":6500,)"
            R"("panelBrightness":0.5})");
    EXPECT_NE(neutral, adjusted);
    // An explicit null reads as an absent panel brightness, and 0 and 1 without a decimal point
    // are accepted for the floating-point fields.
    EXPECT_EQ(
        decodeJsonText<DisplayAppearanceConfiguration>(
            R"({"receiverID":)" + kReceiverJson +
            R"(,"brightness":0,"contrast":1,"saturation":1,"whitePointKelvin":6500,"panelBrightness":null})"),
        neutral);
    // The white point is a whole number, so 6500.5 is an error and is not rounded.
    EXPECT_THROW(decodeJsonText<DisplayAppearanceConfiguration>(
                     R"({"receiverID":)" + kReceiverJson +
                     R"(,"brightness":0,"contrast":1,"saturation":1,"whitePointKelvin":6500.5})"),
                 JsonCodingError);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
