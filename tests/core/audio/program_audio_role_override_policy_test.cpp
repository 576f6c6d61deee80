/*
 * Exercises the rules for changing speaker roles by hand and for carrying on after a speaker
 * recovers. Role changes are pure swaps that answer with a new assignment or with nothing, and a
 * separate check tells whether a stored assignment still fits the current outputs. The recovery
 * tests start from running configurations, a timing plan and receiver records that together form a
 * valid patch, then break one input at a time. The rest covers the status text and the test for a
 * changed local channel.
 */
#include "core/audio/program_audio_role_override_policy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/video/stream_identifier.hpp"
#include "tests/core/audio/audio_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace ProgramAudioRoleOverridePolicy;
using enum SurroundChannelRole;
using test::device;
using test::id;

// A swap moves exactly two entries: the device takes the wanted role and its holder gets the
// device's old one. Nobody is left without a role and no role is given twice.
TEST(ProgramAudioRoleOverride, SwapsWithTheHolderOfTheRole) {
    const DeviceID a = device(1), b = device(2), mac = device(9);
    const std::vector<DeviceID> pair{a, b};
    const ProgramAudioRoleAssignment stereo{{a, frontLeft}, {b, frontRight}};
    const std::vector<DeviceID> withMac{mac, a, b};
    const ProgramAudioRoleAssignment macCenter{{mac, center}, {a, frontLeft}, {b, frontRight}};

    struct Case {
        const char* what;
        std::vector<DeviceID> outputs;
        std::optional<ProgramAudioRoleAssignment> assignment;
        DeviceID device;
        SurroundChannelRole role;
        // Empty means there is nothing to apply, which covers both an impossible request and one
        // that is already met.
        std::optional<ProgramAudioRoleAssignment> expected;
    };
    // When the Mac leaves center for front left, device a held that role and so receives center,
    // while b keeps front right. Center is refused for two outputs, and also for three when nobody
    // holds it, since there is no one to exchange with. Six outputs are refused even though a and
    // b still have entries.
    const Case cases[] = {
        {"two outputs exchange", pair, stereo, a, frontRight,
         ProgramAudioRoleAssignment{{a, frontRight}, {b, frontLeft}}},
        {"the role it already has", pair, stereo, a, frontLeft, std::nullopt},
        {"center in a 2-output group", pair, stereo, a, center, std::nullopt},
        {"not an output", pair, stereo, device(3), frontLeft, std::nullopt},
        {"no assignment", pair, std::nullopt, a, frontRight, std::nullopt},
        {"device without an entry", pair, ProgramAudioRoleAssignment{{b, frontRight}}, a,
         frontRight, std::nullopt},
        {"nobody holds the role",
         {a, b, device(3)},
         ProgramAudioRoleAssignment{{a, frontLeft}, {b, frontRight}, {device(3), frontRight}},
         device(3),
         center,
         std::nullopt},
        {"the Mac at center takes front left", withMac, macCenter, mac, frontLeft,
         ProgramAudioRoleAssignment{{mac, frontLeft}, {a, center}, {b, frontRight}}},
        {"six outputs have no roles",
         {a, b, device(3), device(4), device(5), device(6)},
         stereo,
         a,
         frontRight,
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(swapped(c.outputs, c.assignment, c.device, c.role), c.expected) << c.what;
    }

    // A second identical request after the swap changes nothing.
    auto once = swapped(pair, stereo, a, frontRight);
    // Device a already holds front right after the first swap, so repeating the request cannot
    // toggle the pair back.
    EXPECT_EQ(swapped(pair, once, a, frontRight), std::nullopt);
}

// The order of the outputs does not matter, but the devices must be the same set: a replaced or
// added output makes the assignment stale. The roles must also suit the group, so two front lefts,
// or front left with center, do not match two outputs.
TEST(ProgramAudioRoleOverride, OverridesCountOnlyForTheirOutputs) {
    const DeviceID a = device(1), b = device(2);
    const ProgramAudioRoleAssignment stereo{{a, frontLeft}, {b, frontRight}};
    EXPECT_TRUE(matchesOutputs(stereo, std::vector<DeviceID>{b, a}));
    EXPECT_FALSE(matchesOutputs(stereo, std::vector<DeviceID>{a, device(3)}));
    EXPECT_FALSE(matchesOutputs(stereo, std::vector<DeviceID>{a, b, device(3)}));
    EXPECT_FALSE(matchesOutputs({{a, frontLeft}, {b, frontLeft}}, std::vector<DeviceID>{a, b}));
    EXPECT_FALSE(matchesOutputs({{a, frontLeft}, {b, center}}, std::vector<DeviceID>{a, b}));
}

// Only the second speaker's phase varies. The first keeps its default, which does not count as
// recovering, so the result depends on the argument alone.
SurroundGroupRecoveryCoordinator group(SurroundSpeakerRecoveryPhase secondPhase) {
    std::vector<SurroundRecoverySpeaker> speakers{{device(1), frontLeft, {}, {}},
                                                  {device(2), frontRight, secondPhase, {}}};
    return SurroundGroupRecoveryCoordinator(id(30), speakers,
                                            MissingSurroundChannelPolicy::continueWithoutChannel,
                                            SurroundTopologyChangePolicy::preserveAssignments);
}

// One missing or rejoining speaker is enough to make the whole group count as recovering, while
// having no group does not.
TEST(ProgramAudioRoleOverride, RecoveryPatchesInsteadOfRebuilding) {
    EXPECT_FALSE(isRecovering(std::nullopt));
    EXPECT_FALSE(isRecovering(group(SurroundSpeakerRecoveryPhase::active)));
    EXPECT_TRUE(isRecovering(group(SurroundSpeakerRecoveryPhase::missing)));
    EXPECT_TRUE(isRecovering(group(SurroundSpeakerRecoveryPhase::rejoining)));
}

// Supplies inputs that patch successfully as they stand, so a refusal in a test can only come from
// the one thing it changed.
class RecoveryPatchTest : public ::testing::Test {
protected:
    const Uuid session = id(31);
    const DeviceID left = device(1);
    const DeviceID right = device(2);

    // Changes only the first byte of the shared test token. The length stays valid while left and
    // right get different tokens, which would reveal a patch that mixed up the receivers.
    Bytes freshToken(std::uint8_t first) const {
        Bytes bytes = test::token();
        bytes[0] = first;
        return bytes;
    }

    // The state before recovery. Roles and mixes differ between the two sides so that the test can
    // see them carried over to the right receiver.
    std::map<DeviceID, ProgramAudioConfiguration> running() const {
        auto leftConfiguration = test::centerConfiguration();
        leftConfiguration.receiverID = left;
        leftConfiguration.channelRole = frontLeft;
        leftConfiguration.channelMix = {1, 0};
        auto rightConfiguration = test::centerConfiguration();
        rightConfiguration.receiverID = right;
        rightConfiguration.channelRole = frontRight;
        rightConfiguration.channelMix = {0, 1};
        return {{left, leftConfiguration}, {right, rightConfiguration}};
    }

    SurroundPlaybackTimingPlan plan() const {
        SurroundPlaybackTimingPlan result;
        result.basePresentationLeadMilliseconds = 80;
        result.maximumPresentationLeadMilliseconds = 92.3;
        // The last number is the extra delay per receiver. Left gets 80 + 12.3 = 92.3 ms, the
        // plan's maximum, and right gets 80 ms.
        result.adjustments = {{left, 0, 0, 0, 12.3}, {right, 0, 0, 0, 0}};
        return result;
    }

    std::map<DeviceID, ProgramAudioTimingChangeReceiver> records() const {
        // The second flag says whether the receiver shows video. Only left does, so only left
        // should end up with a video delay.
        return {{left, {freshToken(0x21), true, true, 0.6}},
                {right, {freshToken(0x22), true, false, 0.3}}};
    }
};

TEST_F(RecoveryPatchTest, RebindsSessionStreamVolumeAndVideoDelayOnly) {
    auto patched = patchedConfigurations(session, {left, right}, running(), plan(), records());
    // Must hold before the lookups below, which dereference the optional.
    ASSERT_TRUE(patched);
    ASSERT_EQ(patched->size(), 2u);
    const auto& l = patched->at(left);
    EXPECT_EQ(l.sessionID, session);
    EXPECT_EQ(l.audioSessionToken, freshToken(0x21));
    // The stream identifier is derived from the new token, so the two have to change together.
    EXPECT_EQ(l.streamID, StreamIdentifier::make(freshToken(0x21)));
    EXPECT_EQ(l.volume, 0.6);
    EXPECT_EQ(l.videoPresentationDelayMilliseconds, 93);  // ceil(80 + 12.3)
    EXPECT_EQ(l.channelRole, frontLeft);                  // roles hold still
    EXPECT_EQ(l.channelMix, (DistributedSpeakerChannelMix{1, 0}));
    // Room correction is not part of the patch and must come through from the running
    // configuration.
    EXPECT_EQ(l.roomCorrection, running().at(left).roomCorrection);
    const auto& r = patched->at(right);
    EXPECT_EQ(r.videoPresentationDelayMilliseconds, 0);  // shows no display
    EXPECT_EQ(r.channelRole, frontRight);
    EXPECT_EQ(r.volume, 0.3);
}

// The patch is all or nothing. Several rows spoil only one side and leave the other usable, yet
// the answer is empty instead of a map with one receiver, so a group never continues half patched.
TEST_F(RecoveryPatchTest, AnyReceiverNotReadyRefusesTheWholePatch) {
    struct Case {
        const char* what;
        std::function<void(std::set<DeviceID>&, std::map<DeviceID, ProgramAudioConfiguration>&,
                           SurroundPlaybackTimingPlan&,
                           std::map<DeviceID, ProgramAudioTimingChangeReceiver>&)>
            edit;
    };
    // An empty active set is refused too, not answered with an empty map. For the delay row, left
    // needs 495 + 12.3 = 507.3 ms, above the limit of 500. Right shows no video, so the refusal
    // comes from left.
    const Case cases[] = {
        {"no token", [&](auto&, auto&, auto&, auto& r) { r[right].audioSessionToken.reset(); }},
        {"transport not ready",
         [&](auto&, auto&, auto&, auto& r) { r[right].audioTransportReady = false; }},
        {"no record", [&](auto&, auto&, auto&, auto& r) { r.erase(right); }},
        {"short token",
         [&](auto&, auto&, auto&, auto& r) { r[left].audioSessionToken = Bytes(8); }},
        {"no configuration", [&](auto&, auto& c, auto&, auto&) { c.erase(left); }},
        {"nobody active", [&](auto& a, auto&, auto&, auto&) { a.clear(); }},
        {"video delay above 500 ms",
         [&](auto&, auto&, auto& p, auto&) { p.basePresentationLeadMilliseconds = 495; }},
        {"volume out of range",
         [&](auto&, auto&, auto&, auto& r) { r[left].effectiveVolume = 1.5; }},
    };
    for (const auto& c : cases) {
        // Rebuilt for each row, because the edit changes them in place and would otherwise spoil
        // the rows that follow.
        std::set<DeviceID> active{left, right};
        auto configurations = running();
        auto timing = plan();
        auto receivers = records();
        c.edit(active, configurations, timing, receivers);
        EXPECT_EQ(patchedConfigurations(session, active, configurations, timing, receivers),
                  std::nullopt)
            << c.what;
    }
}

// The flag swaps only the first part of the text, and the volume is a whole percentage in both
// forms.
TEST(ProgramAudioRoleOverride, StatusShowsModeAndVolume) {
    EXPECT_EQ(appliedStatus(0.7, false), "컴퓨터 소리 전송 중 · 앱 음량 70%");
    EXPECT_EQ(appliedStatus(0.7, true), "서라운드 그룹 일시 정지 · 앱 음량 70%");
    // 0.125 is exact in binary, so 12.5 is a true tie. Rounding half to even would show 12% here.
    EXPECT_EQ(appliedStatus(0.125, false),
              "컴퓨터 소리 전송 중 · 앱 음량 13%");  // half away from zero
    EXPECT_EQ(appliedStatus(0, false), "컴퓨터 소리 전송 중 · 앱 음량 0%");
}

// A difference in either the role or the mix is enough for a restart. Going from no role to center
// counts even with the same mix, and so does a new mix under an unchanged role.
TEST(ProgramAudioRoleOverride, LocalChannelRestartsOnRoleOrMix) {
    const DistributedSpeakerChannelMix centerMix{0.5, 0.5};
    const DistributedSpeakerChannelMix leftMix{1, 0};
    EXPECT_FALSE(changesLocalChannel(center, centerMix, center, centerMix));
    EXPECT_TRUE(changesLocalChannel(center, centerMix, frontLeft, leftMix));
    EXPECT_TRUE(changesLocalChannel(std::nullopt, centerMix, center, centerMix));
    EXPECT_TRUE(changesLocalChannel(center, centerMix, center, leftMix));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
