/*
 * Checks how a receiver's panel, codec support, memory and system version become a tier with
 * stream limits, and how a device name becomes a short discovery name. The hardware profile is
 * worked out first; the compatibility profile adds the interface permissions to it, and the
 * negotiation summary condenses reported capabilities. The name tests cover cleaning, the fallback
 * and the cut at 63 bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/protocol/receiver_discovery_name.hpp"
#include "core/protocol/receiver_hardware_profile.hpp"
#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Tier = ReceiverCompatibilityTier;
// 2^30 bytes, so the rows can sit exactly on a memory threshold or one byte below it.
constexpr std::uint64_t kGiB = 1'073'741'824;

TEST(ReceiverHardwareProfile, TierAndCapsFollowHevcAndMemory) {
    struct Case {
        const char* what;
        std::int64_t width, height, rate;
        bool hevc;
        std::uint64_t memory;
        ReceiverHardwareProfile expected;
    };
    // Expected values are tier, longest stream side, refresh rate and HEVC. With HEVC, 4 GiB or
    // more gives current, 3 GiB or more compatible, and less legacy; without HEVC it is legacy
    // even at 64 GiB. Compatible caps at 2048 and 60, legacy at 1600 and 30. The input is first
    // brought into range: 200 at 20 Hz becomes 320 at 24, and 10000 at 500 Hz becomes 8192 at 240.
    // The longer side counts, so 1170 x 2532 gives 2532.
    const Case cases[] = {
        {"iPad Pro, 8 GiB", 2732, 2048, 120, true, 8 * kGiB, {Tier::current, 2732, 120, true}},
        {"exactly 3 GiB", 2732, 2048, 120, true, 3 * kGiB, {Tier::compatible, 2048, 60, true}},
        {"one byte below 3 GiB",
         2732,
         2048,
         120,
         true,
         3 * kGiB - 1,
         {Tier::legacy, 1600, 30, true}},
        {"exactly 4 GiB", 2388, 1668, 120, true, 4 * kGiB, {Tier::current, 2388, 120, true}},
        {"one byte below 4 GiB",
         2388,
         1668,
         120,
         true,
         4 * kGiB - 1,
         {Tier::compatible, 2048, 60, true}},
        {"no HEVC, much memory",
         2388,
         1668,
         120,
         false,
         64 * kGiB,
         {Tier::legacy, 1600, 30, false}},
        {"tiny panel is raised first", 200, 150, 20, false, 0, {Tier::legacy, 320, 24, false}},
        {"taller than wide", 1170, 2532, 60, true, 6 * kGiB, {Tier::current, 2532, 60, true}},
        {"huge panel is capped",
         10000,
         9000,
         500,
         true,
         16 * kGiB,
         {Tier::current, 8192, 240, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReceiverHardwareProfile::mobile(c.width, c.height, c.rate, c.hevc, c.memory),
                  c.expected)
            << c.what;
    }
}

TEST(ReceiverCompatibilityProfile, OperatingSystemEighteenUnlocksTheFullInterface) {
    // Same hardware as below with only the system version one lower, so the three flags can differ
    // for no other reason.
    auto older = ReceiverCompatibilityProfile::mobile(17, 2732, 2048, 120, true, 8 * kGiB);
    EXPECT_TRUE(older.usesReducedInterface);
    EXPECT_FALSE(older.permitsAdvancedCalibration);
    EXPECT_FALSE(older.permitsRemoteInput);
    auto current = ReceiverCompatibilityProfile::mobile(18, 2732, 2048, 120, true, 8 * kGiB);
    EXPECT_FALSE(current.usesReducedInterface);
    EXPECT_TRUE(current.permitsAdvancedCalibration);
    EXPECT_TRUE(current.permitsRemoteInput);
    EXPECT_EQ(current.tier(), Tier::current);
    EXPECT_EQ(current.maximumStreamPixelDimension(), 2732);
    EXPECT_EQ(current.maximumRefreshRate(), 120);
    // The system version affects the permissions only; the hardware part comes out the same.
    EXPECT_EQ(current.hardware, older.hardware);
}

TEST(ReceiverHardwareNegotiationSummary, LowersTheDimensionToWhatTheReceiverReported) {
    struct Case {
        std::optional<std::int64_t> reported;
        std::int64_t expected;
    };
    // The result is the smaller of the longer panel side, 1920, and the reported limit. A missing
    // report leaves 1920, 1600 lowers it, and 4096 can't raise it.
    const Case cases[] = {{std::nullopt, 1920}, {1600, 1600}, {4096, 1920}};
    for (const auto& c : cases) {
        ReceiverCapabilities capabilities;
        capabilities.nativeWidth = 1920;
        capabilities.nativeHeight = 1080;
        capabilities.maximumRefreshRate = 60;
        capabilities.supportsHEVC = true;
        capabilities.maximumStreamPixelDimension = c.reported;
        ReceiverHardwareNegotiationSummary summary(capabilities);
        EXPECT_EQ(summary.maximumStreamPixelDimension, c.expected);
        EXPECT_EQ(summary.nativeWidth, 1920);
        EXPECT_EQ(summary.nativeHeight, 1080);
        EXPECT_EQ(summary.maximumRefreshRate, 60);
        EXPECT_TRUE(summary.supportsHEVC);
        EXPECT_EQ(summary.tier, std::nullopt);
        // Set after the summary was built, so the earlier summary has no tier and must differ from
        // a new one.
        capabilities.compatibilityTier = Tier::compatible;
        EXPECT_EQ(ReceiverHardwareNegotiationSummary(capabilities).tier, Tier::compatible);
        EXPECT_NE(ReceiverHardwareNegotiationSummary(capabilities), summary);
    }
}

TEST(ReceiverCompatibilityTier, DecodesOnlyTheExactCaseNames) {
    EXPECT_EQ(decodeJsonText<Tier>(R"("compatible")"), Tier::compatible);
    // Matching is case sensitive, and a number isn't accepted in place of a name.
    for (const char* text : {R"("Current")", R"("LEGACY")", R"("")", "1"}) {
        EXPECT_THROW(decodeJsonText<Tier>(text), JsonCodingError) << text;
    }
}

TEST(ReceiverDiscoveryName, CleansAndCutsToWholeCharacters) {
    // 21 characters of three bytes make exactly 63 bytes, the limit; one more would make 66.
    std::string threeByteCharacters;
    for (int i = 0; i < 21; ++i) threeByteCharacters += "한";
    // Four-byte flag made of two regional indicators, one grapheme cluster.
    const std::string flag = "\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7";
    // Holds std::string rather than char pointers, since one name contains a NUL that would end a
    // C string early.
    struct Case {
        const char* what;
        std::string name;
        std::string fallback;
        std::string expected;
    };
    // Cuts fall between grapheme clusters. 58 letters plus the 8-byte flag make 66 bytes, so the
    // whole flag goes; 55 plus 8 is 63 and stays. With 62 letters the e alone would fit, but its
    // accent brings the total to 65, so both go. Some literals are split because a hex escape
    // would otherwise swallow a following letter such as a or b.
    const Case cases[] = {
        {"spaces, NUL, tab", std::string("  Living") + '\0' + "Room\t Pad  ", "x",
         "Living Room Pad"},
        {"format characters become spaces",
         "Ad\xE2\x80\x8B"
         "am\xE2\x80\x8E",
         "x", "Ad am"},
        {"no-break and ideographic spaces split",
         "a\xC2\xA0"
         "b\xE3\x80\x80"
         "c",
         "x", "a b c"},
        {"line breaks split",
         "a\r\n\xE2\x80\xA8"
         "b",
         "x", "a b"},
        {"only spaces and controls", " \t\x01\x7F ", " Back\x02up ", "Back up"},
        {"fallback cleans to nothing too", "\t", "\xE2\x80\x8B", "Receiver"},
        {"70 ASCII letters", std::string(70, 'a'), "x", std::string(63, 'a')},
        {"21 three-byte characters", threeByteCharacters, "x", threeByteCharacters},
        {"a 22nd is dropped, not split", threeByteCharacters + "한", "x", threeByteCharacters},
        {"a cluster is never split", std::string(58, 'a') + flag, "x", std::string(58, 'a')},
        {"a cluster that fits stays", std::string(55, 'a') + flag, "x",
         std::string(55, 'a') + flag},
        {"combining mark stays with its letter", std::string(62, 'a') + "e\xCC\x81", "x",
         std::string(62, 'a')},
        {"Korean name", "  거실 아이패드 ", "x", "거실 아이패드"},
    };
    for (const auto& c : cases) {
        // The fallback is cleaned in the same way as the name, and if nothing is left of either,
        // the result is Receiver.
        EXPECT_EQ(ReceiverDiscoveryName::normalizedDeviceName(c.name, c.fallback), c.expected)
            << c.what;
    }
    EXPECT_EQ(ReceiverDiscoveryName::serviceInstanceName(" \t "), "Receiver");
    EXPECT_EQ(ReceiverDiscoveryName::serviceInstanceName(" Den  TV "), "Den TV");
    EXPECT_EQ(ReceiverDiscoveryName::maximumServiceInstanceBytes, 63u);
    EXPECT_EQ(ReceiverDiscoveryName::maximumDisplayNameBytes, 63u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
