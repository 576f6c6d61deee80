/*
 * Checks the texts and speaker rows of the program audio panel. programAudioSpeakerRow joins an
 * output with its channel role, taken from a role table or from a session configuration, and with
 * a context that holds the host id, the timing plan and the recovery coordinator. Rows are then
 * sorted by speaker layout, and two further functions turn their fields into a timing line and a
 * playback line. The fixture's numbered ids let outputs, plan and coordinator refer to the same
 * devices.
 */
#include "app/presenters/program_audio_presenter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using enum SurroundChannelRole;

// The number becomes the last byte of the id, so values from 0 to 255 give distinct devices and
// the same number gives the same device again.
DeviceID device(int n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = static_cast<std::uint8_t>(n);
    return DeviceID{Uuid(bytes)};
}

ProgramAudioSourceFormatTelemetry format(double rate, std::uint32_t channels,
                                         SurroundSourceMode mode) {
    ProgramAudioSourceFormatTelemetry telemetry;
    telemetry.sampleRate = rate;
    telemetry.channelCount = channels;
    telemetry.sourceMode = mode;
    return telemetry;
}

// The input holds, in order, whether the computer plays too, the number of outputs, whether left
// and right are confirmed, and the captured format if there is one.
TEST(ProgramAudioLayoutTexts, TitlesAndDetails) {
    struct Case {
        const char* what;
        ProgramAudioLayoutInput input;
        std::string_view title;
        std::string_view detail;
    };
    // The output count includes the computer, so {true, 2} means one receiver. Rates are shown as
    // whole hertz: 44100.4 reads 44100 and 47999.5 reads 48000. Counts of 0 and 6 lie outside the
    // layouts and get the waiting title. With two receivers, unconfirmed sides replace the detail
    // as well, since both then play the same stereo; the pair with the computer is not asked to
    // confirm.
    const Case cases[] = {
        {"one receiver plus the Mac",
         {true, 2, false, std::nullopt},
         "2.0 스테레오 · 컴퓨터 포함",
         "실제 캡처 포맷은 재생 시작 후 확인 · Native 미확인"},
        {"two receivers, left/right unconfirmed",
         {false, 2, false, std::nullopt},
         "좌·우 확인 전 동일 스테레오",
         "각 기기에 같은 스테레오를 재생 중 · 좌·우 확인 후 독립 채널로 전환"},
        {"two receivers confirmed",
         {false, 2, true, format(48000, 2, SurroundSourceMode::stereoUpmix)},
         "2.0 스테레오",
         "실제 캡처 48000 Hz · 2ch · 스테레오 확장(보수적) · Dolby/원본 5.1 아님"},
        {"one device before capture",
         {false, 1, false, std::nullopt},
         "단일 기기 스테레오",
         "실제 캡처 포맷은 재생 시작 후 확인 · 기기 자체 Left + Right"},
        {"one device at 48 kHz",
         {false, 1, false, format(48000, 2, SurroundSourceMode::stereoUpmix)},
         "단일 기기 스테레오",
         "실제 캡처 48000 Hz · 2ch · 기기 자체 Left + Right"},
        {"three with the Mac",
         {true, 3, false, format(44100.4, 6, SurroundSourceMode::nativeMultichannel)},
         "3.0 스테레오 확장 · Beta · 컴퓨터 포함",
         "실제 캡처 44100 Hz · 6ch · Native Multichannel 레이아웃 확인"},
        {"four confirmed",
         {false, 4, true, format(47999.5, 1, SurroundSourceMode::monoFallback)},
         "4.0 스테레오 확장 · Beta",
         "실제 캡처 48000 Hz · 1ch · Mono Fallback"},
        {"five confirmed",
         {false, 5, true, std::nullopt},
         "5.0 스테레오 확장 · 실험",
         "실제 캡처 포맷은 재생 시작 후 확인 · Native 미확인"},
        {"six outputs",
         {false, 6, true, std::nullopt},
         "오디오 기기 대기",
         "실제 캡처 포맷은 재생 시작 후 확인 · Native 미확인"},
        {"nothing",
         {true, 0, false, std::nullopt},
         "오디오 기기 대기",
         "실제 캡처 포맷은 재생 시작 후 확인 · 기기 자체 Left + Right"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(programAudioLayoutTitle(c.input), c.title) << c.what;
        EXPECT_EQ(programAudioOutputDetailText(c.input), c.detail) << c.what;
    }
}

// A reason that blocks the feature comes first, even with the switch on. Without one, the switch
// chooses between the two general texts.
TEST(ProgramAudioLayoutTexts, HelpLine) {
    EXPECT_EQ(programAudioToggleHelpText("스피커 역할 기기를 먼저 연결하세요.", true),
              "스피커 역할 기기를 먼저 연결하세요.");
    EXPECT_EQ(programAudioToggleHelpText(std::nullopt, true),
              "암호화된 별도 통로로 컴퓨터 음악·영상 소리를 전송합니다.");
    EXPECT_EQ(programAudioToggleHelpText(std::nullopt, false),
              "사용자가 켰 때만 컴퓨터 시스템 소리를 전송합니다.");
}

// The builders derive their values from the device number, so an expected value can be traced back
// to its source.
class SpeakerRowsTest : public ::testing::Test {
protected:
    const DeviceID host = device(9);

    // The number sets id, trim and group mute: output 1 has a trim of 1 ms and is not muted,
    // output 2 is muted because 2 is even. The gain is 0.5 for both.
    ProgramAudioSpeakerOutput output(int n, std::string name) const {
        ProgramAudioSpeakerOutput result;
        result.id = device(n);
        result.displayName = std::move(name);
        result.delayTrimMilliseconds = n;
        result.control = {0.5, n % 2 == 0, false};
        return result;
    }

    // Has an entry for device 1 and no other, with 4 ms of latency compensation and 12 ms of
    // presentation delay. Another device must come out with zeros.
    SurroundPlaybackTimingPlan plan() const {
        SurroundPlaybackTimingPlan result;
        result.basePresentationLeadMilliseconds = 80;
        result.adjustments = {{device(1), 0, 1.5, 4, 12}};
        return result;
    }
};

TEST_F(SpeakerRowsTest, OutsideASessionRowsAreActiveWithoutTiming) {
    ProgramAudioSpeakerRowContext context{host, std::nullopt, std::nullopt};
    // The given name must not show: the row of the computer's own output reads "이 컴퓨터" instead of
    // "my-laptop".
    auto mac = output(9, "my-laptop");
    mac.outputKind = SurroundOutputDeviceKind::macLocal;
    const std::map<DeviceID, SurroundChannelRole> roles{{device(9), center}};

    auto macRow = programAudioSpeakerRow(mac, roles, context);
    EXPECT_EQ(macRow.deviceName, "이 컴퓨터");
    EXPECT_EQ(macRow.channelRole, center);
    EXPECT_EQ(macRow.recoveryPhase, SurroundSpeakerRecoveryPhase::active);
    EXPECT_EQ(macRow.presentationDelayMilliseconds, 0);
    EXPECT_EQ(macRow.outputLatencyCompensationMilliseconds, 0);
    EXPECT_EQ(macRow.outputKind, SurroundOutputDeviceKind::macLocal);

    auto ipad = programAudioSpeakerRow(output(1, "거실 iPad"), roles, context);
    EXPECT_EQ(ipad.channelRole, std::nullopt);  // the table does not hold it
    // A table without the device and no table at all end the same way, with no role.
    EXPECT_EQ(programAudioSpeakerRow(output(1, "거실 iPad"), std::nullopt, context).channelRole,
              std::nullopt);

    // The same context now gets a plan, so the delays that follow come from it. The trim, gain and
    // mute still come from the output itself.
    context.timingPlan = plan();
    auto timed = programAudioSpeakerRow(output(1, "거실 iPad"), roles, context);
    EXPECT_EQ(timed.presentationDelayMilliseconds, 12);
    EXPECT_EQ(timed.outputLatencyCompensationMilliseconds, 4);
    EXPECT_EQ(timed.delayTrimMilliseconds, 1);
    EXPECT_EQ(timed.channelGain, 0.5);
    EXPECT_FALSE(timed.isGroupMuted);
}

// With a configuration in place of the table, the role is the configured one, and the phase is
// looked up in the coordinator by device id.
TEST_F(SpeakerRowsTest, SessionRowsTakeTheConfiguredRoleAndRecoveryPhase) {
    std::vector<SurroundRecoverySpeaker> speakers{
        {device(1), frontLeft, SurroundSpeakerRecoveryPhase::active, {}},
        {device(2), frontRight, SurroundSpeakerRecoveryPhase::rejoining, {}}};
    // The first argument is just a fixed Uuid; 40 is not the number of a speaker here.
    SurroundGroupRecoveryCoordinator coordinator(
        device(40).rawValue, speakers, MissingSurroundChannelPolicy::continueWithoutChannel,
        SurroundTopologyChangePolicy::preserveAssignments);
    ProgramAudioSpeakerRowContext context{host, plan(), coordinator};

    ProgramAudioConfiguration configuration;
    configuration.channelRole = frontRight;
    auto rejoining = programAudioSpeakerRow(output(2, "오른쪽 iPad"), configuration, context);
    EXPECT_EQ(rejoining.channelRole, frontRight);
    EXPECT_EQ(rejoining.recoveryPhase, SurroundSpeakerRecoveryPhase::rejoining);
    EXPECT_TRUE(rejoining.isGroupMuted);
    EXPECT_EQ(rejoining.presentationDelayMilliseconds, 0);  // no entry in the plan

    // A device the coordinator does not know, or no coordinator: active.
    EXPECT_EQ(programAudioSpeakerRow(output(3, "새 iPad"), configuration, context).recoveryPhase,
              SurroundSpeakerRecoveryPhase::active);
    // Output 2 read as rejoining a moment ago. With the coordinator gone the same output reads
    // active, so the phase is not remembered anywhere else.
    context.recoveryCoordinator.reset();
    EXPECT_EQ(
        programAudioSpeakerRow(output(2, "오른쪽 iPad"), configuration, context).recoveryPhase,
        SurroundSpeakerRecoveryPhase::active);
}

TEST_F(SpeakerRowsTest, RowsFollowTheLayoutThenNames) {
    auto row = [](std::string name, std::optional<SurroundChannelRole> role) {
        ProgramAudioSpeakerRow result;
        result.deviceName = std::move(name);
        result.channelRole = role;
        return result;
    };
    // Deliberately out of order. A layout of three has no surroundLeft, so "뒤 iPad" loses its
    // precedence and joins the rows without a role. Among those 2 comes before 10, where a plain
    // string comparison would put "iPad 10" first.
    std::vector<ProgramAudioSpeakerRow> rows{
        row("iPad 10", std::nullopt), row("iPad 2", std::nullopt), row("뒤 iPad", surroundLeft),
        row("오른쪽", frontRight),    row("왼쪽", frontLeft),      row("가운데", center),
    };
    sortProgramAudioSpeakerRows(rows, 3);  // frontLeft, center, frontRight
    std::vector<std::string> names;
    for (const auto& entry : rows) names.push_back(entry.deviceName);
    // A role outside the layout and no role both come after the layout's
    // roles and order by name, numbers by their value.
    EXPECT_EQ(names, (std::vector<std::string>{"왼쪽", "가운데", "오른쪽", "iPad 2", "iPad 10",
                                               "뒤 iPad"}));
}

TEST(ProgramAudioSpeakerRowTexts, TheTimingLineNamesPhaseTrimDistanceAndDelays) {
    struct Case {
        SurroundSpeakerRecoveryPhase phase;
        double trim;
        std::optional<double> distance;
        double compensation;
        double delay;
        std::string expected;
    };
    // Trim is shown without decimals, distance with two and delays with one, and a zero trim or
    // delay still carries a plus sign. 7.25 and 0.125 are exact in binary and lie halfway between
    // two results, so they pin rounding to the even digit: 7.2 and 0.12. 31.06 simply rounds up to
    // 31.1.
    const Case cases[] = {
        {SurroundSpeakerRecoveryPhase::active, 0, std::nullopt, 0, 0,
         "연결 · 미세 보정 +0 ms · 거리 미입력 · 출력 보정 +0.0 ms · 예약 +0.0 ms"},
        {SurroundSpeakerRecoveryPhase::missing, -12.4, 2.5, 7.25, 31.06,
         "연결 끊김 · 미세 보정 -12 ms · 거리 2.50 m · 출력 보정 +7.2 ms · 예약 +31.1 ms"},
        {SurroundSpeakerRecoveryPhase::rejoining, 5, 0.125, 0, 0,
         "동기화 재합류 중 · 미세 보정 +5 ms · 거리 0.12 m · 출력 보정 +0.0 ms · 예약 +0.0 ms"},
    };
    for (const auto& c : cases) {
        ProgramAudioSpeakerRow row;
        row.recoveryPhase = c.phase;
        row.delayTrimMilliseconds = c.trim;
        row.distanceFromListenerMeters = c.distance;
        row.outputLatencyCompensationMilliseconds = c.compensation;
        row.presentationDelayMilliseconds = c.delay;
        EXPECT_EQ(programAudioSpeakerTimingDetail(row), c.expected);
    }
}

TEST(ProgramAudioSpeakerRowTexts, ThePlaybackLineFollowsTheLastReport) {
    ProgramAudioSpeakerRow row;
    EXPECT_FALSE(programAudioSpeakerPlaybackHealthDetail(row)) << "no report, no line";
    ProgramAudioPlaybackHealth health;
    // Shown as 100.0 ms, which is 48 frames per millisecond.
    health.scheduledFrameDepth = 4800;
    health.outputLatencyMilliseconds = 12.34;
    health.reorderedPackets = 1;
    health.latePacketDrops = 2;
    health.concealedPackets = 3;
    // The largest 64-bit value; it would come out wrong if the counter passed through a signed or
    // floating type on its way to the text.
    health.underrunCount = 18'446'744'073'709'551'615u;
    row.playbackHealth = health;
    EXPECT_EQ(programAudioSpeakerPlaybackHealthDetail(row),
              "버퍼 100.0 ms · 출력 12.3 ms · 재정렬 1 · 지연폐기 2 · 보간 3 · underrun "
              "18446744073709551615");
    // Reporting a thermal state is what adds the tail; the line checked above ends at the underrun
    // count.
    row.playbackHealth->thermalStateRawValue = 2;
    // The cut starts at the tail, so the figures are not compared twice. If the tail were missing,
    // find would return npos and substr would throw, which fails the test.
    EXPECT_EQ(programAudioSpeakerPlaybackHealthDetail(row)->substr(
                  programAudioSpeakerPlaybackHealthDetail(row)->find(" · 열")),
              " · 열 2 · 저전력 끔")
        << "a low-power state that is not reported reads off";
    row.playbackHealth->isLowPowerModeEnabled = true;
    EXPECT_TRUE(programAudioSpeakerPlaybackHealthDetail(row)->ends_with(" · 열 2 · 저전력 켬"));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
