// The acoustic flows through the whole host model: simulated iPads standing
// on a line in one simulated room, admitted over their pairing sessions,
// keep a device clock with the host, play the left/right test, the
// synchronized pulse and the distance measurement, all on one virtual time.
// What the room knows (each device's true clock, where each tone truly
// began, where each device stands) judges what the host shows; each
// receiver fault ends in its text.
#include "tests/e2e/acoustic-road/acoustic_road.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string_view>

#include "app/model/acoustic/acoustic_distance_flow.hpp"
#include "app/model/acoustic/left_right_speaker_test.hpp"
#include "app/model/acoustic/surround_group_pulse_flow.hpp"
#include "app/presenters/host_app_model_command_target.hpp"
#include "app/presenters/host_command_channel.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using SpeakerFault = SimulatedSpeakerTestFault::Kind;
using RangingFault = SimulatedRangingFault::Kind;
constexpr auto kStereoLine = &HostPublishedState::stereoTestStatus;
constexpr auto kPulseLine = &HostPublishedState::synchronizedSurroundPulseStatus;
constexpr auto kDistanceLine = &HostPublishedState::acousticCalibrationStatus;

// The device's clock minus the computer's, in ms, at host instant `at`, as
// the room runs them.
double trueOffsetMilliseconds(AcousticRoad& road, std::size_t i, std::uint64_t at) {
    return static_cast<double>(road.room().hostTime(road.device(i), at) -
                               static_cast<std::int64_t>(at)) /
           1e6;
}

// The number in `text` right after `before`, when `text` holds it.
std::optional<double> numberAfter(std::string_view text, std::string_view before) {
    const auto at = text.find(before);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string rest(text.substr(at + before.size()));
    try {
        return std::stod(rest);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Each receiver's offset as the `clocks` verb prints it ("NAME UUID: RTT …
// · offset +1.23 ms · …", rows apart by " | ").
std::map<std::string, double> printedOffsets(std::string_view reply) {
    std::map<std::string, double> offsets;
    while (!reply.empty()) {
        const auto end = reply.find(" | ");
        const auto row = reply.substr(0, end);
        if (const auto offset = numberAfter(row, "· offset "))
            offsets[std::string(row.substr(0, row.find(' ')))] = *offset;
        if (end == std::string_view::npos) break;
        reply.remove_prefix(end + 3);
    }
    return offsets;
}

struct Wav {
    std::vector<float> frames;  // interleaved stereo
    double rate = 0;
};

std::optional<Wav> readWav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return std::nullopt;
    Wav wav;
    wav.rate = info.samplerate;
    wav.frames.resize(static_cast<std::size_t>(info.frames) *
                      static_cast<std::size_t>(info.channels));
    sf_readf_float(file, wav.frames.data(), info.frames);
    sf_close(file);
    return wav;
}

// The strongest of the candidate frequencies in the first 300 ms of a WAV
// channel, by the energy a Goertzel filter finds at each.
double loudestOf(const Wav& wav, int side, std::initializer_list<double> candidates) {
    double best = 0;
    double bestPower = 0;
    const std::size_t count =
        std::min(wav.frames.size() / 2, static_cast<std::size_t>(wav.rate * 0.3));
    for (const double frequency : candidates) {
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / wav.rate);
        double s1 = 0;
        double s2 = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double s =
                wav.frames[i * 2 + static_cast<std::size_t>(side)] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = frequency;
        }
    }
    return best;
}

