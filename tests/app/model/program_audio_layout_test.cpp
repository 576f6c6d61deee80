/*
 * Checks how program audio is laid out over the connected speakers and, when included, the
 * computer's own output: when it is refused, which role each output gets, what each receiver's
 * configuration holds and how long the common lead is. The tests arrange speakers, route and
 * published host state in a ProgramAudioHarness and question its controller without starting the
 * sound. The answers build on one another: the ordered receiver IDs feed the role assignment, the
 * roles shape the configurations, and the configurations are the input of the timing plan. Table
 * rows and separate blocks get a fresh harness, so no setting leaks between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/model/summaries/host_summaries.hpp"
#include "tests/app/model/program_audio_harness.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using Role = SurroundChannelRole;

// Each row arranges one situation and compares the exact text shown to the user; a nullopt row
// means the sound may be started. The texts are compared whole, so a change of wording in the
// controller has to be made here too.
TEST(ProgramAudioAvailability, RefusesInTheFixedOrder) {
    struct Case {
        const char* what;
        std::function<void(ProgramAudioHarness&)> arrange;
        std::optional<std::string> expected;
    };
    const std::string notReadyOne = "이 기기의 컴퓨터 소리 수신 통로를 준비하는 중입니다.";
    // Used as soon as more than one speaker is connected, even if just one of them is not ready; a
    // single unready speaker gets the text above.
    const std::string notReadyAll =
        "모든 서라운드 채널의 컴퓨터 소리 수신 통로를 준비하는 중입니다.";
    const std::string route =
        "컴퓨터 기본 오디오 출력을 48 kHz 스테레오로 사용할 수 있어야 본체 채널을 포함할 수 "
        "있습니다.";
    const std::string leftRight =
        "컴퓨터 포함 서라운드는 먼저 연결된 기기의 좌·우 위치를 확인해야 합니다.";
    auto includeMac = [](ProgramAudioHarness& h) {
        h.controller->setIncludesMacLocalSpeaker(true);
    };
    const Case cases[] = {
        {"host stopped wins over everything",
         [](ProgramAudioHarness& h) {
             // This row has no speaker either, so the next row's reason would hold as well.
             // Getting the stopped-host text shows that this check comes first.
             h.publisher.publish([](HostPublishedState& s) { s.isRunning = false; });
         },
         "먼저 컴퓨터 호스트를 시작하세요."},
        {"no speaker", [](ProgramAudioHarness&) {},
         "오디오 역할로 준비된 iPhone/iPad가 있어야 합니다."},
        {"one speaker without a channel", [](ProgramAudioHarness& h) { h.addSpeaker(1, "A"); },
         notReadyOne},
        {"two speakers, the second not ready",
         [](ProgramAudioHarness& h) {
             h.addReadySpeaker(1, "A");
             h.addSpeaker(2, "B");
         },
         notReadyAll},
        {"two ready speakers without the computer need no confirmation",
         [](ProgramAudioHarness& h) {
             h.addReadySpeaker(1, "A");
             h.addReadySpeaker(2, "B");
         },
         std::nullopt},
        {"the computer at 44.1 kHz",
         [&](ProgramAudioHarness& h) {
             h.addReadySpeaker(1, "A");
             // The route text asks for 48 kHz and stereo. This row breaks the rate, the next one
             // the channel count, and the third has no route at all; all three must give the same
             // text.
             h.route = stereoRoute(44'100);
             includeMac(h);
         },
         route},
        {"a mono computer output",
         [&](ProgramAudioHarness& h) {
             h.addReadySpeaker(1, "A");
             h.route = stereoRoute(48'000, 1);
             includeMac(h);
         },
         route},
        {"no readable computer output",
         [&](ProgramAudioHarness& h) {
             h.addReadySpeaker(1, "A");
             h.route.reset();
             includeMac(h);
         },
         route},
        {"a bad computer output does not matter without the computer",
         [](ProgramAudioHarness& h) {
             h.addReadySpeaker(1, "A");
             h.route = stereoRoute(44'100);
         },
         std::nullopt},
        {"the computer and one speaker need no confirmation",
         [&](ProgramAudioHarness& h) {
             // Two outputs need no confirmed plan: with one speaker and the computer the roles are
             // fixed, the computer on the left and the speaker on the right, as the first row of
             // the role table below shows.
             h.addReadySpeaker(1, "A");
             includeMac(h);
         },
         std::nullopt},
        {"the computer and two unconfirmed speakers",
         [&](ProgramAudioHarness& h) {
             h.addReadySpeaker(1, "A");
             h.addReadySpeaker(2, "B");
             includeMac(h);
         },
         leftRight},
        {"a plan of other devices counts as unconfirmed",
         [&](ProgramAudioHarness& h) {
             h.addReadySpeaker(1, "A");
             h.addReadySpeaker(2, "B");
             // The plan names speaker 9, which is not connected, while speaker 2 is. A
             // confirmation must match the speakers at hand, so the reason is the same as with no
             // plan.
             h.confirmLeftRight(speakerID(1), speakerID(9));
             includeMac(h);
         },
         leftRight},
    };
    for (const auto& c : cases) {
        ProgramAudioHarness h;
        c.arrange(h);
        EXPECT_EQ(h.controller->programAudioUnavailableReason(), c.expected) << c.what;
    }
}

// Runs the role assignment for two to five outputs. The computer has no fixed place: it is front
// left beside one speaker, center when there are three or five outputs, and surround right when
// there are four. The confirmed left and right speakers keep the front roles.
TEST(ProgramAudioRoles, FollowTheConfirmedPlanForUpToTheMacAndFourSpeakers) {
    struct Case {
        const char* what;
        int speakers;
        // Adds the computer as one more output, so a row with four speakers and this flag set has
        // five outputs.
        bool withMac;
        // Whether speakers 1 and 2 are confirmed as left and right, with the remaining speakers
        // passed along in number order.
        bool confirmed;
        // Expected role per speaker number (0 = the computer); empty = no roles.
        std::map<int, Role> expected;
    };
    const Case cases[] = {
        {"the computer and one", 1, true, false, {{0, Role::frontLeft}, {1, Role::frontRight}}},
        {"two", 2, false, true, {{1, Role::frontLeft}, {2, Role::frontRight}}},
        {"two unconfirmed", 2, false, false, {}},
        {"three", 3, false, true, {{1, Role::frontLeft}, {2, Role::frontRight}, {3, Role::center}}},
        {"four",
         4,
         false,
         true,
         {{1, Role::frontLeft},
          {2, Role::frontRight},
          {3, Role::surroundLeft},
          {4, Role::surroundRight}}},
        {"the computer and two",
         2,
         true,
         true,
         {{1, Role::frontLeft}, {2, Role::frontRight}, {0, Role::center}}},
        {"the computer and three",
         3,
         true,
         true,
         {{1, Role::frontLeft},
          {2, Role::frontRight},
          {3, Role::surroundLeft},
          {0, Role::surroundRight}}},
        {"the computer and four",
         4,
         true,
         true,
         {{1, Role::frontLeft},
          {2, Role::frontRight},
          {0, Role::center},
          {3, Role::surroundLeft},
          {4, Role::surroundRight}}},
    };
    for (const auto& c : cases) {
        ProgramAudioHarness h;
        std::vector<DeviceID> others;
        for (int n = 1; n <= c.speakers; ++n) {
            h.addReadySpeaker(static_cast<std::uint8_t>(n), "S" + std::to_string(n));
            if (n > 2) others.push_back(speakerID(static_cast<std::uint8_t>(n)));
        }
        // Speakers 1 and 2 are the front pair, and others holds 3 and up. The plan is set before
        // the computer is switched in, and the computer is not part of it.
        if (c.confirmed) h.confirmLeftRight(speakerID(1), speakerID(2), others);
        h.controller->setIncludesMacLocalSpeaker(c.withMac);
        const auto roles = h.controller->programAudioChannelAssignments(
            h.controller->orderedAudioRoleReceiverIDs());
        // No roles is reported as an empty result, not as an empty map, so this row has nothing to
        // compare further.
        if (c.expected.empty()) {
            EXPECT_FALSE(roles) << c.what;
            continue;
        }
        ASSERT_TRUE(roles) << c.what;
        std::map<int, Role> got;
        for (const auto& [id, role] : *roles) {
            // Turns an ID back into the table's number. The second byte of a speakerID carries its
            // number, as in 1001... for speaker 1, and the host's own ID becomes 0.
            got[id == h.host ? 0 : id.rawValue.bytes()[1]] = role;
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// Display positions first, speakers without a display after them, names
// where the position does not decide: one order, whatever order the records
// are kept in. Comparing positions only when both have a display put these
// three in a circle (Zeta before Alpha by position, Alpha before Mu and Mu
// before Zeta by name), and the result followed the records' order.
TEST(ProgramAudioRoles, TheSpeakerOrderIsOneOrderWhateverTheRecordsOrder) {
    struct Speaker {
        std::string name;
        // Position of the speaker's display, or none for a speaker without a display, which then
        // gets no display row.
        std::optional<std::int64_t> layoutOrder;
    };
    // Sorting by name alone would give Alpha, Mu, Zeta. The expected order is Zeta at 0, Alpha at
    // 1, then Mu, so position has to beat the name and a missing position has to come last.
    const Speaker speakers[] = {{"Zeta", 0}, {"Mu", std::nullopt}, {"Alpha", 1}};
    std::vector<std::uint8_t> numbers = {1, 2, 3};
    // Walks through all 6 ways to hand the numbers 1 to 3 to the three names. next_permutation
    // ends after the last one only because the list starts out sorted.
    do {
        ProgramAudioHarness h;
        for (std::size_t i = 0; i < 3; ++i) {
            const bool display = speakers[i].layoutOrder.has_value();
            h.addReadySpeaker(numbers[i], speakers[i].name, display);
            if (!display) continue;
            ConnectedDisplaySummary row;
            row.id = speakerID(numbers[i]);
            row.name = speakers[i].name;
            row.layoutOrder = *speakers[i].layoutOrder;
            // The position reaches the controller through the published display list, matched to
            // the speaker by its ID, so the row must use the same number as the speaker added
            // above.
            h.publisher.publish([&](HostPublishedState& s) { s.connectedDisplays.push_back(row); });
        }
        std::vector<std::string> names;
        for (const DeviceID& id : h.controller->orderedAudioRoleReceiverIDs()) {
            names.push_back(deviceDisplayName(h.state(), id));
        }
        EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "Alpha", "Mu"}))
            << "records " << int(numbers[0]) << int(numbers[1]) << int(numbers[2]);
    } while (std::next_permutation(numbers.begin(), numbers.end()));
}

// An override table is taken as a whole or not at all. The three tables are published one after
// the other over the same confirmed plan, which gives speaker 1 front left and speaker 2 front
// right, so a result equal to the plan shows that the table was ignored.
TEST(ProgramAudioRoles, OverridesApplyOnlyWhenTheyCoverEveryOutputOnce) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    h.addReadySpeaker(2, "B");
    h.confirmLeftRight(speakerID(1), speakerID(2));
    const std::vector<DeviceID> receivers = h.controller->orderedAudioRoleReceiverIDs();
    // Writes the table straight into the published state, replacing the previous one, and asks
    // again for the same two receivers.
    auto withOverrides = [&](std::map<DeviceID, Role> overrides) {
        h.publisher.publish(
            [&](HostPublishedState& s) { s.programAudioRoleOverrides = std::move(overrides); });
        return h.controller->programAudioChannelAssignments(receivers);
    };
    auto swapped =
        withOverrides({{speakerID(1), Role::frontRight}, {speakerID(2), Role::frontLeft}});
    ASSERT_TRUE(swapped);
    EXPECT_EQ(swapped->at(speakerID(1)), Role::frontRight);
    // Front left is given twice and front right to nobody. Speaker 2 falls back to front right
    // from the plan.
    auto twice = withOverrides({{speakerID(1), Role::frontLeft}, {speakerID(2), Role::frontLeft}});
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->at(speakerID(2)), Role::frontRight) << "a repeated role is ignored";
    // Speaker 2 is missing here, so speaker 1 does not get front right either. This table stays
    // published and is what the switch below has to drop.
    auto partial = withOverrides({{speakerID(1), Role::frontRight}});
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->at(speakerID(1)), Role::frontLeft) << "an incomplete table is ignored";

    // Six outputs have no layout.
    for (std::uint8_t n = 3; n <= 5; ++n) h.addReadySpeaker(n, "S" + std::to_string(n));
    // Five speakers and the computer make six outputs, one more than the largest layout in the
    // role table.
    h.controller->setIncludesMacLocalSpeaker(true);
    EXPECT_TRUE(h.state().programAudioRoleOverrides.empty()) << "the switch drops the overrides";
    EXPECT_FALSE(
        h.controller->programAudioChannelAssignments(h.controller->orderedAudioRoleReceiverIDs()));
}

// Bad stored values are handled by kind. A finite gain is clamped to 0 to 1, so 1.7 reads as 1 and
// -0.2 as 0, while an infinite gain reads as 0 and not as full volume. A trim of 150 ms is dropped
// to 0 and not clamped, and a negative distance counts as not set.
TEST(ProgramAudioChannelSettings, StoredValuesOutsideTheirRangesAreReplaced) {
    const double inf = std::numeric_limits<double>::infinity();
    const DeviceID id = speakerID(1);
    const std::string suffix = id.rawValue.lowercasedString();
    struct Case {
        const char* what;
        // Key prefix; the lowercase device ID is appended before the value is stored.
        std::string key;
        double stored;
        std::function<void(const ProgramAudioController&)> check;
    };
    const Case cases[] = {
        {"gain above one", "Quorvel.Host.ProgramAudioChannelGain.", 1.7,
         [&](const auto& c) { EXPECT_EQ(c.programAudioChannelControl(id).gain, 1.0); }},
        {"negative gain", "Quorvel.Host.ProgramAudioChannelGain.", -0.2,
         [&](const auto& c) { EXPECT_EQ(c.programAudioChannelControl(id).gain, 0.0); }},
        {"infinite gain", "Quorvel.Host.ProgramAudioChannelGain.", inf,
         [&](const auto& c) { EXPECT_EQ(c.programAudioChannelControl(id).gain, 0.0); }},
        {"trim of 150 ms", "Quorvel.Host.ProgramAudioDelayTrim.", 150,
         [&](const auto& c) { EXPECT_EQ(c.programAudioDelayTrimMilliseconds(id), 0.0); }},
        {"trim of -40 ms", "Quorvel.Host.ProgramAudioDelayTrim.", -40,
         [&](const auto& c) { EXPECT_EQ(c.programAudioDelayTrimMilliseconds(id), -40.0); }},
        {"distance of -1 m", "Quorvel.Host.ProgramAudioDistance.", -1,
         [&](const auto& c) { EXPECT_FALSE(c.programAudioDistanceFromListenerMeters(id)); }},
    };
    for (const auto& c : cases) {
        ProgramAudioHarness h;
        // The value is stored after the harness is set up, so a check passes only if the
        // controller looks it up when asked.
        h.defaults.set(c.key + suffix, c.stored);
        SCOPED_TRACE(c.what);
        c.check(*h.controller);
    }
}

// Each block looks at one influence on the configuration built for a receiver: the link, a
// display, a role, a missing token, solo, and the computer without a role.
TEST(ProgramAudioConfigurations, FollowLinkDisplayAndRoles) {
    {
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "A");
        const auto built = h.controller->buildProgramAudioConfigurations(Uuid::random());
        ASSERT_TRUE(built);
        const auto& c = built->at(speakerID(1));
        EXPECT_EQ(c.jitterBufferMilliseconds, 430);
        // A lone speaker plays both source channels in full and has neither a role nor a source
        // mode; those come only with a layout, as in the block with three speakers.
        EXPECT_EQ(c.channelMix, (DistributedSpeakerChannelMix{1.0, 1.0}));
        EXPECT_FALSE(c.channelRole);
        EXPECT_FALSE(c.sourceMode);
        EXPECT_EQ(c.videoPresentationDelayMilliseconds, 0);
        EXPECT_DOUBLE_EQ(c.volume, 0.7);
    }
    {
        ProgramAudioHarness h;
        // The same speaker over USB gets by with 35 ms of buffer instead of 430 ms.
        h.addReadySpeaker(1, "A", false, LinkKind::usb);
        EXPECT_EQ(h.controller->buildProgramAudioConfigurations(Uuid::random())
                      ->at(speakerID(1))
                      .jitterBufferMilliseconds,
                  35);
    }
    {
        // A display speaker over Wi-Fi delays its video by the rounded-up
        // common lead.
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "A", true);
        const auto built = h.controller->buildProgramAudioConfigurations(Uuid::random());
        ASSERT_TRUE(built);
        const auto& c = built->at(speakerID(1));
        EXPECT_EQ(c.jitterBufferMilliseconds, 270);
        // The video has to wait as long as the sound does: 270 ms of buffer plus 20 ms gives 290.
        // The timing test finds the same 20 ms on top of 35 and 430.
        EXPECT_EQ(c.videoPresentationDelayMilliseconds, 290);
    }
    {
        ProgramAudioHarness h;
        for (std::uint8_t n = 1; n <= 3; ++n) h.addReadySpeaker(n, "S" + std::to_string(n));
        h.confirmLeftRight(speakerID(1), speakerID(2), {speakerID(3)});
        const auto built = h.controller->buildProgramAudioConfigurations(Uuid::random());
        ASSERT_TRUE(built);
        const auto& center = built->at(speakerID(3));
        EXPECT_EQ(center.channelRole, Role::center);
        // The center plays half of each source channel, since the stereo source has no center of
        // its own.
        EXPECT_EQ(center.channelMix, (DistributedSpeakerChannelMix{0.5, 0.5}));
        EXPECT_EQ(center.sourceMode, SurroundSourceMode::stereoUpmix);
        EXPECT_EQ(center.upmixStrategy, SurroundUpmixStrategy::conservative);
    }
    {
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "A");
        h.addSpeaker(2, "B");
        h.pending.at(speakerID(2)).audioTransportReady = true;
        // Marks the transport as ready but takes the token away, so the missing token alone
        // decides. The result is empty and not a map holding just speaker 1.
        h.pending.at(speakerID(2)).audioSessionToken.reset();
        EXPECT_FALSE(h.controller->buildProgramAudioConfigurations(Uuid::random()))
            << "a speaker without a token spoils the whole build";
    }
    {
        // Solo elsewhere silences; a group mute silences.
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "A");
        h.addReadySpeaker(2, "B");
        h.publisher.publish([](HostPublishedState& s) {
            // The fields are gain, mute and solo. Speaker 2 is soloed at half gain, so it plays at
            // 0.5 * 0.7 = 0.35 while speaker 1 drops to 0.
            s.programAudioChannelControls[speakerID(2)] = {0.5, false, true};
        });
        const auto built = h.controller->buildProgramAudioConfigurations(Uuid::random());
        EXPECT_EQ(built->at(speakerID(1)).volume, 0.0);
        EXPECT_DOUBLE_EQ(built->at(speakerID(2)).volume, 0.35);
    }
    {
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "A");
        h.addReadySpeaker(2, "B");
        h.controller->setIncludesMacLocalSpeaker(true);
        // With two unconfirmed speakers there are no roles for any output. The computer's own
        // configuration cannot be made without one, and this is reported by an exception instead
        // of an empty result.
        EXPECT_THROW(h.controller->makeMacLocalProgramAudioConfiguration(Uuid::random()),
                     MacLocalSurroundPlaybackError)
            << "the computer without a role";
    }
}

TEST(ProgramAudioTiming, LeadsAndTheLimit) {
    {
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "A", false, LinkKind::usb);
        const auto plan = h.controller->computeProgramAudioTimingPlan(
            *h.controller->buildProgramAudioConfigurations(Uuid::random()));
        // The lead is the 35 ms buffer plus 20 ms.
        EXPECT_EQ(plan.basePresentationLeadMilliseconds, 55);
    }
    {
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "A", false, LinkKind::usb);
        h.addReadySpeaker(2, "B");
        // Kept for both calculations, so the reported latencies are the only thing that differs
        // between the one that succeeds and the one that throws.
        auto configurations = *h.controller->buildProgramAudioConfigurations(Uuid::random());
        // The slowest receiver sets the common lead: 430 + 20 = 450 ms for Wi-Fi wins over 55 ms
        // for USB.
        EXPECT_EQ(h.controller->computeProgramAudioTimingPlan(configurations)
                      .basePresentationLeadMilliseconds,
                  450);
        h.controller->recordReportedOutputLatency(speakerID(1), 0);
        h.controller->recordReportedOutputLatency(speakerID(2), 51);
        EXPECT_ANY_THROW(h.controller->computeProgramAudioTimingPlan(configurations))
            << "450 ms plus 51 ms is over the limit";
    }
    {
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "A");
        h.controller->setIncludesMacLocalSpeaker(true);
        const auto built = h.controller->buildProgramAudioConfigurations(Uuid::random());
        ASSERT_TRUE(built);
        // The route turns bad only after the configurations were built with a good one. The timing
        // plan reads the route again and must refuse a rate of 0.
        h.route = stereoRoute(0);
        EXPECT_ANY_THROW(h.controller->computeProgramAudioTimingPlan(*built));
    }
}

TEST(ProgramAudioMacSpeakerSwitch, PublishesItsTextsAndStoresTheValue) {
    ProgramAudioHarness h;
    h.controller->setIncludesMacLocalSpeaker(true);
    EXPECT_TRUE(h.state().includesMacLocalSpeaker);
    EXPECT_EQ(h.defaults.boolean("Quorvel.Host.IncludesMacLocalSpeaker.v1"), true);
    EXPECT_EQ(h.state().programAudioStatus,
              "컴퓨터 본체를 독립 채널로 포함합니다. 원본 소리 중복 방지 검증 후에만 재생됩니다.");
    // A marker text: if the second call published its usual text again, the x would be gone.
    h.controller->setStatusText("x");
    h.controller->setIncludesMacLocalSpeaker(true);
    EXPECT_EQ(h.state().programAudioStatus, "x") << "the current value publishes nothing";
    h.controller->setIncludesMacLocalSpeaker(false);
    EXPECT_EQ(h.state().programAudioStatus, "iPad·iPhone 스피커만 서라운드 그룹에 사용합니다.");
}

// The room measurement reads a speaker's latency while the sound is off: the
// last report outlives the sound's stop, and holds only in the device
// session it came in.
TEST(ProgramAudioTiming, TheLastReportedLatencyOutlivesTheStopWithinItsSession) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    EXPECT_FALSE(h.controller->lastReportedOutputLatencyMilliseconds(speakerID(1)));
    h.controller->recordReportedOutputLatency(speakerID(1), 12);
    // The later report replaces the earlier one; 14 is expected below, not 12 or a mean.
    h.controller->recordReportedOutputLatency(speakerID(1), 14);
    h.controller->stopProgramAudio();
    EXPECT_EQ(h.controller->lastReportedOutputLatencyMilliseconds(speakerID(1)), 14);
    // The same receiver in a new device session has not reported yet.
    h.addReadySpeaker(1, "A");
    EXPECT_FALSE(h.controller->lastReportedOutputLatencyMilliseconds(speakerID(1)));
    // Without a record of the receiver there is no session a report could belong to.
    h.pending.erase(speakerID(1));
    EXPECT_FALSE(h.controller->lastReportedOutputLatencyMilliseconds(speakerID(1)));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
