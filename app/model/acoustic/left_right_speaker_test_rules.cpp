/*
 * Holds the tones, commands and user texts of the left/right speaker test, plus a short memory of
 * tests that have ended. The rules are stateless: steps decides what each role plays, and both the
 * command sent to a receiver and the set of channels expected back are built from it, so the two
 * cannot drift apart. RecentlyEndedSpeakerTests is the part with state. It drops expired entries
 * before it adds or looks up, so its callers must pass times from one clock that does not run
 * backwards.
 */
#include "app/model/acoustic/left_right_speaker_test_rules.hpp"

#include <algorithm>

namespace quorvel {

namespace {

using Channel = ReceiverSpeakerTestChannel;
using Role = SpeakerIdentificationRole;

constexpr double kLowToneHz = 440;
constexpr double kHighToneHz = 660;
// Has to stay larger than kToneMilliseconds or the two tones overlap. As set, the low tone fills 0
// to 320 ms and the high one 620 to 940 ms, which leaves 300 ms of silence between them.
constexpr std::uint64_t kHighToneOffsetMilliseconds = 620;
constexpr std::uint64_t kToneMilliseconds = 320;
constexpr double kTonePeakDBFS = -30;

ReceiverSpeakerTestStep tone(Channel channel, double frequency, std::uint64_t offset) {
    return ReceiverSpeakerTestStep{channel, frequency, offset, kToneMilliseconds, kTonePeakDBFS};
}

}  // namespace

// A spatialCandidate leaves the switch and gets an empty list, which here means "stay silent" and
// is not an error.
std::vector<ReceiverSpeakerTestStep> LeftRightSpeakerTestRules::steps(Role role) {
    switch (role) {
        case Role::internalStereo:
            return {tone(Channel::left, kLowToneHz, 0),
                    tone(Channel::right, kHighToneHz, kHighToneOffsetMilliseconds)};
        // Each end of a pair uses its centre channel, since the device itself stands for the side.
        // The right end keeps the later offset, so the two devices sound in turn.
        case Role::left:
            return {tone(Channel::center, kLowToneHz, 0)};
        case Role::right:
            return {tone(Channel::center, kHighToneHz, kHighToneOffsetMilliseconds)};
        case Role::spatialCandidate:
            break;
    }
    return {};
}

// Derived from the steps instead of being listed again: internalStereo gives left and right,
// either end of a pair gives centre alone, and a spatialCandidate gives an empty set.
std::set<ReceiverSpeakerTestChannel> LeftRightSpeakerTestRules::expectedChannels(Role role) {
    std::set<Channel> channels;
    for (const auto& step : steps(role)) channels.insert(step.channel);
    return channels;
}

// Empty for a spatialCandidate, which has no side to name.
std::string LeftRightSpeakerTestRules::roleName(Role role) {
    switch (role) {
        case Role::internalStereo:
            return "좌·우";
        case Role::left:
            return "왼쪽";
        case Role::right:
            return "오른쪽";
        case Role::spatialCandidate:
            break;
    }
    return {};
}

// The two closing flags are set for every role, so no caller can ask for a test with program audio
// unmuted or the microphone monitored.
ReceiverSpeakerTestCommand LeftRightSpeakerTestRules::command(
    const Uuid& testID, const Uuid& challengeID, const DeviceID& receiver, const Bytes& audioToken,
    ReceiverSpeakerTestAuthorization authorization, Role role) {
    return ReceiverSpeakerTestCommand{testID,
                                      challengeID,
                                      receiver,
                                      audioToken,
                                      authorization,
                                      countdownMilliseconds,
                                      steps(role),
                                      /*programAudioMustRemainMuted=*/true,
                                      /*microphoneInputMustNeverBeMonitored=*/true};
}

// A receipt without a failure reads the same as playbackFailed. The views point at string
// literals, so they stay valid after the call.
std::string_view LeftRightSpeakerTestRules::failureText(
    std::optional<ReceiverSpeakerTestFailure> failure) {
    using Failure = ReceiverSpeakerTestFailure;
    if (!failure) return "내장 오디오 엔진에서 시험음을 재생하지 못했습니다.";
    switch (*failure) {
        case Failure::authorizationDenied:
            return "사용자가 시작하지 않은 요청이 차단됐습니다.";
        case Failure::unsupportedRoute:
            return "Bluetooth·AirPlay·외장 출력 대신 내장 스피커를 선택하세요.";
        case Failure::outputMuted:
            return "기기 음량을 조금 높인 뒤 다시 시도하세요.";
        case Failure::busy:
            return "다른 스피커 시험이 진행 중입니다.";
        case Failure::interrupted:
            return "앱 또는 오디오 경로가 중단됐습니다.";
        case Failure::playbackFailed:
            break;
    }
    return "내장 오디오 엔진에서 시험음을 재생하지 못했습니다.";
}

// An internalStereo assignment decides the line by itself. Otherwise both ends must be assigned,
// or the placement counts as unconfirmed. With A left, B right and two spatialCandidates, the line
// names A and B and then adds "가운데 2대".
std::string LeftRightSpeakerTestRules::summaryText(
    const SpeakerIdentificationPlan& plan,
    const std::function<std::string(const DeviceID&)>& name) {
    if (const auto single = plan.assignment(Role::internalStereo)) {
        return name(single->deviceID) + " 기기 내 좌·우";
    }
    const auto left = plan.assignment(Role::left);
    const auto right = plan.assignment(Role::right);
    if (!left || !right) return "스피커 배치 미확인";
    std::string text = name(left->deviceID) + " = 왼쪽 · " + name(right->deviceID) + " = 오른쪽";
    const auto between = std::count_if(
        plan.assignments.begin(), plan.assignments.end(),
        [](const auto& assignment) { return assignment.role == Role::spatialCandidate; });
    if (between > 0) text += " · 가운데 " + std::to_string(between) + "대는 공간음향 보정 대기";
    return text;
}

std::string_view LeftRightSpeakerTestRules::basisExplanation(SpeakerIdentificationBasis basis) {
    switch (basis) {
        case SpeakerIdentificationBasis::logicalDisplayLayout:
            return "현재 제안은 컴퓨터의 논리적 화면 배치로 만들었으며, 마이크로 물리적 좌·우를 "
                   "측정한 결과가 아닙니다.";
        case SpeakerIdentificationBasis::cameraCalibration:
            return "승인된 카메라 화면 배치를 기준으로 제안했습니다. 실제로 들린 위치를 한 번 더 "
                   "확인하세요.";
        case SpeakerIdentificationBasis::stableDeviceOrder:
            return "화면 좌표가 없는 스피커 전용 연결이라 기기 이름 순서는 재생 순서일 뿐입니다. "
                   "실제 왼쪽 기기를 직접 선택하세요.";
        case SpeakerIdentificationBasis::userSelection:
            break;
    }
    return "이전에 사용자가 선택한 좌°우를 다시 듣는 중입니다.";
}

// The bound is exclusive: a test remembered at 100 s is still known just before 115 s and gone at
// 115 s. The whole queue is scanned, so the result does not depend on its order.
void RecentlyEndedSpeakerTests::prune(std::uint64_t now) {
    std::erase_if(entries_, [now](const Entry& entry) { return entry.expiresAt <= now; });
}

// Adds one entry for each receiver in expectedChannels, all with the same expiry. If 30 entries
// are alive and a test with four receivers ends, the two oldest are dropped to get back to 32.
void RecentlyEndedSpeakerTests::remember(const ActiveHostSpeakerTest& test, std::uint64_t now) {
    prune(now);
    for (const auto& [receiver, channels] : test.expectedChannels) {
        entries_.push_back(
            Entry{receiver, test.testID, test.challengeID, now + lifetimeNanoseconds});
    }
    while (entries_.size() > capacity) entries_.pop_front();
}

// Receiver, test and challenge must all match, so an old test excuses nothing a receiver says
// about another one. A match does not use up the entry: repeated late receipts are recognised
// until it expires.
bool RecentlyEndedSpeakerTests::contains(const ReceiverSpeakerTestReceipt& receipt,
                                         std::uint64_t now) {
    prune(now);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.receiverID == receipt.receiverID && entry.testID == receipt.testID &&
               entry.challengeID == receipt.challengeID;
    });
}

}  // namespace quorvel