TEST(AcousticRoad, TheDeviceClocksConvergeOnTheWorldsClocks) {
    AcousticRoad road(threeOnALine());
    road.admitAll();
    // Long enough for the drift to be measured over several probe rounds.
    road.runFor(40s);
    HostAppModelCommandTarget target(*road.model, std::filesystem::temp_directory_path());
    const auto reply = HostCommandChannel::handle("clocks", target);
    const auto printed = printedOffsets(reply);
    ASSERT_EQ(printed.size(), road.size()) << reply;
    for (std::size_t i = 0; i < road.size(); ++i) {
        const std::string name = road.receiver(i).descriptor().name;
        SCOPED_TRACE(name);
        const auto update = road.flows().usableDeviceClock(road.id(i), road.now());
        ASSERT_TRUE(update);
        const auto mapped = update->mapping.receiverTime(road.now());
        ASSERT_TRUE(mapped);
        const double error =
            (static_cast<double>(*mapped) -
             static_cast<double>(road.room().hostTime(road.device(i), road.now()))) /
            1e6;
        EXPECT_LT(std::abs(error), 0.5) << "the host's mapping against the device's true clock";
        // The row's offset is the estimate's, at its reference instant.
        const double truth =
            trueOffsetMilliseconds(road, i, update->mapping.hostReferenceNanoseconds);
        EXPECT_NEAR(printed.at(name), truth, 0.5 + 0.005) << reply;
        EXPECT_NEAR(update->estimate.driftPartsPerMillion,
                    road.room().device(road.device(i)).hostClockDriftPPM, 5);
    }
}

TEST(AcousticRoad, TheLeftRightTestPlaysTheEndsAndTheUsersLeftKeepsItsPlace) {
    AcousticRoad road(threeOnALine());
    road.admitAll();
    road.runFor(20s);  // the drifts measured
    HostAppModelCommandTarget target(*road.model, std::filesystem::temp_directory_path());
    HostCommandChannel::handle("lr start", target);
    EXPECT_EQ(road.state().stereoTestStatus,
              "3초 후 Left = 왼쪽 · Right = 오른쪽 · 가운데 1대는 공간음향 보정 대기 순서로 "
              "식별음을 재생합니다.");
    ASSERT_TRUE(road.runUntil([&] { return !road.flows().records().activeSpeakerTest; }, 20s))
        << road.history(kStereoLine);
    EXPECT_EQ(road.state().stereoTestStatus,
              "두 기기의 소리 출력은 성공했습니다. 앱은 물리적 좌·우를 측정하지 않았습니다. "
              "아래에서 실제 왼쪽 기기를 선택하세요.")
        << road.history(kStereoLine) << road.lines();
    ASSERT_TRUE(road.state().pendingSpeakerIdentificationPlan);
    EXPECT_EQ(road.model->pendingReceivers().size(), 3u) << "nobody was disconnected";

    const auto left = readWav(road.wav(0));
    const auto right = readWav(road.wav(2));
    ASSERT_TRUE(left && right);
    EXPECT_EQ(loudestOf(*left, 0, {440, 660}), 440);
    EXPECT_EQ(loudestOf(*right, 1, {440, 660}), 660);
    EXPECT_FALSE(std::filesystem::exists(road.wav(1))) << "the middle device played nothing";
    // Each maps its own clock (40 ms and 50 ppm off either way) back onto
    // the computer's through the calibration it acknowledged.
    const auto leftTones = writtenTones(road.wav(0));
    const auto rightTones = writtenTones(road.wav(2));
    ASSERT_FALSE(leftTones.empty() || rightTones.empty());
    ASSERT_TRUE(leftTones[0].hostNanoseconds && rightTones[0].hostNanoseconds);
    const double gap = static_cast<double>(*rightTones[0].hostNanoseconds) -
                       static_cast<double>(*leftTones[0].hostNanoseconds);
    EXPECT_NEAR(gap, 620e6, 0.05e6) << "both clocks mapped within the road's 0.05 ms";
    const double trueGap = static_cast<double>(rightTones[0].trueNanoseconds) -
                           static_cast<double>(leftTones[0].trueNanoseconds);
    EXPECT_NEAR(trueGap, 620e6, 0.5e6) << "the tones truly played 620 ms apart";

    HostCommandChannel::handle("lr left " + road.id(0).rawValue.uuidString(), target);
    EXPECT_EQ(road.state().stereoTestStatus,
              "Left = 왼쪽 · Right = 오른쪽 · 가운데 1대는 공간음향 보정 대기 · 사용자가 실제 왼쪽 "
              "기기를 확인했습니다. · 스피커 전용 연결은 화면 위치를 바꾸지 않습니다.");
    ASSERT_TRUE(road.state().confirmedSpeakerIdentificationPlan);
}

