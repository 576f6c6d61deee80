/*
 * Covers the rules for each channel of the group mixer: reading stored settings, changing gain,
 * mute and solo, stepping delay trim and distance, and listing the channels. The change functions
 * take the current control and return a new one, or nullopt when there is nothing to store. The
 * clear functions instead edit a map of controls in place. Out-of-range input is handled
 * differently per setting, either clamped or replaced by a default, and the tables fix which
 * applies.
 */
#include "core/audio/program_audio_mixer_policy.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace ProgramAudioMixerPolicy;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Parsed from upper-case text on purpose, so the key test can show that the identifier is written
// in lower case. A key spelled in another case would not find a stored setting.
DeviceID channel() {
    return DeviceID{*Uuid::parse("ABCDEF01-2345-6789-ABCD-EF0123456789")};
}

TEST(ProgramAudioChannelSettingsKeys, UseTheLowerCaseIdentifier) {
    EXPECT_EQ(ProgramAudioChannelSettingsKeys::channelGain(channel()),
              "Quorvel.Host.ProgramAudioChannelGain.abcdef01-2345-6789-abcd-ef0123456789");
    EXPECT_EQ(ProgramAudioChannelSettingsKeys::delayTrim(channel()),
              "Quorvel.Host.ProgramAudioDelayTrim.abcdef01-2345-6789-abcd-ef0123456789");
    EXPECT_EQ(ProgramAudioChannelSettingsKeys::distance(channel()),
              "Quorvel.Host.ProgramAudioDistance.abcdef01-2345-6789-abcd-ef0123456789");
}

