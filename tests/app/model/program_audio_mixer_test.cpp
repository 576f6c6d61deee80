/*
 * Checks the mixer on a running and on a stopped group: gain, mute, solo, reset, and the delay and
 * distance settings. A gain, mute or solo change goes into the published state and, while the
 * sound is on, out to the receivers as a volume, which the tests read from the recorded Update and
 * Start messages. Delay and distance changes take another path: they stop a running group, because
 * they need a new common start time. Most volume checks first advance the main actor by 30 ms, so
 * that a broadcast scheduled by the change has gone out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/app/model/program_audio_harness.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using Update = ProgramAudioControl::Update;
using Start = ProgramAudioControl::Start;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// speakerID(1) as the settings keys spell it.
const std::string kFirstKey = "10010203-0405-0607-0809-0a0b0c0d0e0f";

// The volume the receiver was last told, or none.
std::optional<double> lastVolume(const ProgramAudioHarness& h, const DeviceID& id) {
    // Only Update messages count. The volume given in Start is not seen here, so this stays empty
    // until the first change after the start.
    const auto updates = h.controlsTo<Update>(id);
    if (updates.empty()) return std::nullopt;
    return updates.back().configuration.volume;
}

// Follows one gain through the published control, the stored default and the volume sent. The
// volume is the gain times the 0.7 of an untouched channel, so a request of 0.5 arrives as 0.35.
TEST(ProgramAudioMixer, GainsAreClampedStoredAndBroadcastOnce) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    h.addReadySpeaker(2, "B");
    h.controller->startProgramAudioGroup();
    const DeviceID a = speakerID(1);
    const std::string key = "Quorvel.Host.ProgramAudioChannelGain." + kFirstKey;
    // The rows run on the same group, so each stored value must differ from the one before it; a
    // repeated value would send nothing and fail the count. Not a number is stored as 0, the
    // silent end of the range.
    const std::pair<double, double> cases[] = {
        {-0.2, 0.0}, {1.5, 1.0}, {0.5, 0.5}, {kNaN, 0.0}, {0.8, 0.8}};
    for (const auto& [requested, stored] : cases) {
        // Counted at speaker 2, whose own gain never moves, to show that a change to one channel
        // is told to the others too.
        const std::size_t updates = h.controlsTo<Update>(speakerID(2)).size();
        h.controller->setProgramAudioChannelGain(requested, a);
        EXPECT_DOUBLE_EQ(h.controller->programAudioChannelControl(a).gain, stored) << requested;
        EXPECT_EQ(h.defaults.number(key), std::optional<double>(stored)) << requested;
        h.mainActor->advance(30ms);
        EXPECT_EQ(h.controlsTo<Update>(speakerID(2)).size(), updates + 1)
            << "every receiver hears each change once";
        ASSERT_TRUE(lastVolume(h, a)) << requested;
        EXPECT_NEAR(*lastVolume(h, a), stored * 0.7, 1e-12) << requested;
    }

    // A move within 0.0005 stores and sends nothing; a device that is no
    // channel is ignored.
    const std::size_t updates = h.sent.size();
    // 0.8004 is 0.0004 away from the stored 0.8 and so within the tolerance.
    h.controller->setProgramAudioChannelGain(0.8004, a);
    h.controller->setProgramAudioChannelGain(0.3, speakerID(9));
    h.mainActor->advance(30ms);
    EXPECT_EQ(h.defaults.number(key), std::optional<double>(0.8));
    EXPECT_EQ(h.sent.size(), updates);
    EXPECT_FALSE(h.state().programAudioChannelControls.contains(speakerID(9)));
    EXPECT_FALSE(h.controller->isProgramAudioChannel(speakerID(9)));
}

// Walks one group of three through solo and mute. With no solo, every unmuted channel is heard;
// with at least one, only soloed channels are, and mute wins over solo.
TEST(ProgramAudioMixer, SoloAndMuteDecideWhoIsHeard) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    h.addReadySpeaker(2, "B");
    h.addReadySpeaker(3, "C");
    h.confirmLeftRight(speakerID(1), speakerID(2), {speakerID(3)});
    h.controller->startProgramAudioGroup();
    ASSERT_TRUE(h.state().programAudioEnabled);
    const DeviceID a = speakerID(1), b = speakerID(2), c = speakerID(3);
    // One change with the status text and the three volumes expected after it. The steps share the
    // mixer, so their order matters: each starts from the solos and mutes left by the earlier
    // ones.
    struct Step {
        std::function<void()> change;
        std::string status;
        double a, b, c;
    };
    auto& mixer = *h.controller;
    const Step steps[] = {
        {[&] { mixer.setProgramAudioChannelSoloed(true, a); }, "A 채널을 단독 청취합니다.", 0.7, 0,
         0},
        {[&] { mixer.setProgramAudioChannelSoloed(true, b); }, "B 채널을 단독 청취합니다.", 0.7,
         0.7, 0},
        {[&] { mixer.setProgramAudioChannelMuted(true, a); },
         "A 채널을 Host 그룹에서 음소거했습니다.", 0, 0.7, 0},
        {[&] { mixer.clearProgramAudioSolo(); }, "모든 채널의 단독 청취를 해제했습니다.", 0, 0.7,
         0.7},
        {[&] { mixer.setProgramAudioChannelMuted(false, a); },
         "A 채널의 Host 그룹 음소거를 해제했습니다.", 0.7, 0.7, 0.7},
        {[&] { mixer.setProgramAudioChannelSoloed(true, c); }, "C 채널을 단독 청취합니다.", 0, 0,
         0.7},
        {[&] { mixer.setProgramAudioChannelSoloed(false, c); },
         "C 채널의 단독 청취를 해제했습니다.", 0.7, 0.7, 0.7},
    };
    for (const auto& step : steps) {
        // The status text is there as soon as the call returns, while the volumes are read only
        // after the main actor has advanced. In the third step A is soloed and muted and gets 0,
        // and C stays at 0 because B is still soloed.
        step.change();
        EXPECT_EQ(h.state().programAudioStatus, step.status);
        h.mainActor->advance(30ms);
        EXPECT_EQ(lastVolume(h, a), std::optional<double>(step.a)) << step.status;
        EXPECT_EQ(lastVolume(h, b), std::optional<double>(step.b)) << step.status;
        EXPECT_EQ(lastVolume(h, c), std::optional<double>(step.c)) << step.status;
    }
    EXPECT_FALSE(mixer.isAnyProgramAudioChannelSoloed());

    // Nothing to change: no text, nothing sent.
    h.controller->setStatusText("x");
    const std::size_t sent = h.sent.size();
    // The last step left no solo and no mute, so all three calls ask for what already holds.
    mixer.setProgramAudioChannelSoloed(false, a);
    mixer.setProgramAudioChannelMuted(false, b);
    mixer.clearProgramAudioSolo();
    h.mainActor->advance(30ms);
    EXPECT_EQ(h.state().programAudioStatus, "x");
    EXPECT_EQ(h.sent.size(), sent);
}

// While the sound is off, changes are kept but neither announced nor sent. They take effect with
// the next start, and the stop then clears mute and solo but leaves the gain.
TEST(ProgramAudioMixer, ChangesWhileOffAreSilentAndTheStopClearsMuteAndSolo) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    h.addReadySpeaker(2, "B");
    const DeviceID a = speakerID(1);
    h.controller->setStatusText("x");
    h.controller->setProgramAudioChannelGain(0.5, a);
    h.controller->setProgramAudioChannelMuted(true, a);
    h.controller->setProgramAudioChannelSoloed(true, speakerID(2));
    EXPECT_EQ(h.state().programAudioStatus, "x");
    EXPECT_TRUE(h.sent.empty());
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.mainActor->pendingTaskCount(), 0u) << "no broadcast is left behind";
    EXPECT_TRUE(h.controller->isAnyProgramAudioChannelSoloed());

    h.controller->startProgramAudioGroup();
    ASSERT_EQ(h.controlsTo<Start>(a).size(), 1u);
    // The volume already comes with the Start message, so a muted speaker does not play until a
    // first update. Speaker 1 would have had 0.5 * 0.7 = 0.35 without the mute.
    EXPECT_EQ(h.controlsTo<Start>(a)[0].configuration.volume, 0) << "muted";
    EXPECT_DOUBLE_EQ(h.controlsTo<Start>(speakerID(2))[0].configuration.volume, 0.7);
    h.controller->stopProgramAudio();
    EXPECT_EQ(h.controller->programAudioChannelControl(a),
              (ProgramAudioChannelControl{0.5, false, false}))
        << "the gain stays, mute and solo go";
    EXPECT_FALSE(h.controller->isAnyProgramAudioChannelSoloed());
}

// The computer's channel goes by the host's own ID and has a fixed name in the status text. Its
// volume is read from the local player's record, not from a message to a receiver.
TEST(ProgramAudioMixer, TheComputersOwnChannelIsNamedAndHeard) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    h.controller->setIncludesMacLocalSpeaker(true);
    h.controller->startProgramAudioGroup();
    ASSERT_TRUE(h.state().programAudioEnabled);
    ASSERT_TRUE(h.controller->isProgramAudioChannel(h.host));
    h.controller->setProgramAudioChannelMuted(true, h.host);
    EXPECT_EQ(h.state().programAudioStatus, "이 컴퓨터 채널을 Host 그룹에서 음소거했습니다.");
    h.mainActor->advance(30ms);
    ASSERT_FALSE(h.local->volumes.empty());
    EXPECT_EQ(h.local->volumes.back(), 0);
    // Muting the computer leaves the speaker's volume alone, though the speaker is still sent an
    // update.
    EXPECT_DOUBLE_EQ(*lastVolume(h, speakerID(1)), 0.7);
}

// A reset needs at least one channel. With channels it puts gain 1, no mute and no solo into the
// state for each and removes the stored gain, instead of storing a 1.
TEST(ProgramAudioMixer, ResetRestoresEveryChannelAndForgetsStoredGains) {
    {
        ProgramAudioHarness h;
        h.controller->setStatusText("x");
        h.controller->resetProgramAudioMixer();
        EXPECT_TRUE(h.state().programAudioChannelControls.empty())
            << "nothing connected, no Mac speaker: nothing to reset";
        EXPECT_EQ(h.state().programAudioStatus, "x");
    }
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    h.addReadySpeaker(2, "B");
    h.controller->startProgramAudioGroup();
    h.controller->setProgramAudioChannelGain(0.3, speakerID(1));
    h.controller->setProgramAudioChannelMuted(true, speakerID(2));
    // Lets the changes go out first, so the last volumes before the reset are 0.3 * 0.7 = 0.21 and
    // 0. The 0.7 found at the end can then only come from the reset.
    h.mainActor->advance(30ms);
    h.controller->resetProgramAudioMixer();
    EXPECT_EQ(h.state().programAudioStatus,
              "채널별 gain·그룹 음소거·solo를 기본값으로 복원했습니다.");
    EXPECT_FALSE(h.defaults.number("Quorvel.Host.ProgramAudioChannelGain." + kFirstKey));
    for (std::uint8_t n : {1, 2}) {
        EXPECT_EQ(h.state().programAudioChannelControls.at(speakerID(n)),
                  (ProgramAudioChannelControl{1, false, false}));
    }
    h.mainActor->advance(30ms);
    EXPECT_DOUBLE_EQ(*lastVolume(h, speakerID(1)), 0.7);
    EXPECT_DOUBLE_EQ(*lastVolume(h, speakerID(2)), 0.7);
}

// The setters take a step to add, not a new value. No speaker is connected here, so unlike a gain,
// trims and distances are kept for devices that are no channel.
TEST(ProgramAudioTrims, StepsAreClampedAndStored) {
    ProgramAudioHarness h;
    const DeviceID a = speakerID(1), b = speakerID(2);
    // 21 steps of 5 would give 105 ms; the sum is held at 100, and in the other direction at -100.
    for (int i = 0; i < 21; ++i) h.controller->setProgramAudioDelayTrim(5, a);
    EXPECT_EQ(h.controller->programAudioDelayTrimMilliseconds(a), 100) << "not 105";
    EXPECT_EQ(h.defaults.number("Quorvel.Host.ProgramAudioDelayTrim." + kFirstKey),
              std::optional<double>(100));
    for (int i = 0; i < 50; ++i) h.controller->setProgramAudioDelayTrim(-5, b);
    EXPECT_EQ(h.controller->programAudioDelayTrimMilliseconds(b), -100);

    // The first step from an unset distance starts at 1 m, which gives 1.25 here and 0.75 for the
    // step down below.
    h.controller->setProgramAudioDistance(0.25, a);
    EXPECT_EQ(h.controller->programAudioDistanceFromListenerMeters(a), 1.25);
    EXPECT_EQ(h.defaults.number("Quorvel.Host.ProgramAudioDistance." + kFirstKey),
              std::optional<double>(1.25));
    h.controller->setProgramAudioDistance(-0.25, b);
    EXPECT_EQ(h.controller->programAudioDistanceFromListenerMeters(b), 0.75);
    // 0.75 minus five steps of 0.25 would be -0.5; the distance stops at 0.
    for (int i = 0; i < 5; ++i) h.controller->setProgramAudioDistance(-0.25, b);
    EXPECT_EQ(h.controller->programAudioDistanceFromListenerMeters(b), 0);
    // 1.25 plus 150 is held at 100.
    for (int i = 0; i < 3; ++i) h.controller->setProgramAudioDistance(50, a);
    EXPECT_EQ(h.controller->programAudioDistanceFromListenerMeters(a), 100);

    // Steps that are not numbers change nothing.
    const DeviceID c = speakerID(3);
    h.controller->setProgramAudioDelayTrim(kNaN, c);
    h.controller->setProgramAudioDistance(std::numeric_limits<double>::infinity(), c);
    // The state must not even hold an entry for this device; a 0 written for it would read the
    // same through the getter.
    EXPECT_FALSE(h.state().programAudioDelayTrimMilliseconds.contains(c));
    EXPECT_FALSE(h.controller->programAudioDistanceFromListenerMeters(c));

    // A reset reads 0 whatever was stored; the clearing leaves no distance.
    h.controller->resetProgramAudioDelayTrim(a);
    EXPECT_EQ(h.controller->programAudioDelayTrimMilliseconds(a), 0);
    EXPECT_FALSE(h.defaults.object("Quorvel.Host.ProgramAudioDelayTrim." + kFirstKey));
    h.controller->clearProgramAudioDistance(a);
    EXPECT_FALSE(h.controller->programAudioDistanceFromListenerMeters(a));
    EXPECT_FALSE(h.defaults.object("Quorvel.Host.ProgramAudioDistance." + kFirstKey));
    EXPECT_FALSE(h.state().programAudioEnabled);
}

// All four changes alter the timing, so they end a running sound and ask the user to turn it on
// again. The reset and the clearing do this even though nothing was stored for the speaker before.
TEST(ProgramAudioTrims, AChangeWhilePlayingStopsWithItsText) {
    struct Case {
        std::function<void(ProgramAudioController&, const DeviceID&)> change;
        std::string text;
    };
    const Case cases[] = {
        {[](auto& c, const auto& id) { c.setProgramAudioDelayTrim(5, id); },
         "지연 미세 보정값을 저장했습니다. 새 공통 시작 시각으로 다시 켜 주세요."},
        {[](auto& c, const auto& id) { c.resetProgramAudioDelayTrim(id); },
         "지연 미세 보정을 초기화했습니다. 새 공통 시작 시각으로 다시 켜 주세요."},
        {[](auto& c, const auto& id) { c.setProgramAudioDistance(-0.25, id); },
         "청취 거리를 저장했습니다. 새 공통 시작 시각으로 다시 켜 주세요."},
        {[](auto& c, const auto& id) { c.clearProgramAudioDistance(id); },
         "거리 보정을 해제했습니다. 새 공통 시작 시각으로 다시 켜 주세요."},
    };
    for (const auto& c : cases) {
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "A");
        h.controller->startProgramAudioGroup();
        // The text doubles as proof that the group was running, since the same change made while
        // off leaves the status alone.
        c.change(*h.controller, speakerID(1));
        EXPECT_FALSE(h.state().programAudioEnabled) << c.text;
        EXPECT_EQ(h.state().programAudioStatus, c.text);
        // Off, the same change only stores.
        h.controller->setStatusText("x");
        c.change(*h.controller, speakerID(1));
        EXPECT_EQ(h.state().programAudioStatus, "x") << c.text;
    }
}

// Each row stores one value per setting: all in range, all out of range, not a number, and the
// wrong type. Gain tells the last two apart: a NaN reads as silence, while a value of the wrong
// type reads as the default 1. Trim and distance fall back to 0 and to none for both.
TEST(ProgramAudioTrims, StoredValuesOutOfRangeReadAsDefaults) {
    struct Case {
        DefaultsValue gain, trim, distance;
        double expectedGain, expectedTrim;
        std::optional<double> expectedDistance;
    };
    const Case cases[] = {
        {0.4, -40.0, 2.5, 0.4, -40, 2.5},
        {3.0, 150.0, -1.0, 1.0, 0, std::nullopt},
        {kNaN, kNaN, kNaN, 0.0, 0, std::nullopt},
        {"loud", true, "far", 1.0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        ProgramAudioHarness h;
        h.defaults.set("Quorvel.Host.ProgramAudioChannelGain." + kFirstKey, c.gain);
        h.defaults.set("Quorvel.Host.ProgramAudioDelayTrim." + kFirstKey, c.trim);
        h.defaults.set("Quorvel.Host.ProgramAudioDistance." + kFirstKey, c.distance);
        EXPECT_EQ(h.controller->programAudioChannelControl(speakerID(1)).gain, c.expectedGain);
        EXPECT_EQ(h.controller->programAudioDelayTrimMilliseconds(speakerID(1)), c.expectedTrim);
        EXPECT_EQ(h.controller->programAudioDistanceFromListenerMeters(speakerID(1)),
                  c.expectedDistance);
    }
}

// The line follows the state in three stages: the reason why the sound is unavailable, then a hint
// that it can be turned on, then what is happening while it plays.
TEST(ProgramAudioMixer, TheSwitchHelpLine) {
    ProgramAudioHarness h;
    EXPECT_EQ(h.controller->programAudioToggleHelpText(),
              "오디오 역할로 준비된 iPhone/iPad가 있어야 합니다.");
    h.addReadySpeaker(1, "A");
    EXPECT_EQ(h.controller->programAudioToggleHelpText(),
              "사용자가 켰 때만 컴퓨터 시스템 소리를 전송합니다.");
    h.controller->startProgramAudioGroup();
    EXPECT_EQ(h.controller->programAudioToggleHelpText(),
              "암호화된 별도 통로로 컴퓨터 음악·영상 소리를 전송합니다.");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