// The host's stop takes things apart in its order: input, head tracking and
// the clocks first (with the views told), then the flows, which still tell
// their receivers to cancel.
TEST(AcousticRoad, TheStopEndsTheClocksBeforeTheFlowsAndTheFlowsBeforeTheReceivers) {
    AcousticRoad road(threeOnALine());
    road.admitAll();
    road.flows().speakerTest().start(ReceiverSpeakerTestAuthorization::userInitiated, std::nullopt);
    ASSERT_TRUE(road.flows().records().activeSpeakerTest) << road.state().stereoTestStatus;
    struct Seen {
        bool headPointerReset;
        bool clocksGone;
        bool flowRunning;
        bool receiversLeft;
    };
    std::vector<Seen> seen;
    auto subscription = road.model->changes().subscribe([&] {
        const auto& state = road.state();
        seen.push_back(
            {state.headPointerFocusStatus == "연결 종료로 화면 방향 등록을 안전하게 지웠습니다.",
             state.deviceClockDiagnostics.empty(), road.flows().isAnyFlowRunning(),
             road.model->pendingReceivers().empty()});
    });
    bool stopped = false;
    road.model->stop([&] { stopped = true; });
    ASSERT_TRUE(road.runUntil([&] { return stopped; }, 10s));
    const auto clocksEnded = std::find_if(
        seen.begin(), seen.end(), [](const Seen& s) { return s.headPointerReset && s.clocksGone; });
    ASSERT_NE(clocksEnded, seen.end());
    EXPECT_TRUE(clocksEnded->flowRunning) << "the flows end in a later phase";
    EXPECT_FALSE(clocksEnded->receiversLeft);
    const auto flowsEnded =
        std::find_if(clocksEnded, seen.end(), [](const Seen& s) { return !s.flowRunning; });
    ASSERT_NE(flowsEnded, seen.end());
    EXPECT_FALSE(flowsEnded->receiversLeft) << "the receivers are closed after the flows";
    // The two ends were told; the middle device plays no part in the test.
    EXPECT_EQ(road.linesWith("Left: speaker test: cancelled"), 1u) << road.lines();
    EXPECT_EQ(road.linesWith("Right: speaker test: cancelled"), 1u) << road.lines();
}

// The render starts the host reports against those the room knows: the
// host's spread (its own clocks mapping each receiver's report back) agrees
// with the true spread of when the tones began.
TEST(AcousticRoad, ThePulsesSpreadIsTheTrueSpreadOfItsRenderStarts) {
    AcousticRoad road(threeOnALine());
    road.admitAll();
    road.runFor(20s);  // the drifts measured
    road.flows().surroundGroupPulse().start(ReceiverSpeakerTestAuthorization::userInitiated);
    ASSERT_TRUE(
        road.runUntil([&] { return !road.flows().records().activeSurroundGroupPulse; }, 20s))
        << road.history(kPulseLine);
    const std::string& line = road.state().synchronizedSurroundPulseStatus;
    const std::string_view head = "수신기 3대 예약 재생 완료 · 오디오 렌더 시작 편차 ";
    const auto spread = numberAfter(line, head);
    ASSERT_TRUE(line.starts_with(head) && line.ends_with("ms · 실제 음향 편차 미측정") && spread)
        << road.history(kPulseLine) << road.lines();
    std::vector<std::uint64_t> starts;
    for (std::size_t i = 0; i < road.size(); ++i) {
        const auto tones = writtenTones(road.wav(i));
        ASSERT_EQ(tones.size(), 1u) << road.wav(i);
        starts.push_back(tones[0].trueNanoseconds);
    }
    const auto [first, last] = std::minmax_element(starts.begin(), starts.end());
    const double trueSpread = static_cast<double>(*last - *first) / 1e6;
    EXPECT_NEAR(*spread, trueSpread, 0.05 + 0.0005) << line;
}

