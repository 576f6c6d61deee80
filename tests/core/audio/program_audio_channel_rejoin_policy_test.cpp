/*
 * Pins down how a receiver comes back into a surround group: the configurations it is given, the
 * volume ramp, the waits and the status texts. A token yields the stream ID, and both go with the
 * stored configuration into a silent rejoin configuration first and a completed one at the target
 * volume later. The video delay is computed separately from a timing plan and handed in as a
 * number. Each test passes plain values and compares results, so no state is shared and the tests
 * can run in any order.
 */
#include "core/audio/program_audio_channel_rejoin_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/video/stream_identifier.hpp"
#include "tests/core/audio/audio_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace ProgramAudioChannelRejoinPolicy;
using test::device;
using test::id;

// The first two bytes are read with the high byte first, so 0x7A and 0x01 give stream ID 0x7A01.
// The remaining bytes stay as in the shared test token.
Bytes rejoinToken() {
    Bytes bytes = test::token();
    bytes[0] = 0x7A;
    bytes[1] = 0x01;
    return bytes;
}

// Only device(2) has an adjustment, so asking for another receiver exercises the missing-entry
// path. plan(80, 12.3) gives a base of 80, an extra delay of 12.3 and a maximum of 92.3.
SurroundPlaybackTimingPlan plan(double base, double additional) {
    SurroundPlaybackTimingPlan result;
    result.basePresentationLeadMilliseconds = base;
    result.maximumPresentationLeadMilliseconds = base + additional;
    result.adjustments = {{device(2), 0, 0, 3, additional}};
    return result;
}

TEST(ProgramAudioChannelRejoin, StartsSilentWithTheCurrentTokenAndStream) {
    const auto stored = test::centerConfiguration();
    auto stream = streamID(rejoinToken());
    ASSERT_TRUE(stream);
    EXPECT_EQ(*stream, 0x7A01);
    // A token of the wrong length yields no stream ID at all, rather than one built from its first
    // two bytes.
    EXPECT_EQ(streamID(Bytes(15)), std::nullopt);

    // The stored volume must not leak into this configuration, or the receiver would be heard
    // before it is back in step.
    auto rejoin = rejoinConfiguration(stored, id(70), rejoinToken(), *stream, 0);
    EXPECT_EQ(rejoin.sessionID, id(70));
    EXPECT_EQ(rejoin.audioSessionToken, rejoinToken());
    EXPECT_EQ(rejoin.streamID, 0x7A01);
    EXPECT_EQ(rejoin.volume, 0);
    EXPECT_EQ(rejoin.videoPresentationDelayMilliseconds, 0);
    // The rest is kept as stored.
    EXPECT_EQ(rejoin.channelMix, stored.channelMix);
    EXPECT_EQ(rejoin.channelRole, stored.channelRole);
    EXPECT_EQ(rejoin.jitterBufferMilliseconds, stored.jitterBufferMilliseconds);
    EXPECT_EQ(rejoin.roomCorrection, stored.roomCorrection);
    EXPECT_NO_THROW(rejoin.validate());

    // Unlike the silent configuration, this one takes its volume from the caller and keeps the
    // stored video delay.
    auto completed = reboundConfiguration(stored, id(70), rejoinToken(), *stream, 0.8);
    EXPECT_EQ(completed.volume, 0.8);
    EXPECT_EQ(completed.videoPresentationDelayMilliseconds,
              stored.videoPresentationDelayMilliseconds);
    EXPECT_EQ(completed.streamID, 0x7A01);
}

