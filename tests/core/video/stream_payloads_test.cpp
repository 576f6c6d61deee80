/*
 * Pins the JSON form of the stream configuration, cursor overlay, receiver statistics and resource
 * state, and the rules computed from them. Golden tests pair a value with its exact text, and
 * refusal tests decode altered text and expect JsonCodingError. The receiver and token constants
 * come as a value and its JSON text, which have to be changed together. The remaining tests cover
 * colour mode negotiation, equality of statistics and the mapping of thermal states to pressure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/support/json_coding.hpp"
#include "core/video/cursor_overlay_configuration.hpp"
#include "core/video/receiver_statistics.hpp"
#include "core/video/stream_configuration.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

const DeviceID kReceiver{*Uuid::parse("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9")};
// A device identifier is written as an object with a rawValue key, whereas configurationID below
// is a bare string.
const std::string kReceiverJson = R"({"rawValue":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"})";
const Bytes kToken = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Byte fields travel as base64: 16 bytes take 24 characters, the last two of them padding.
const std::string kTokenJson = R"("AAECAwQFBgcICQoLDA0ODw==")";

StreamConfiguration configuration() {
    return {*Uuid::parse("11111111-2222-4333-8444-555555555555"),
            kReceiver,
            DisplayMode{2732, 2048, 2.0, 120},
            VideoCodec::h264,
            24'000'000,
            50123,
            kToken,
            VideoColorMode::sdr};
}

// The text must match configuration() field by field, and the refusal test below also cuts its
// variants from it.
const std::string kConfigurationJson =
    R"({"configurationID":"11111111-2222-4333-8444-555555555555","receiverID":)" + kReceiverJson +
    R"(,"displayMode":{"pixelWidth":2732,"pixelHeight":2048,"logicalScale":2.0,"refreshRate":120})"
    R"(,"codec":"h264","targetBitrate":24000000,"videoPort":50123,"videoSessionToken":)" +
    kTokenJson + R"(,"colorMode":"sdr"})";

TEST(StreamConfigurationJson, GoldenForm) {
    test::expectGolden(configuration(), kConfigurationJson);
}

TEST(StreamConfigurationJson, RefusesUnknownNamesAndMissingKeys) {
    auto replaced = [](const std::string& from, const std::string& to) {
        std::string text = kConfigurationJson;
        // If the searched text is absent, find returns npos and replace throws std::out_of_range.
        // A row that no longer matches the golden text therefore fails instead of testing
        // unchanged JSON.
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Names are matched by exact case, and a number can't stand for a codec name. Port 65536 is
    // one past the 16-bit range. The last row removes the comma along with the key, so the text
    // stays valid JSON and the missing key is the reason for the refusal.
    const std::string cases[] = {
        replaced(R"("h264")", R"("H264")"),
        replaced(R"("h264")", R"("av1")"),
        replaced(R"("h264")", "1"),
        replaced(R"("sdr")", R"("hdr")"),
        replaced(kTokenJson, R"("not base64!")"),
        replaced(R"("videoPort":50123)", R"("videoPort":65536)"),
        replaced(R"(,"colorMode":"sdr")", ""),
    };
    for (const auto& text : cases) {
        EXPECT_THROW(decodeJsonText<StreamConfiguration>(text), JsonCodingError) << text;
    }
}

TEST(StreamColorModePolicy, HdrOnlyWhenAllThreeHold) {
    // After the one combination that gives HDR, each line turns off a single condition, so
    // ignoring any of the three would be noticed.
    EXPECT_EQ(StreamColorModePolicy::negotiated(true, true, true), VideoColorMode::hdr10);
    EXPECT_EQ(StreamColorModePolicy::negotiated(false, true, true), VideoColorMode::sdr);
    EXPECT_EQ(StreamColorModePolicy::negotiated(true, false, true), VideoColorMode::sdr);
    EXPECT_EQ(StreamColorModePolicy::negotiated(true, true, false), VideoColorMode::sdr);
}

TEST(CursorOverlayConfigurationJson, GoldenForm) {
    test::expectGolden(CursorOverlayConfiguration{kReceiver, kToken, 1512.0, 982.5, true},
                       R"({"receiverID":)" + kReceiverJson + R"(,"videoSessionToken":)" +
                           kTokenJson +
                           R"(,"sourceWidth":1512.0,"sourceHeight":982.5,"isEnabled":true})");
    EXPECT_THROW(decodeJsonText<CursorOverlayConfiguration>(
                     R"({"receiverID":)" + kReceiverJson + R"(,"videoSessionToken":)" + kTokenJson +
                     R"(,"sourceWidth":1,"sourceHeight":1,"isEnabled":1})"),
                 JsonCodingError);
}

TEST(ReceiverStatisticsJson, GoldenFormCarriesAllSevenKeys) {
    // The thermal state is written as a number, serious being 2, unlike the codec and colour mode,
    // which are written as names.
    test::expectGolden(
        ReceiverStatistics{12.5, 3, 2, 240, 4.25, 1, {QuorvelThermalState::serious, false}},
        R"({"roundTripMilliseconds":12.5,"packetsLost":3,"framesDropped":2,"framesEnqueued":240,)"
        R"("decodeMilliseconds":4.25,"renderQueueDepth":1,)"
        R"("resourceState":{"thermalState":2,"isLowPowerModeEnabled":false}})");
}

TEST(ReceiverStatisticsJson, OlderReportsDefaultTheTwoOptionalKeys) {
    // With the two keys left out, framesEnqueued becomes 0 and the resource state nominal.
    const ReceiverStatistics expected{12.5, 3, 2, 0, 4.25, 1, StreamResourceState::nominal()};
    // The closing brace is left off so that each check can append its own keys.
    const std::string base =
        R"({"roundTripMilliseconds":12.5,"packetsLost":3,"framesDropped":2,"decodeMilliseconds":4.25,"renderQueueDepth":1)";
    EXPECT_EQ(decodeJsonText<ReceiverStatistics>(base + "}"), expected);
    // An explicit null counts the same as an absent key.
    EXPECT_EQ(decodeJsonText<ReceiverStatistics>(base +
                                                 R"(,"framesEnqueued":null,"resourceState":null})"),
              expected);
    // Here renderQueueDepth is missing, and it has no default to fall back on.
    EXPECT_THROW(
        decodeJsonText<ReceiverStatistics>(
            R"({"roundTripMilliseconds":12.5,"packetsLost":3,"framesDropped":2,"decodeMilliseconds":4.25})"),
        JsonCodingError);
    // Defaults cover absent or null values only. A negative count, or an unknown thermal level
    // inside the nested state, fails the whole report.
    EXPECT_THROW(decodeJsonText<ReceiverStatistics>(base + R"(,"framesEnqueued":-1})"),
                 JsonCodingError);
    EXPECT_THROW(
        decodeJsonText<ReceiverStatistics>(
            base + R"(,"resourceState":{"thermalState":4,"isLowPowerModeEnabled":false}})"),
        JsonCodingError);
}

TEST(ReceiverStatistics, EqualityIncludesTheResourceState) {
    ReceiverStatistics a{1, 0, 0, 0, 1, 0, {}};
    ReceiverStatistics b = a;
    // Only the nested flag differs, so the comparison has to reach into the resource state.
    b.resourceState.isLowPowerModeEnabled = true;
    EXPECT_NE(a, b);
    a.roundTripMilliseconds = std::nan("");
    // NaN is unequal to itself, and so is a report holding one. Code that looks for changes by
    // comparing reports sees a change each time in that case.
    EXPECT_NE(a, a);
}

TEST(StreamResourceStateJson, RequiresBothKeysAndKnownLevels) {
    test::expectGolden(StreamResourceState{QuorvelThermalState::critical, true},
                       R"({"thermalState":3,"isLowPowerModeEnabled":true})");
    // Accepted levels end at 3, so 4 and -1 lie just outside the range; level names are refused as
    // well.
    const char* bad[] = {
        R"({"thermalState":4,"isLowPowerModeEnabled":false})",
        R"({"thermalState":-1,"isLowPowerModeEnabled":false})",
        R"({"thermalState":"fair","isLowPowerModeEnabled":false})",
        R"({"thermalState":1})",
        R"({"isLowPowerModeEnabled":false})",
    };
    for (const char* text : bad) {
        EXPECT_THROW(decodeJsonText<StreamResourceState>(text), JsonCodingError) << text;
    }
}

TEST(StreamResourceState, PressureAndCombination) {
    using T = QuorvelThermalState;
    using P = StreamResourcePressure;
    struct Case {
        StreamResourceState state;
        P pressure;
    };
    // Low-power mode lifts a nominal device to constrained, the same pressure that a fair thermal
    // state gives by itself.
    const Case cases[] = {
        {{T::nominal, false}, P::normal},   {{T::nominal, true}, P::constrained},
        {{T::fair, false}, P::constrained}, {{T::serious, false}, P::serious},
        {{T::critical, true}, P::critical},
    };
    for (const auto& c : cases) EXPECT_EQ(c.state.pressure(), c.pressure);

    // Combining takes the hotter thermal state and keeps low-power mode if either side has it:
    // serious without and fair with it give serious with it.
    const auto combined = StreamResourceState{T::serious, false}.combined({T::fair, true});
    EXPECT_EQ(combined, (StreamResourceState{T::serious, true}));
    EXPECT_EQ(combined.pressure(), P::serious);
    // Unknown system values map to serious and not to nominal, so an unrecognised level leads to
    // caution. JSON decoding differs here and refuses unknown levels.
    EXPECT_EQ(thermalStateFromProcessInfo(7), T::serious);
    EXPECT_EQ(thermalStateFromProcessInfo(-1), T::serious);
    EXPECT_EQ(thermalStateFromProcessInfo(1), T::fair);
    EXPECT_EQ(displayName(P::critical), "발열 긴급 보호");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