TEST(AcousticRoad, TheDistanceIsTheWorldsDistance) {
    AcousticRoad road(threeOnALine());
    road.admitAll();
    road.runFor(20s);
    road.flows().acousticDistance().start();
    ASSERT_TRUE(
        road.runUntil([&] { return !road.flows().records().activeAcousticCalibration; }, 60s))
        << road.history(kDistanceLine);
    const std::string& line = road.state().acousticCalibrationStatus;
    const auto centimetres = numberAfter(line, "기기 사이 거리 약 ");
    ASSERT_TRUE(line.starts_with("기기 사이 거리 약 ") && centimetres)
        << road.history(kDistanceLine) << road.lines();
    const double truth = road.room()
                             .device(road.device(0))
                             .place.distanceTo(road.room().device(road.device(2)).place) *
                         100;
    EXPECT_NEAR(*centimetres, truth, 3 + 0.5) << line;
}

// Left and Right with Right's fault.
std::vector<RoadSpeaker> pairWithFaultyRight(std::vector<SimulatedSpeakerTestFault> speakerTest,
                                             std::vector<SimulatedRangingFault> ranging = {}) {
    return {{"Left", -1.5, -40, -50}, {"Right", 1.5, 40, 50, 0, speakerTest, ranging}};
}

// Why the host said goodbye to the receiver, when it did.
std::optional<std::string> goodbye(SimulatedReceiver& receiver) {
    for (const auto& host : receiver.hosts()) {
        for (const auto& message : host.received) {
            if (const auto* said = message.getIf<ControlMessageKind::disconnect>())
                return said->reason;
        }
    }
    return std::nullopt;
}