TEST(ProgramAudioChannelRejoin, VideoDelayRoundsUpForDisplayReceiversOnly) {
    struct Case {
        const char* what;
        std::optional<SurroundPlaybackTimingPlan> plan;
        DeviceID receiver;
        bool showsDisplay;
        std::uint16_t expected;
    };
    // The delay is base plus the receiver's own extra, rounded up: 80 + 12.3 = 92.3 becomes 93. A
    // receiver without an entry gets the base alone, 80, while a missing plan or display role
    // gives 0. Results too large for the 16-bit field saturate, so 70,000 becomes 65,535 instead
    // of wrapping round to 4,464.
    const Case cases[] = {
        {"display receiver", plan(80, 12.3), device(2), true, 93},
        {"whole milliseconds stay", plan(80, 20), device(2), true, 100},
        {"no display role", plan(80, 12.3), device(2), false, 0},
        {"no plan", std::nullopt, device(2), true, 0},
        {"no entry for the receiver", plan(80, 12.3), device(3), true, 80},
        {"beyond 16 bits", plan(70'000, 0), device(2), true, 65'535},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(videoPresentationDelayMilliseconds(c.plan, c.receiver, c.showsDisplay),
                  c.expected)
            << c.what;
    }
    // Above 500 ms the configuration check refuses the rejoin.
    auto tooLate =
        rejoinConfiguration(test::centerConfiguration(), id(70), rejoinToken(), 1,
                            videoPresentationDelayMilliseconds(plan(490, 11), device(2), true));
    // 490 + 11 = 501, one past the limit. The delay function does not enforce that limit itself;
    // validate() does.
    EXPECT_THROW(tooLate.validate(), ProgramAudioError);
}

TEST(ProgramAudioChannelRejoin, FadesInInFourQuarterSteps) {
    std::vector<double> volumes;
    // Steps count from 1, so the first step is already audible and the last lands on the target:
    // 0.8 × 1/4 = 0.2, up to 0.8 × 4/4 = 0.8.
    for (int step = 1; step <= fadeInStepCount; ++step) volumes.push_back(fadeInVolume(0.8, step));
    ASSERT_EQ(volumes.size(), 4u);
    EXPECT_DOUBLE_EQ(volumes[0], 0.2);
    EXPECT_DOUBLE_EQ(volumes[1], 0.4);
    EXPECT_DOUBLE_EQ(volumes[2], 0.6);
    EXPECT_DOUBLE_EQ(volumes[3], 0.8);
    EXPECT_EQ(fadeInStepIntervalNanoseconds, 50'000'000u);
}

TEST(ProgramAudioChannelRejoin, InterruptionsWaitLonger) {
    // Walking all the cases means a newly added issue is held to the 300 ms delay until this
    // expectation is changed.
    for (auto issue : allCases<ProgramAudioQualityIssue>()) {
        EXPECT_EQ(
            resynchronizationDelay(issue),
            issue == ProgramAudioQualityIssue::audioInterruption ? 1'500'000'000u : 300'000'000u)
            << caseName(issue);
    }
    EXPECT_EQ(rejoinTimeoutNanoseconds, 5'000'000'000u);
    // A round: six probes 40 ms apart and a 2 s pause.
    EXPECT_EQ(rejoinProbesPerRound * rejoinProbeIntervalNanoseconds + rejoinRoundPauseNanoseconds,
              2'240'000'000u);
}

TEST(ProgramAudioChannelRejoin, StatusTexts) {
    using enum SurroundChannelRole;
    using Issue = ProgramAudioQualityIssue;
    // The row owns the produced text, while the expected text can be a view because string
    // literals outlive the test.
    struct Case {
        std::string text;
        std::string_view expected;
    };
    // A channel without a role is shown as Stereo. The excluded text takes the number of remaining
    // devices, and the resynchronizing text puts the attempt passed in before a fixed total, so 1
    // reads as 1/2.
    const Case cases[] = {
        {excludedStatus("왼쪽 iPad", frontLeft, 2),
         "서라운드 성능 저하 · 왼쪽 iPad Front Left 채널 제외 · 나머지 2대 재생 유지"},
        {excludedStatus("보조 iPhone", std::nullopt, 1),
         "서라운드 성능 저하 · 보조 iPhone Stereo 채널 제외 · 나머지 1대 재생 유지"},
        {silentRecoveryStatus("오른쪽 iPad", frontRight),
         "오른쪽 iPad Front Right 채널 자동 복구 준비 · 잠시 무음"},
        {resynchronizingStatus("오른쪽 iPad", Issue::bufferUnderrun, 1),
         "오른쪽 iPad 음질 자동 진단 · 재생 버퍼 고갈 · 재동기화 1/2"},
        {isolatedStatus("오른쪽 iPad", Issue::packetLossBurst),
         "오른쪽 iPad 자동 복구 일시 중지 · 오디오 패킷 손실 급증 반복 · 나머지 채널은 계속 "
         "재생합니다."},
        {rejoiningStatus("오른쪽 iPad"), "오른쪽 iPad 채널 재합류 · 공통 시계 재측정 중"},
        {rejoinFailedStatus("오른쪽 iPad"),
         "오른쪽 iPad 채널 재합류 준비 실패 · 나머지 채널은 계속 재생합니다."},
        {noResynchronizationStatus("오른쪽 iPad"),
         "오른쪽 iPad 재동기화 응답 없음 · 자동 재시도 중"},
        {rejoinedStatus("오른쪽 iPad", surroundRight, true),
         "오른쪽 iPad Surround Right 채널 음질 자동 복구 완료 · 페이드인"},
        {rejoinedStatus("오른쪽 iPad", std::nullopt, false),
         "오른쪽 iPad Stereo 채널 동기화 재합류 완료"},
        {rejoinedStatus("가운데 iPad", center, false),
         "가운데 iPad Center 채널 동기화 재합류 완료"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);

    // The labels are checked on their own as well, since the status texts above use only two of
    // them.
    const std::pair<Issue, std::string_view> labels[] = {
        {Issue::bufferUnderrun, "재생 버퍼 고갈"},
        {Issue::bufferOverflow, "버퍼 지연 누적"},
        {Issue::deadlineInstability, "공통 재생 시각 불안정"},
        {Issue::packetLossBurst, "오디오 패킷 손실 급증"},
        {Issue::outputLatencyJump, "기기 출력 지연 급변"},
        {Issue::playbackEngineFailure, "오디오 엔진 오류"},
        {Issue::audioInterruption, "오디오 세션 중단"},
        {Issue::thermalPressure, "기기 발열 상승"},
    };
    for (const auto& [issue, label] : labels) EXPECT_EQ(qualityIssueLabel(issue), label);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
