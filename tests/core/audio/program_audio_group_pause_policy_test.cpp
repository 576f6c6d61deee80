/*
 * Checks the decisions behind pausing and resuming the whole audio group, as functions that take
 * their state as arguments. One group of tests covers whether a pause request changes anything,
 * when a resume may go ahead, what a failed resume reports, and the status texts. The
 * RemoteCommandTest fixture covers decide, which turns a receiver's command plus the host's
 * context into ignoring it, cleaning up the sender, or setting the group's pause state or volume.
 * Most tables start from an accepted state and alter it per row, so the altered part explains the
 * result.
 */
#include "core/audio/program_audio_group_pause_policy.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/audio/audio_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace ProgramAudioGroupPausePolicy;
using test::device;
using test::id;

TEST(ProgramAudioGroupPause, OnlyARealChangeActs) {
    struct Case {
        bool enabled, hasSession, paused, wants, changes;
    };
    // A change needs sound enabled, a session, and a wish that differs from the current pause
    // state. The last two rows do ask for something different, so only the missing precondition
    // can turn them down.
    const Case cases[] = {
        {true, true, false, true, true},    // pause a playing group
        {true, true, true, false, true},    // resume a paused group
        {true, true, true, true, false},    // pausing twice
        {true, true, false, false, false},  // resuming a playing group
        {false, true, false, true, false},  // computer sound off
        {true, false, false, true, false},  // no session
    };
    for (const auto& c : cases) {
        EXPECT_EQ(changesPause(c.enabled, c.hasSession, c.paused, c.wants), c.changes)
            << c.enabled << c.hasSession << c.paused << c.wants;
    }
}

TEST(ProgramAudioGroupPause, TextsNameWhoAsked) {
    EXPECT_EQ(pausedStatus("거실 iPad"), "거실 iPad에서 전체 그룹을 일시 정지했습니다.");
    // Without a receiver name the text credits the computer's central control instead, so nullopt
    // is a normal input here and not an error.
    EXPECT_EQ(pausedStatus(std::nullopt), "컴퓨터 중앙 제어에서 전체 그룹을 일시 정지했습니다.");
    EXPECT_EQ(resumeRequestedStatus("거실 iPad"), "거실 iPad에서 전체 그룹 재생을 요청했습니다.");
    EXPECT_EQ(resumeRequestedStatus(std::nullopt),
              "컴퓨터 중앙 제어에서 전체 그룹 재생을 요청했습니다.");
    EXPECT_EQ(resumedStatus(3), "전체 그룹 재생 재개 · 수신기 3대 · 시각 동기화");
}

TEST(ProgramAudioGroupPause, ResumeWaitsForEveryClockAndLatency) {
    const Uuid session = id(40);
    // Builds a state that passes every resume condition. Each row gets its own copy and spoils it,
    // so an edit cannot leak into the next row.
    auto ready = [&] {
        ResumeReadiness readiness;
        readiness.programAudioEnabled = true;
        readiness.sessionID = session;
        readiness.activeReceiverIDs = {device(1), device(2)};
        readiness.reportedLatencyReceiverIDs = {device(1), device(2)};
        // Device 3 is synchronized but not active. The synchronized set may therefore be larger
        // than the active one: the rule is that each active receiver is contained in it, not that
        // the two sets are equal.
        readiness.synchronizedReceiverIDs = {device(1), device(2), device(3)};
        return readiness;
    };
    struct Case {
        const char* what;
        std::function<void(ResumeReadiness&)> edit;
        bool resumes;
    };
    // The first row leaves the state untouched and proves the baseline resumes; without it the
    // false rows could pass for an unrelated reason. With no active receivers the containment
    // checks would hold trivially, so an empty group has to be refused separately.
    const Case cases[] = {
        {"still synchronized right after a pause", [](auto&) {}, true},
        {"one receiver lost its clock", [](auto& r) { r.synchronizedReceiverIDs.erase(device(2)); },
         false},
        {"one latency missing", [](auto& r) { r.reportedLatencyReceiverIDs.erase(device(1)); },
         false},
        {"capture already started", [](auto& r) { r.captureStarted = true; }, false},
        {"paused again", [](auto& r) { r.paused = true; }, false},
        {"computer sound off", [](auto& r) { r.programAudioEnabled = false; }, false},
        {"another session", [](auto& r) { r.sessionID = id(41); }, false},
        {"no session", [](auto& r) { r.sessionID.reset(); }, false},
        {"nobody active", [](auto& r) { r.activeReceiverIDs.clear(); }, false},
    };
    for (const auto& c : cases) {
        auto readiness = ready();
        c.edit(readiness);
        // The session passed separately is the one the resume was meant for. With id(41) or no id
        // in the readiness state it no longer matches id(40), and the resume is refused.
        EXPECT_EQ(isReadyToResume(readiness, session), c.resumes) << c.what;
    }
}