TEST(AcousticRoad, EachSpeakerTestFaultEndsInItsText) {
    struct Case {
        const char* what;
        SimulatedSpeakerTestFault fault;
        const char* status;
        // Why the host ended Right's session, when it did.
        const char* cleanup;
    };
    const Case cases[] = {
        {"muted",
         {SpeakerFault::mute, 0},
         "Right 스피커 시험 실패: 기기 음량을 조금 높인 뒤 다시 시도하세요.",
         nullptr},
        {"busy",
         {SpeakerFault::busy, 0},
         "Right 스피커 시험 실패: 다른 스피커 시험이 진행 중입니다.",
         nullptr},
        {"Bluetooth",
         {SpeakerFault::bluetooth, 0},
         "Right 스피커 시험 실패: Bluetooth·AirPlay·외장 출력 대신 내장 스피커를 선택하세요.",
         nullptr},
        // It acts after the host gave up: what it says then is about a
        // test that ended, and nobody is disconnected for it.
        {"late",
         {SpeakerFault::late, SimulatedSpeakerTestFault::kDefaultLateMilliseconds},
         "스피커 시험 응답 시간이 지나 안전하게 중지했습니다.",
         nullptr},
        {"silent",
         {SpeakerFault::silent, 0},
         "스피커 시험 대상의 연결이 끊겨 시험을 중지했습니다.",
         "요청한 채널과 다른 스피커 시험 결과를 차단했습니다."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AcousticRoad road(pairWithFaultyRight({c.fault}));
        road.admitAll();
        road.flows().speakerTest().start(ReceiverSpeakerTestAuthorization::userInitiated,
                                         std::nullopt);
        ASSERT_TRUE(road.runUntil([&] { return !road.flows().records().activeSpeakerTest; }, 20s));
        // Whatever arrives late arrives now.
        road.runFor(20s);
        EXPECT_EQ(road.state().stereoTestStatus, c.status)
            << road.history(kStereoLine) << road.lines();
        if (c.cleanup) {
            EXPECT_FALSE(road.model->pendingReceivers().contains(road.id(1)));
            EXPECT_EQ(goodbye(road.receiver(1)), c.cleanup);
        } else {
            EXPECT_EQ(road.model->pendingReceivers().size(), 2u) << road.status();
        }
    }
}

TEST(AcousticRoad, EachPulseFaultEndsInItsText) {
    struct Case {
        const char* what;
        SimulatedRangingFault fault;
        const char* status;
    };
    const Case cases[] = {
        {"muted", {RangingFault::mute, 0}, "Right 동기화 펄스 실패: 기기 음량이 너무 낮습니다."},
        {"busy",
         {RangingFault::busy, 0},
         "Right 동기화 펄스 실패: 다른 오디오 기능이 사용 중입니다."},
        {"Bluetooth",
         {RangingFault::bluetooth, 0},
         "Right 동기화 펄스 실패: 내장 스피커가 아닌 출력 경로입니다."},
        {"late",
         {RangingFault::late, 2000},
         "Right 동기화 펄스 실패: 공통 시작 시각을 놓쳤습니다."},
        // Right plays nothing and says when it began no more: the host
        // cannot say how far apart the two began.
        {"silent",
         {RangingFault::silent, 0},
         "수신기 2대 예약 재생 완료 · 오디오 렌더 시작 편차 미확인 · 실제 음향 편차 미측정"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AcousticRoad road(pairWithFaultyRight({}, {c.fault}));
        road.admitAll();
        road.flows().surroundGroupPulse().start(ReceiverSpeakerTestAuthorization::userInitiated);
        ASSERT_TRUE(
            road.runUntil([&] { return !road.flows().records().activeSurroundGroupPulse; }, 20s));
        EXPECT_EQ(road.state().synchronizedSurroundPulseStatus, c.status)
            << road.history(kPulseLine) << road.lines();
        EXPECT_EQ(road.model->pendingReceivers().size(), 2u) << road.status();
    }
}

TEST(AcousticRoad, EachDistanceFaultEndsInItsText) {
    struct Case {
        const char* what;
        SimulatedRangingFault fault;
        const char* status;
        // A line shown on the way, when one matters.
        const char* before = nullptr;
    };
    const Case cases[] = {
        {"denied", {RangingFault::deny, 0}, "Right에서 사용자가 위치 측정을 허용하지 않았습니다."},
        {"muted", {RangingFault::mute, 0}, "Right의 기기 음량을 조금 높인 뒤 다시 시도하세요."},
        {"busy", {RangingFault::busy, 0}, "Right에서 다른 소리 기능이 사용 중입니다."},
        {"Bluetooth",
         {RangingFault::bluetooth, 0},
         "Right에서 Bluetooth·AirPlay·외장 오디오를 끄고 내장 마이크·스피커를 사용하세요."},
        {"late",
         {RangingFault::late, 2000},
         "Right의 측정 예약 시각이 지나 오래된 소리를 재생하지 않았습니다."},
        {"clock error",
         {RangingFault::clockError, 0},
         "Right의 공통 시계가 달라져 측정을 안전하게 취소했습니다."},
        // Left hears nothing of Right, at every louder attempt.
        {"silent",
         {RangingFault::silent, 0},
         "Left에서 안전 최대 측정음도 찾지 못했습니다. 기기 시스템 음량을 높이고 두 기기의 거리를 "
         "줄인 뒤 다시 시도하세요.",
         "측정음이 약해 안전 범위에서 자동 재시도합니다 · 3/3단계"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AcousticRoad road(pairWithFaultyRight({}, {c.fault}));
        road.admitAll();
        road.flows().acousticDistance().start();
        ASSERT_TRUE(
            road.runUntil([&] { return !road.flows().records().activeAcousticCalibration; }, 60s));
        EXPECT_EQ(road.state().acousticCalibrationStatus, c.status)
            << road.history(kDistanceLine) << road.lines();
        if (c.before) {
            EXPECT_TRUE(road.showed(kDistanceLine, c.before)) << road.history(kDistanceLine);
        }
        EXPECT_EQ(road.model->pendingReceivers().size(), 2u) << road.status();
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