TEST(ProgramAudioMixer, StoredValuesOutOfRangeReadAsDefaults) {
    struct Case {
        std::optional<double> stored;
        double gain;
        double trim;
        std::optional<double> distance;
    };
    // The three readers treat the same number differently. Gain is clamped to 0 to 1, so 100.5
    // gives 1, yet infinity gives 0 and not 1. Trim is kept from -100 to 100 and otherwise becomes
    // 0, not the nearest limit. Distance is kept from 0 to 100 and otherwise counts as unset, so a
    // stored 0 is a real distance while -0.2 is none.
    const Case cases[] = {
        {std::nullopt, 1, 0, std::nullopt},
        {0.4, 0.4, 0.4, 0.4},
        {1.5, 1, 1.5, 1.5},
        {-0.2, 0, -0.2, std::nullopt},
        {kNaN, 0, 0, std::nullopt},
        {kInfinity, 0, 0, std::nullopt},
        {100, 1, 100, 100},
        {-100, 0, -100, std::nullopt},
        {100.5, 1, 0, std::nullopt},
        {-150, 0, 0, std::nullopt},
        {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Stands in for an absent value in failure messages only; it takes no part in the checks.
        const double shown = c.stored.value_or(-999);
        EXPECT_EQ(storedGain(c.stored), c.gain) << shown;
        EXPECT_EQ(storedDelayTrimMilliseconds(c.stored), c.trim) << shown;
        EXPECT_EQ(storedDistanceMeters(c.stored), c.distance) << shown;
    }
    // A control touched in this run wins over the stored gain.
    EXPECT_EQ(channelControl(std::nullopt, 0.3), (ProgramAudioChannelControl{0.3, false, false}));
    EXPECT_EQ(channelControl(ProgramAudioChannelControl{0.6, true, true}, 0.3),
              (ProgramAudioChannelControl{0.6, true, true}));
}

TEST(ProgramAudioMixer, GainIsClampedAndSmallChangesAreDropped) {
    const ProgramAudioChannelControl current{0.5, true, false};
    struct Case {
        double requested;
        std::optional<double> stored;
    };
    // Gain starts at 0.5. A step of 0.0004 either way is dropped and one of 0.0006 is stored, so
    // the threshold lies between them. NaN and infinity become 0, which is a real change from 0.5
    // and therefore silences the channel.
    const Case cases[] = {
        {1.5, 1.0},
        {-0.2, 0.0},
        {kNaN, 0.0},
        {kInfinity, 0.0},
        {0.5004, std::nullopt},
        {0.4996, std::nullopt},
        {0.5006, 0.5006},
        {0.5, std::nullopt},
    };
    for (const auto& c : cases) {
        auto changed = gainChange(current, c.requested);
        // An assertion that ends the test is needed here, because the lines below dereference both
        // optionals.
        ASSERT_EQ(changed.has_value(), c.stored.has_value()) << c.requested;
        if (!changed) continue;
        EXPECT_EQ(changed->gain, *c.stored) << c.requested;
        EXPECT_TRUE(changed->isGroupMuted) << "mute is kept";
        EXPECT_FALSE(changed->isSoloed);
    }
}

TEST(ProgramAudioMixer, SoloAndMuteDecideWhoIsHeard) {
    using Controls = std::vector<ProgramAudioChannelControl>;
    struct Case {
        const char* what;
        Controls group;
        std::vector<double> heard;  // at group volume 0.5
    };
    // Heard gain is the channel gain times the group volume: 0.8 at 0.5 gives 0.4. Once some
    // channel is soloed, those without solo drop to 0. In the last row the muted channel is silent
    // itself but its solo still counts, so the other one is silent too.
    const Case cases[] = {
        {"no solo: every unmuted channel",
         {{1, false, false}, {0.5, true, false}, {0.8, false, false}},
         {0.5, 0, 0.4}},
        {"two solos both play",
         {{1, false, true}, {0.5, false, true}, {0.8, false, false}},
         {0.5, 0.25, 0}},
        {"muted stays silent when soloed", {{1, true, true}, {0.5, false, false}}, {0, 0}},
    };
    for (const auto& c : cases) {
        // A control knows only its own flag, so the caller must scan the whole group first and
        // pass the answer to each channel.
        bool anySoloed = false;
        for (const auto& control : c.group) anySoloed = anySoloed || control.isSoloed;
        for (std::size_t i = 0; i < c.group.size(); ++i) {
            EXPECT_DOUBLE_EQ(c.group[i].effectiveGain(0.5, anySoloed), c.heard[i]) << c.what << i;
        }
    }
}

TEST(ProgramAudioMixer, FlagsChangeOnlyWhenDifferent) {
    const ProgramAudioChannelControl control{0.7, false, false};
    EXPECT_EQ(muteChange(control, false), std::nullopt);
    EXPECT_EQ(muteChange(control, true), (ProgramAudioChannelControl{0.7, true, false}));
    EXPECT_EQ(soloChange(control, false), std::nullopt);
    EXPECT_EQ(soloChange(control, true), (ProgramAudioChannelControl{0.7, false, true}));

    // The ids are random, so the map order varies between runs and the checks below must not
    // depend on it.
    std::map<DeviceID, ProgramAudioChannelControl> controls{
        {DeviceID{Uuid::random()}, {0.2, true, true}},
        {DeviceID{Uuid::random()}, {0.9, false, false}},
    };
    auto unsoloed = controls;
    // The return value tells whether a solo was actually removed: true the first time, false once
    // none is left. Working on a copy keeps the original flags for clearMuteAndSolo below.
    EXPECT_TRUE(clearSolo(unsoloed));
    EXPECT_FALSE(clearSolo(unsoloed));
    for (const auto& [id, entry] : unsoloed) EXPECT_FALSE(entry.isSoloed);

    clearMuteAndSolo(controls);
    std::vector<ProgramAudioChannelControl> cleared;
    for (const auto& [id, entry] : controls) cleared.push_back(entry);
    for (const auto& entry : cleared) {
        EXPECT_FALSE(entry.isGroupMuted);
        EXPECT_FALSE(entry.isSoloed);
    }
    // Clearing resets the flags but keeps the entries; erasing them would lose the gains of 0.2
    // and 0.9.
    EXPECT_EQ(controls.size(), 2u);
}

TEST(ProgramAudioMixer, TrimStepsClampAtTheirLimits) {
    double trim = 0;
    // 21 steps of 5 would reach 105, and the result stops at 100. The 50 steps down would then end
    // at -150 and stop at -100. Unlike a stored trim out of range, a stepped one is clamped and
    // does not fall back to 0.
    for (int step = 0; step < 21; ++step) trim = *steppedDelayTrimMilliseconds(trim, 5);
    EXPECT_EQ(trim, 100);  // not 105
    for (int step = 0; step < 50; ++step) trim = *steppedDelayTrimMilliseconds(trim, -5);
    EXPECT_EQ(trim, -100);
    EXPECT_EQ(steppedDelayTrimMilliseconds(10, kNaN), std::nullopt);
    EXPECT_EQ(steppedDelayTrimMilliseconds(10, kInfinity), std::nullopt);

    // An unset distance steps from 1 metre, so the first press gives 1.25 or 0.75. Quarter steps
    // are exact in binary, which is why plain equality works here.
    EXPECT_EQ(steppedDistanceMeters(std::nullopt, 0.25), 1.25);
    EXPECT_EQ(steppedDistanceMeters(std::nullopt, -0.25), 0.75);
    EXPECT_EQ(steppedDistanceMeters(2.0, 0.25), 2.25);
    EXPECT_EQ(steppedDistanceMeters(2.0, -kInfinity), std::nullopt);
    std::optional<double> distance;
    // Starting unset, the fourth step reaches 0 and the other six stay there. If 0 were taken for
    // unset, the fifth step would jump back to 0.75.
    for (int step = 0; step < 10; ++step) distance = steppedDistanceMeters(distance, -0.25);
    EXPECT_EQ(distance, 0);
    for (int step = 0; step < 500; ++step) distance = steppedDistanceMeters(distance, 0.25);
    EXPECT_EQ(distance, 100);
}

TEST(ProgramAudioMixer, ChannelsAreOutputsConfigurationsAndTheLocalOne) {
    const DeviceID host{*Uuid::parse("00000000-0000-0000-0000-00000000000A")};
    const DeviceID ready{*Uuid::parse("00000000-0000-0000-0000-00000000000B")};
    const DeviceID configured{*Uuid::parse("00000000-0000-0000-0000-00000000000C")};
    // The configuration is left at its defaults because being a key in this map is enough to make
    // a device a channel.
    const std::map<DeviceID, ProgramAudioConfiguration> running{{configured, {}}};
    const std::vector<DeviceID> outputs{ready};
    // The result is a set, so a device that is both an output and configured would appear once.
    // The host is added only when the last argument is true.
    EXPECT_EQ(channels(outputs, running, host, false), (std::set<DeviceID>{ready, configured}));
    EXPECT_EQ(channels(outputs, running, host, true),
              (std::set<DeviceID>{host, ready, configured}));
    // Nothing connected and the Mac speaker off: the reset has nothing to do.
    EXPECT_TRUE(channels({}, {}, host, false).empty());
}

TEST(ProgramAudioMixer, TextsNameTheChannel) {
    const DeviceID host{*Uuid::parse("00000000-0000-0000-0000-00000000000A")};
    // For the host's own id the supplied name is disregarded in favour of the fixed text for this
    // computer.
    EXPECT_EQ(channelName(host, host, "ignored"), "이 컴퓨터");
    EXPECT_EQ(channelName(channel(), host, "부엌 iPad"), "부엌 iPad");
    EXPECT_EQ(muteStatus("부엌 iPad", true), "부엌 iPad 채널을 Host 그룹에서 음소거했습니다.");
    EXPECT_EQ(muteStatus("이 컴퓨터", false), "이 컴퓨터 채널의 Host 그룹 음소거를 해제했습니다.");
    EXPECT_EQ(soloStatus("부엌 iPad", true), "부엌 iPad 채널을 단독 청취합니다.");
    EXPECT_EQ(soloStatus("부엌 iPad", false), "부엌 iPad 채널의 단독 청취를 해제했습니다.");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