TEST(ProgramAudioGroupPause, ResumeFailuresWhilePausedStaySilent) {
    using Kind = ResumeFailureOutcome::Kind;
    struct Case {
        const char* what;
        CaptureFailureKind kind;
        bool cancelled, paused, current;
        ResumeFailureOutcome expected;
    };
    // The first four rows expect the default outcome, each for one reason: paused, cancelled,
    // paused again with an isolation failure, or no longer current. That reason wins over the
    // failure kind. In the remaining rows nothing suppresses the failure, so it stops with a text
    // ending in the given message; the final flag is true for outputIsolation and false for the
    // other two kinds.
    const Case cases[] = {
        {"paused again during the tap", CaptureFailureKind::other, false, true, true, {}},
        {"cancelled by the pause", CaptureFailureKind::other, true, false, true, {}},
        {"isolation fails while paused",
         CaptureFailureKind::outputIsolation,
         false,
         true,
         true,
         {}},
        {"another session", CaptureFailureKind::other, false, false, false, {}},
        {"isolation",
         CaptureFailureKind::outputIsolation,
         false,
         false,
         true,
         {Kind::stop,
          "컴퓨터 원본 스피커를 안전하게 격리하지 못해 그룹을 재개하지 않았습니다. 탭 실패", true}},
        {"local playback",
         CaptureFailureKind::localPlayback,
         false,
         false,
         true,
         {Kind::stop,
          "컴퓨터 원본 스피커를 안전하게 격리하지 못해 그룹을 재개하지 않았습니다. 탭 실패",
          false}},
        {"anything else",
         CaptureFailureKind::other,
         false,
         false,
         true,
         {Kind::stop, "전체 그룹 재생 재개 실패: 탭 실패", false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resumeFailure(c.kind, "탭 실패", c.cancelled, c.paused, c.current), c.expected)
            << c.what;
    }
}

// Supplies a command and a context that decide accepts as they stand. The command names the sender
// as its own receiver and uses the same session and token as the context, so a test has to change
// something to get a refusal.
class RemoteCommandTest : public ::testing::Test {
protected:
    const DeviceID sender = device(5);
    const Uuid session = id(50);

    ProgramAudioRemoteCommand pauseCommand() const {
        return ProgramAudioRemoteCommand::requestingState(id(60), session, sender, test::token(),
                                                          ProgramAudioPlaybackState::paused);
    }

    ProgramAudioRemoteCommandContext context() const {
        // The last recorded request is id(59) while pauseCommand uses id(60), so the baseline
        // counts as a new request and not as a repeat.
        return {true, session, true, test::token(), id(59)};
    }
};

// The order is command validity, receiver identity, sound enabled, session, active sender, token,
// then repetition. It matters because the earlier checks can order a cleanup while several later
// ones merely ignore the command.
TEST_F(RemoteCommandTest, ChecksRunInTheirOrder) {
    using Kind = ProgramAudioRemoteCommandDecision::Kind;
    using Ignored = ProgramAudioRemoteCommandDecision::Ignored;
    using namespace ProgramAudioRemoteCommandPolicy;
    struct Case {
        const char* what;
        std::function<void(ProgramAudioRemoteCommand&, ProgramAudioRemoteCommandContext&)> edit;
        Kind kind;
        std::string_view reason;
        Ignored ignored;
    };
    Bytes otherToken = test::token();
    // Flipping one bit of the last byte keeps the length equal, so the mismatch is found only if
    // the comparison reads through to the end.
    otherToken.back() ^= 1;
    const Case cases[] = {
        {"zero request id", [](auto& c, auto&) { c.requestID = Uuid::zero(); }, Kind::cleanUpSender,
         invalidCommandReason, Ignored::none},
        {"both requests", [](auto& c, auto&) { c.requestedGroupVolume = 0.5; }, Kind::cleanUpSender,
         invalidCommandReason, Ignored::none},
        {"invalid and foreign: invalid first",
         [](auto& c, auto&) {
             // Two faults at once show which check runs first: the pause command now also asks for
             // a volume, and it names device 6 although device 5 sent it. The reason must be the
             // invalid command.
             c.requestedGroupVolume = 0.5;
             c.receiverID = device(6);
         },
         Kind::cleanUpSender, invalidCommandReason, Ignored::none},
        {"another receiver's name with the right session and token",
         [](auto& c, auto&) { c.receiverID = device(6); }, Kind::cleanUpSender,
         foreignReceiverReason, Ignored::none},
        {"foreign while computer sound is off",
         [](auto& c, auto& x) {
             // Turning sound off alone would be ignored. The foreign name still leads to a
             // cleanup, so identity is checked before the enabled flag.
             c.receiverID = device(6);
             x.programAudioEnabled = false;
         },
         Kind::cleanUpSender, foreignReceiverReason, Ignored::none},
        {"computer sound off",
         [](auto&, auto& x) { x.programAudioEnabled = false; },
         Kind::ignore,
         {},
         Ignored::programAudioOff},
        {"no session",
         [](auto&, auto& x) { x.sessionID.reset(); },
         Kind::ignore,
         {},
         Ignored::otherSession},
        {"another session",
         [](auto& c, auto&) { c.sessionID = id(51); },
         Kind::ignore,
         {},
         Ignored::otherSession},
        {"sender outside the group",
         [](auto&, auto& x) { x.senderIsActive = false; },
         Kind::ignore,
         {},
         Ignored::inactiveSender},
        {"outside the group with a wrong token: ignored",
         [&](auto&, auto& x) {
             // A wrong token from an active sender leads to a cleanup, but here membership is
             // checked first and the command is just ignored.
             x.senderIsActive = false;
             x.senderAudioSessionToken = otherToken;
         },
         Kind::ignore,
         {},
         Ignored::inactiveSender},
        {"token not the sender's", [&](auto&, auto& x) { x.senderAudioSessionToken = otherToken; },
         Kind::cleanUpSender, mismatchedTokenReason, Ignored::none},
        {"sender without a token", [](auto&, auto& x) { x.senderAudioSessionToken.reset(); },
         Kind::cleanUpSender, mismatchedTokenReason, Ignored::none},
        {"the same request again",
         [](auto& c, auto& x) { x.mostRecentRequestID = c.requestID; },
         Kind::ignore,
         {},
         Ignored::repeatedRequest},
        {"a new request with the same content",
         [](auto&, auto&) {},
         Kind::setGroupPaused,
         {},
         Ignored::none},
        {"first request of the sender",
         [](auto&, auto& x) { x.mostRecentRequestID.reset(); },
         Kind::setGroupPaused,
         {},
         Ignored::none},
    };
    // Command and context are rebuilt per row and edited before the call. The sender argument
    // stays device 5 throughout, which is how a changed receiverID becomes a foreign name.
    for (const auto& c : cases) {
        auto command = pauseCommand();
        auto state = context();
        c.edit(command, state);
        auto decision = decide(command, sender, state);
        EXPECT_EQ(decision.kind, c.kind) << c.what;
        // A cleanup carries a reason and Ignored::none, an ignored command carries an Ignored
        // value and an empty reason, and an accepted one carries neither.
        EXPECT_EQ(decision.cleanupReason, c.reason) << c.what;
        EXPECT_EQ(decision.ignored, c.ignored) << c.what;
        // Only a decision that acts asks for its request id to be recorded. A refused command must
        // not use up its id, or a later valid attempt with the same id would look like a repeat.
        EXPECT_EQ(decision.recordsRequest(),
                  c.kind == Kind::setGroupPaused || c.kind == Kind::setGroupVolume)
            << c.what;
    }
}

TEST_F(RemoteCommandTest, CarriesTheRequestedStateOrVolume) {
    using Kind = ProgramAudioRemoteCommandDecision::Kind;
    auto paused = ProgramAudioRemoteCommandPolicy::decide(pauseCommand(), sender, context());
    EXPECT_EQ(paused.kind, Kind::setGroupPaused);
    EXPECT_TRUE(paused.paused);

    auto play = pauseCommand();
    // Both states produce the same kind, setGroupPaused, and differ only in the paused flag, so a
    // caller has to read the flag and not infer a pause from the kind.
    play.requestedState = ProgramAudioPlaybackState::playing;
    auto playing = ProgramAudioRemoteCommandPolicy::decide(play, sender, context());
    EXPECT_EQ(playing.kind, Kind::setGroupPaused);
    EXPECT_FALSE(playing.paused);

    // The volume factory leaves requestedState empty, which is what lets this command through: a
    // command holding both requests is rejected as invalid.
    auto volume = ProgramAudioRemoteCommand::requestingGroupVolume(id(61), session, sender,
                                                                   test::token(), 0.35);
    auto setVolume = ProgramAudioRemoteCommandPolicy::decide(volume, sender, context());
    EXPECT_EQ(setVolume.kind, Kind::setGroupVolume);
    EXPECT_EQ(setVolume.groupVolume, 0.35);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
