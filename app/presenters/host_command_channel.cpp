/*
 * Turns one typed command line into one reply line, with at most one action on a HostCommandTarget
 * in between. handle() cuts the line into a verb and an argument, checks the argument, and answers
 * bad input with a fixed text before the target is asked to act. Most accepted verbs go through
 * run(), which copies a status line, makes the call and words the reply from the line as it stands
 * afterwards. Nothing is kept here between commands: lists, flags and status lines live in the
 * target and are read through target.state(), so row numbers and refusals depend on the host's
 * state at that moment. Names and status text pass through escaped() so that a control byte in
 * them cannot break the reply's single line.
 */
#include "app/presenters/host_command_channel.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/model/host_published_state.hpp"
#include "app/presenters/device_clock_presenter.hpp"
#include "core/audio/program_audio_channel_rejoin_policy.hpp"
#include "core/support/unicode_text.hpp"
#include "transport/paths/link_kind.hpp"

namespace quorvel::HostCommandChannel {

namespace {

// These texts are returned as they stand, without run() or escaped(). The 64 is written out in the
// text and does not follow kMaximumLineBytes, the limit handle() compares with, so the two have to
// be changed together.
constexpr const char* kTooLong = "오류: 명령은 한 줄 64바이트까지입니다.";
constexpr const char* kBadSwitch = "오류: on 또는 off를 쓰세요.";
constexpr const char* kBadVolume = "오류: 음량은 0부터 100까지의 정수입니다.";
constexpr const char* kBadNumber = "오류: 목록의 번호(1부터)를 쓰세요.";
constexpr const char* kNoSuchRow = "오류: 그 번호의 기기가 목록에 없습니다.";
constexpr const char* kBadCode = "오류: 코드는 숫자 6자리입니다.";
constexpr const char* kBadReceiver = "오류: 연결된 기기의 UUID 또는 all을 쓰세요.";
constexpr const char* kMissingAddress = "오류: 연결할 주소를 쓰세요.";
constexpr const char* kBadConnectedReceiver = "오류: 연결된 기기의 UUID를 쓰세요.";
constexpr const char* kBadPreset =
    "오류: 사용 모드는 displayOnly, audioOnly, displayAndAudio 중 하나입니다.";
constexpr const char* kBadNewDevicePreset =
    "오류: 사용 모드는 displayOnly, audioOnly, displayAndAudio, calibrationSensor 중 하나입니다.";
constexpr const char* kBadChannel = "오류: 스피커 채널의 UUID를 쓰세요.";
constexpr const char* kBadGain = "오류: gain은 0부터 1까지의 수입니다.";
constexpr const char* kBadSolo = "오류: on, off 또는 clear를 쓰세요.";
constexpr const char* kBadTrim = "오류: 지연 보정은 +5나 -5 같은 ms 단위의 수 또는 reset입니다.";
constexpr const char* kBadDistance =
    "오류: 거리는 +0.25나 -0.25 같은 m 단위의 수 또는 clear입니다.";
constexpr const char* kBadRole =
    "오류: 역할은 frontLeft, center, frontRight, surroundLeft, surroundRight 중 하나 또는 "
    "reset입니다.";
constexpr const char* kBadEdge = "오류: 방향은 left, right, above, below 중 하나입니다.";
constexpr const char* kBadQuality =
    "오류: 화질은 automatic, lowLatency, balanced, quality 중 하나입니다.";
// The limits named here are the ones pointStep() enforces on each of the two numbers.
constexpr const char* kBadNudge = "오류: 이동 거리는 -8192부터 8192까지의 정수 두 개입니다.";
constexpr const char* kNotConnected = "오류: 그 UUID의 기기는 연결되어 있지 않습니다.";
constexpr const char* kNoModes = "오류: 이 기기의 화면 정보가 아직 없어 고를 화면 모드가 없습니다.";
constexpr const char* kNoSuchMode = "오류: 그 번호의 화면 모드가 목록에 없습니다.";
constexpr const char* kBadAppearance =
    "오류: 화면 보정은 brightness+, brightness-, contrast+, contrast-, saturation+, "
    "saturation-, warmer, cooler, panel 10-100, panel device, reset 중 하나입니다.";
constexpr const char* kNotAChannel = "오류: 그 UUID는 스피커 그룹의 채널이 아닙니다.";
constexpr const char* kHostStopped = "오류: 호스트가 실행 중이 아닙니다.";
constexpr const char* kNothingToPause = "오류: 재생 중인 스피커 그룹이 없습니다.";
constexpr const char* kBadCalibrate =
    "오류: calibrate 다음에 start, apply, keep, cancel 중 하나를 쓰세요.";
constexpr const char* kNoProposal = "오류: 적용할 화면 배치 제안이 없습니다.";
constexpr const char* kNoCalibration = "오류: 진행 중인 카메라 보정이 없습니다.";
constexpr const char* kBadPulse = "오류: pulse 다음에 start 또는 stop을 쓰세요.";
constexpr const char* kBadRange = "오류: range 다음에 start 또는 stop을 쓰세요.";
constexpr const char* kBadListen = "오류: listen 다음에 start 또는 stop을 쓰세요.";
constexpr const char* kBadRoom =
    "오류: room 다음에 start, stop, approve UUID|all, reject UUID|all 중 하나를 쓰세요.";
constexpr const char* kBadSpeakerTest =
    "오류: lr 다음에 start, again, swap, stop, left UUID, displays 중 하나를 쓰세요.";
constexpr const char* kNoPendingPlan = "오류: 다시 들을 좌·우 제안이 없습니다.";
constexpr const char* kNoSpeakerTest = "오류: 진행 중인 스피커 시험이 없습니다.";
// This pair is used by cursor-home alone, which builds its reply without run(). The failure text
// has no prefix of its own because handle() puts kRefusedPrefix before it.
constexpr std::string_view kCursorHome = "커서를 컴퓨터 주 화면 가운데로 옮겼습니다.";
constexpr std::string_view kNoCursorHome = "커서를 컴퓨터 주 화면으로 옮기지 못했습니다.";

// Gives nullopt for text that does not parse and for the all-zero UUID alike, so callers need one
// test and a zero identifier is never passed on as a device.
std::optional<DeviceID> receiverID(std::string_view text) {
    const auto uuid = Uuid::parse(text);
    if (!uuid || uuid->isZero()) return std::nullopt;
    return DeviceID{*uuid};
}

// Knowing the name is not enough: a preset that exists but is not among primaryChoices is refused
// in the same way as a misspelt one. The mode verb uses this, while new-devices checks against
// connectionChoices instead.
std::optional<DeviceSessionPreset> primaryPreset(std::string_view text) {
    const auto preset = caseFromName<DeviceSessionPreset>(text);
    if (!preset) return std::nullopt;
    const auto& choices = DeviceSessionPresets::primaryChoices;
    if (std::find(choices.begin(), choices.end(), *preset) == choices.end()) return std::nullopt;
    return preset;
}

// Digits only, nothing else on the line.
std::optional<std::size_t> wholeNumber(std::string_view text) {
    // Testing the first character keeps signs and blanks out before the parse, so "-3", "+3" and "
    // 3" all give nullopt.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::size_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Both tests are needed. "12a" parses as 12 but stops at the 'a', short of the end, and a
    // number too large for size_t sets the error instead of wrapping round.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Rows are counted from 1 in the listings. Refusing 0 here lets callers index with the number
// minus one without wrapping round; they still have to check the upper bound themselves.
std::optional<std::size_t> rowNumber(std::string_view text) {
    const auto value = wholeNumber(text);
    if (!value || *value == 0) return std::nullopt;
    return value;
}

// A code is six ASCII digits, with at most one blank after the third as the
// code field shows it.
bool isCodeText(std::string_view text) {
    // Counts digits and skips blanks, so "123456" and "123 456" both come to six. Any other
    // character ends the check at once, and empty text fails with a count of 0.
    std::size_t digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c != ' ') {
            return false;
        }
    }
    return digits == 6;
}

// A decimal number as typed: an optional sign, digits, at most one point;
// nothing else, and never a value that is not finite.
std::optional<double> decimalNumber(std::string_view text) {
    // std::from_chars does not take a leading plus, so it is removed first: "+0.25" is parsed as
    // "0.25". A plus alone leaves nothing and is refused on the next line.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    // The character set is narrower than what std::from_chars reads for a double. It shuts out
    // exponents such as "1e3" and the words "inf" and "nan" before the parse.
    const bool allowed = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
    if (!allowed) return std::nullopt;
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Parsing has to use up the whole text: "1.2.3" stops at the second point and is refused, as
    // is a lone "-", which holds no number.
    if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A whole number of points within the fine offset's range, with an optional
// sign.
std::optional<std::int64_t> pointStep(std::string_view text) {
    // The sign is taken off by hand because wholeNumber() accepts digits only: "-120" becomes the
    // flag and 120, then -120. A second sign, as in "+-5", is left in the text and refused there.
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto value = wholeNumber(text);
    // The limit is tested on the magnitude before the cast, so neither the conversion to a signed
    // type nor the negation can overflow. 8192 and -8192 are both allowed.
    if (!value || *value > 8192) return std::nullopt;
    const auto step = static_cast<std::int64_t>(*value);
    return negative ? -step : step;
}

// "UUID REST" split at the first blank.
std::pair<std::optional<DeviceID>, std::string_view> channelAndRest(std::string_view argument) {
    // The rest is a view into the caller's line and is valid only as long as that line. Without a
    // blank it is empty. Just one blank is consumed, so a second one stays at the front of the
    // rest and makes "on" or a number fail to match. A bad identifier gives nullopt while the rest
    // is still filled in, so callers test the identifier first.
    const auto split = argument.find(' ');
    if (split == std::string_view::npos) return {receiverID(argument), {}};
    return {receiverID(argument.substr(0, split)), argument.substr(split + 1)};
}

// Up to `places` decimals, without trailing zeros.
std::string decimal(double value, int places, bool withSign = false) {
    char text[48];
    std::snprintf(text, sizeof text, withSign ? "%+.*f" : "%.*f", places, value);
    std::string out(text);
    // Zeros are stripped only when there is a point, since otherwise 100 with no decimals would
    // shrink to 1. With one place and a sign, 5.0 is printed as "+5.0", loses its zero and then
    // its point, and ends as "+5".
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    // A small negative value can round to nothing and keep its sign: -0.04 with one place gives
    // "-0.0", is stripped to "-0" and is shown as "0".
    if (out == "-0" || out == "+0") out = "0";
    return out;
}

std::string healthSummary(const std::optional<ProgramAudioPlaybackHealth>& health) {
    // A missing report gets its own wording, so it cannot be mistaken for a report whose counters
    // are all zero.
    if (!health) return "상태 보고 없음";
    return "수신 " + std::to_string(health->receivedPackets) + " · 버퍼 부족 " +
           std::to_string(health->underrunCount) + "회 · 은닉 " +
           std::to_string(health->concealedPackets) + " · 늦은 패킷 " +
           std::to_string(health->latePacketDrops);
}

// The computer's own channel is always named, so that its identifier can be
// typed before its speaker joins the group.
std::string speakerRows(const ProgramAudioSpeakerGroup& group, const DeviceID& hostID) {
    // The reply starts with the group's title and detail, which are present even when there are no
    // rows; each later part brings its own " | " in front.
    std::string reply = escaped(group.title) + " · " + escaped(group.detail);
    if (std::none_of(group.rows.begin(), group.rows.end(),
                     [&](const auto& row) { return row.id == hostID; })) {
        reply += " | 이 컴퓨터 " + hostID.description() + ": 채널 아님";
    }
    // Every row carries the UUID that the speaker verbs take. An unset distance is worded as none,
    // which keeps it apart from a distance of 0 m, and the mute and solo marks appear only when
    // they are set.
    for (const auto& row : group.rows) {
        reply +=
            " | " + escaped(row.deviceName) + " " + row.id.description() + ": " +
            std::string(ProgramAudioChannelRejoinPolicy::channelRoleLabel(row.channelRole)) +
            " · 보정 " + decimal(row.delayTrimMilliseconds, 1, true) + " ms · 거리 " +
            (row.distanceFromListenerMeters ? decimal(*row.distanceFromListenerMeters, 2) + " m"
                                            : std::string("없음")) +
            " · 지연 " + decimal(row.presentationDelayMilliseconds, 1) + " ms · gain " +
            decimal(row.channelGain, 3) + (row.isGroupMuted ? " · 음소거" : "") +
            (row.isSoloed ? " · solo" : "") + " · " + std::string(caseName(row.recoveryPhase)) +
            " · " + healthSummary(row.playbackHealth);
    }
    return reply;
}

// Which status line a verb answers with.
enum class StatusLine {
    general,
    programAudio,
    headPointer,
    pulse,
    distance,
    stereoTest,
    listener,
    ambience,
    room
};

// Returns a reference into the state and not a copy, so text that has to outlive a change to the
// state must be copied by the caller, as run() does. headPointer leaves the switch and is answered
// by the last return, which gives every path a value.
const std::string& statusLine(const HostPublishedState& state, StatusLine line) {
    switch (line) {
        case StatusLine::general:
            return state.statusMessage;
        case StatusLine::programAudio:
            return state.programAudioStatus;
        case StatusLine::pulse:
            return state.synchronizedSurroundPulseStatus;
        case StatusLine::distance:
            return state.acousticCalibrationStatus;
        case StatusLine::stereoTest:
            return state.stereoTestStatus;
        case StatusLine::listener:
            return state.listenerLocalizationStatus;
        case StatusLine::ambience:
            return state.automaticAmbienceAdaptiveRuntimeStatus;
        case StatusLine::room:
            return state.roomAcousticMeasurementStatus;
        case StatusLine::headPointer:
            break;
    }
    return state.headPointerFocusStatus;
}

// Runs a verb's call and answers once it has had its first effect: its
// refusal when `accepted` (asked after the call) says the host did not act,
// the status line it changed, or the line as it stands after "접수됨".
template <typename Call, typename Accepted>
std::string run(HostCommandTarget& target, StatusLine line, Call call, Accepted accepted) {
    // This has to be a copy. A reference would show the new text after the call, and the
    // comparison below would then find no change.
    const std::string before = statusLine(target.state(), line);
    call();
    const std::string& after = statusLine(target.state(), line);
    // The refusal test comes before the comparison, so a refusal wins even when the line changed.
    // Say the line goes from A to B: the reply is kRefusedPrefix and B when not accepted, plain B
    // when accepted. If it stays at A, an accepted call answers kAcceptedPrefix and A. Both
    // callables are finished with before run() returns, so callers may capture their locals by
    // reference.
    if (!accepted()) return std::string(kRefusedPrefix) + escaped(after);
    if (after != before) return escaped(after);
    return std::string(kAcceptedPrefix) + escaped(after);
}

// For verbs where nothing is asked about acceptance. This form adds no refusal prefix: the reply
// is the changed line, or the unchanged one after kAcceptedPrefix.
template <typename Call>
std::string run(HostCommandTarget& target, StatusLine line, Call call) {
    return run(target, line, call, [] { return true; });
}

bool isConnected(const HostPublishedState& state, const DeviceID& receiver) {
    // A device may stand in either list, as a session or as a display, and one match is enough.
    // Verbs that need a connected device ask this first, so that an unknown UUID gets a fixed
    // answer and no call is made.
    return std::any_of(state.connectedDeviceSessions.begin(), state.connectedDeviceSessions.end(),
                       [&](const auto& session) { return session.id == receiver; }) ||
           std::any_of(state.connectedDisplays.begin(), state.connectedDisplays.end(),
                       [&](const auto& display) { return display.id == receiver; });
}

// A new attempt counts as the host's answer to a connection verb: one under
// way already makes the host refuse it.
template <typename Call>
std::string connectionVerb(HostCommandTarget& target, Call call) {
    // A stopped host is answered here without a call. When it runs, an attempt counts as new only
    // if none was in progress before the call and one is afterwards: with busy true, the test
    // below fails whatever the flag says later.
    if (!target.state().isRunning) return kHostStopped;
    const bool busy = target.isConnectionAttemptInProgress();
    return run(target, StatusLine::general, call,
               [&] { return !busy && target.isConnectionAttemptInProgress(); });
}

// The camera calibration's verbs. Measuring and confirming go on after the
// reply, which is the status line as the first step left it.
std::string calibrationVerb(std::string_view argument, HostCommandTarget& target) {
    const auto general = StatusLine::general;
    const auto& state = target.state();
    if (argument == "start") {
        // The acceptance tests in this function call target.state() again when they run, so they
        // judge the state the call left behind.
        return run(
            target, general, [&] { target.startCameraCalibration(); },
            [&] { return target.state().calibrationProgress.has_value(); });
    }
    if (argument == "apply") {
        // The proposal is checked first, so the reply can say that there is none instead of
        // repeating an unrelated status line. keep does the same, and cancel does it with the
        // progress.
        if (!state.calibrationProposal) return kNoProposal;
        return run(
            target, general, [&] { target.applyCalibrationProposal(); },
            [&] { return target.state().isValidatingCalibrationApplication; });
    }
    if (argument == "keep") {
        if (!state.calibrationProposal) return kNoProposal;
        return run(target, general, [&] { target.keepExistingLayout(); });
    }
    if (argument == "cancel") {
        if (!state.calibrationProgress) return kNoCalibration;
        return run(target, general, [&] { target.cancelCameraCalibration(); });
    }
    return kBadCalibrate;
}

// The left/right speaker test's verbs. A start the host refused replies
// with its refusal; the receipts' lines follow on the host's output.
std::string speakerTestVerb(std::string_view argument, HostCommandTarget& target) {
    const auto line = StatusLine::stereoTest;
    // A start is taken when it set a test running that was not before.
    const bool wasRunning = target.isSpeakerIdentificationTestRunning();
    // Shared by start, again and swap. run() evaluates it after the call, while wasRunning was
    // read before it, so a test that was already under way does not count as a start.
    const auto running = [&] { return !wasRunning && target.isSpeakerIdentificationTestRunning(); };
    const auto& pending = target.state().pendingSpeakerIdentificationPlan;
    if (argument == "start") {
        return run(
            target, line, [&] { target.startSpeakerIdentificationTest(std::nullopt); }, running);
    }
    if (argument == "again" || argument == "swap") {
        if (!pending) return kNoPendingPlan;
        // The plan is copied out before the call, because pending refers into the target's state
        // and a starting test may replace what is there. swap passes on the exchanged plan, again
        // the same one.
        const auto plan = argument == "swap" ? pending->swappingLeftAndRight() : *pending;
        return run(
            target, line, [&] { target.startSpeakerIdentificationTest(plan); }, running);
    }
    if (argument == "stop") {
        // Uses the reading taken on entry: with no test running, the target is not called at all.
        if (!wasRunning) return kNoSpeakerTest;
        return run(target, line, [&] { target.stopSpeakerIdentificationTest(); });
    }
    if (argument == "displays") {
        return run(
            target, line, [&] { target.applyConfirmedSpeakerDisplayPlacement(); },
            [&] { return target.state().confirmedSpeakerIdentificationPlan.has_value(); });
    }
    // "left " is five characters long, so the UUID starts at index 5. A bare "left" does not match
    // and gets the list of valid forms.
    if (argument.starts_with("left ")) {
        const auto device = receiverID(argument.substr(5));
        if (!device) return kBadConnectedReceiver;
        // Confirming has worked only if the pending plan is gone and a confirmed one exists. The
        // second half alone would not do, since a plan confirmed in an earlier test could still be
        // there.
        return run(
            target, line, [&] { target.confirmLeftSpeaker(*device); },
            [&] {
                return !target.state().pendingSpeakerIdentificationPlan &&
                       target.state().confirmedSpeakerIdentificationPlan.has_value();
            });
    }
    return kBadSpeakerTest;
}

// The speaker-group verbs. The mixer strip of a channel the group does not
// have is refused here: the host would ignore it without a word.
std::string speakerVerb(std::string_view verb, std::string_view argument,
                        HostCommandTarget& target) {
    // The forms without a UUID have to come before the identifier is parsed. Otherwise "solo
    // clear" or "role reset" would be read as a channel named "clear" or "reset" and refused.
    const auto audio = StatusLine::programAudio;
    if (verb == "pause" && argument.empty()) {
        if (!target.state().programAudioEnabled) return kNothingToPause;
        // The target offers a toggle, so success is seen as a flip: the flag is copied before the
        // call and has to differ afterwards. The same verb therefore both pauses and resumes.
        const bool paused = target.state().programAudioPaused;
        return run(
            target, audio, [&] { target.toggleProgramAudioGroupPause(); },
            [&] { return target.state().programAudioPaused != paused; });
    }
    if (verb == "mixer-reset" && argument.empty()) {
        return run(target, audio, [&] { target.resetProgramAudioMixer(); });
    }
    if (verb == "solo" && argument == "clear") {
        return run(target, audio, [&] { target.clearProgramAudioSolo(); });
    }
    if (verb == "role" && argument == "reset") {
        return run(target, audio, [&] { target.resetProgramAudioChannelRoles(); });
    }
    const auto split = channelAndRest(argument);
    const std::optional<DeviceID> channel = split.first;
    const std::string_view rest = split.second;
    if (!channel) return kBadChannel;
    // The group is asked for afresh each time this runs, and its rows are copied so that both
    // iterators come from one object. Callers check the value first, so a bad gain for an unknown
    // channel is reported as a bad gain.
    const auto isChannel = [&, id = *channel] {
        const auto rows = target.programAudioSpeakerGroup().rows;
        return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.id == id; });
    };
    if (verb == "gain") {
        const auto gain = decimalNumber(rest);
        // Both ends are included: 0 and 1 are valid gains, 1.01 and -0.1 are not.
        if (!gain || *gain < 0 || *gain > 1) return kBadGain;
        if (!isChannel()) return kNotAChannel;
        return run(target, audio, [&] { target.setProgramAudioChannelGain(*gain, *channel); });
    }
    if (verb == "mute") {
        if (rest != "on" && rest != "off") return kBadSwitch;
        if (!isChannel()) return kNotAChannel;
        return run(target, audio,
                   [&] { target.setProgramAudioChannelMuted(rest == "on", *channel); });
    }
    if (verb == "solo") {
        // The UUID is checked for form but not passed on. "solo UUID clear" makes the same call as
        // "solo clear", which names no channel.
        if (rest == "clear") return run(target, audio, [&] { target.clearProgramAudioSolo(); });
        if (rest != "on" && rest != "off") return kBadSolo;
        if (!isChannel()) return kNotAChannel;
        return run(target, audio,
                   [&] { target.setProgramAudioChannelSoloed(rest == "on", *channel); });
    }
    // trim and distance check only that the number is finite and do not test for membership of the
    // group. Limits and unknown channels are left to the target, whose status line is the answer.
    if (verb == "trim") {
        if (rest == "reset") {
            return run(target, audio, [&] { target.resetProgramAudioDelayTrim(*channel); });
        }
        const auto step = decimalNumber(rest);
        if (!step) return kBadTrim;
        return run(target, audio, [&] { target.setProgramAudioDelayTrim(*step, *channel); });
    }
    if (verb == "distance") {
        if (rest == "clear") {
            return run(target, audio, [&] { target.clearProgramAudioDistance(*channel); });
        }
        const auto step = decimalNumber(rest);
        if (!step) return kBadDistance;
        return run(target, audio, [&] { target.setProgramAudioDistance(*step, *channel); });
    }
    // role has no test of its own, being what remains after the branches above. A verb added to
    // isSpeakerVerb() therefore needs a branch before this point. Here too "reset" acts without
    // the channel, just as "role reset" does.
    if (rest == "reset") {
        return run(target, audio, [&] { target.resetProgramAudioChannelRoles(); });
    }
    const auto role = caseFromName<SurroundChannelRole>(rest);
    if (!role) return kBadRole;
    return run(target, audio, [&] { target.setProgramAudioChannelRole(*role, *channel); });
}

bool isSpeakerVerb(std::string_view verb) {
    // handle() asks this ahead of its own later branches, so a name listed here is answered by
    // speakerVerb() and never reaches them.
    for (std::string_view known :
         {"pause", "gain", "mute", "solo", "mixer-reset", "trim", "distance", "role"}) {
        if (verb == known) return true;
    }
    return false;
}

// The reply to a verb the channel does not know: every verb it does, and
// where their meanings are.
std::string unknownVerbText() {
    std::string text = "오류: 알 수 없는 명령입니다. ";
    // Looking back one row relies on verbs being contiguous in memory and on the rows of one verb
    // standing next to each other. Rows named lr, lr, room give "lr, room", while separated rows
    // would be named twice. The first row is excluded from the look back, as nothing precedes it.
    for (const Verb& verb : verbs) {
        // A verb of several rows (lr, room) is named once.
        if (&verb != &verbs.front() && (&verb - 1)->name() == verb.name()) continue;
        if (&verb != &verbs.front()) text.append(", ");
        text.append(verb.name());
    }
    text += " 중 하나를 쓰세요. 설명은 quorvel-host-headless --help에 있습니다.";
    return text;
}

// "2732x2048 @2x 60 Hz (native)": the pixels, the pixels per point, the
// refresh rate and the preset it came from.
std::string modeText(const DisplayModeOption& option) {
    // "%g" prints a scale without needless zeros, 2.0 as "2" and 1.5 as "1.5". With its six
    // significant digits a finite double takes at most 13 characters, so 16 bytes hold it with the
    // terminator.
    char scale[16];
    std::snprintf(scale, sizeof scale, "%g", option.mode.logicalScale);
    return std::to_string(option.mode.pixelWidth) + "x" + std::to_string(option.mode.pixelHeight) +
           " @" + scale + "x " + std::to_string(option.mode.refreshRate) + " Hz (" +
           std::string(caseName(option.preset)) + ")";
}

// `display-mode UUID` lists the modes, `display-mode UUID N` runs the N-th;
// the record and, when the display runs another, its rebuild answer.
std::string displayModeVerb(const DeviceID& receiver, std::string_view number,
                            HostCommandTarget& target) {
    // The list is fetched anew for each command. A number typed after an earlier listing therefore
    // counts into the list as it is now, not as it was shown then.
    const auto options = target.displayModeOptions(receiver);
    if (options.empty()) return kNoModes;
    if (number.empty()) {
        std::string reply;
        for (std::size_t index = 0; index < options.size(); ++index) {
            if (!reply.empty()) reply += " | ";
            reply += std::to_string(index + 1) + ": " + modeText(options[index]);
        }
        return reply;
    }
    const auto chosen = rowNumber(number);
    if (!chosen) return kBadNumber;
    // With three modes, 3 picks index 2 and 4 is refused. rowNumber() has already excluded 0, so
    // the subtraction below cannot wrap round.
    if (*chosen > options.size()) return kNoSuchMode;
    const DisplayMode mode = options[*chosen - 1].mode;
    return run(target, StatusLine::general, [&] { target.setReceiverDisplayMode(receiver, mode); });
}

// `appearance UUID STEP`: one step of one field, the panel brightness in
// percent (or the device's own), or the neutral look.
std::string appearanceVerb(const DeviceID& receiver, std::string_view step,
                           HostCommandTarget& target) {
    using Edit = HostCommandTarget::AppearanceEdit;
    // These steps have to match the whole argument. panel is not in the table because it carries a
    // value and is taken apart below.
    static constexpr std::pair<std::string_view, Edit> steps[] = {
        {"brightness+", Edit::brighter},
        {"brightness-", Edit::dimmer},
        {"contrast+", Edit::moreContrast},
        {"contrast-", Edit::lessContrast},
        {"saturation+", Edit::moreSaturation},
        {"saturation-", Edit::lessSaturation},
        {"warmer", Edit::warmer},
        {"cooler", Edit::cooler},
        {"reset", Edit::reset},
    };
    for (const auto& [name, edit] : steps) {
        if (step == name) {
            return run(target, StatusLine::general,
                       [&] { target.editDisplayAppearance(receiver, edit); });
        }
    }
    if (!step.starts_with("panel ")) return kBadAppearance;
    const std::string_view value = step.substr(6);
    std::optional<double> brightness;
    if (value != "device") {
        const auto percent = wholeNumber(value);
        // The value is a whole percentage with both ends included, handed over as a fraction:
        // "panel 45" passes 0.45. For "device" the optional stays empty, and that is how the
        // target is told to leave the brightness to the device.
        if (!percent || *percent < 10 || *percent > 100) return kBadAppearance;
        brightness = static_cast<double>(*percent) / 100.0;
    }
    return run(target, StatusLine::general,
               [&] { target.setDisplayPanelBrightness(receiver, brightness); });
}

// The numbers are positions in discoveredReceivers and usbDevices, the same lists that
// connect-nearby and usb index, so the order here has to stay that of the lists. Connected devices
// are shown with their UUID instead, since the verbs for them take one.
std::string receiverRows(const HostPublishedState& state) {
    std::string reply;
    auto append = [&](const std::string& part) {
        if (!reply.empty()) reply += " | ";
        reply += part;
    };
    std::size_t number = 1;
    for (const auto& receiver : state.discoveredReceivers) {
        append("nearby " + std::to_string(number++) + ": " + escaped(receiver.displayName) + " (" +
               std::string(title(receiver.linkKind)) + ")");
    }
    // The count starts again because each list has its own verb: "usb 1" is the first USB device
    // however many nearby ones precede it in the reply.
    number = 1;
    for (const auto& device : state.usbDevices) {
        append("usb " + std::to_string(number++) + ": " + escaped(device.displayName()));
    }
    for (const auto& session : state.connectedDeviceSessions) {
        append("connected: " + escaped(session.name) + " " + session.id.description());
    }
    return reply.empty() ? "기기 없음" : reply;
}

// The room measurement and its proposals: `room` lists them, `room start`
// and `room stop` answer with the room line, approvals with their own text.
std::string roomVerb(std::string_view argument, HostCommandTarget& target) {
    if (argument.empty()) return target.roomCorrectionRows();
    if (argument == "start") {
        return run(target, StatusLine::room, [&] { target.startRoomAcousticMeasurement(); });
    }
    if (argument == "stop") {
        return run(target, StatusLine::room, [&] { target.stopRoomAcousticMeasurement(); });
    }
    const bool approve = argument.starts_with("approve ");
    if (!approve && !argument.starts_with("reject ")) return kBadRoom;
    // "approve " has eight characters and "reject " seven, so the cut leaves just the target of
    // the decision.
    const std::string_view who = argument.substr(approve ? 8 : 7);
    // Stays empty for "all", which is how the target is told to decide for every speaker. A UUID
    // that does not parse is refused before that, so a typing mistake can never turn into "all".
    std::optional<DeviceID> speaker;
    if (who != "all") {
        speaker = receiverID(who);
        if (!speaker) return kBadRoom;
    }
    return escaped(approve ? target.approveRoomCorrection(speaker)
                           : target.rejectRoomCorrection(speaker));
}

}  // namespace

std::string escaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The byte is taken as unsigned because plain char may be signed; values from 0x80 up
        // would then be negative and fail the range tests below.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            // Doubling the backslash keeps the output unambiguous: a typed "\x0A" comes out as
            // "\\x0A", while a real newline comes out as "\x0A".
            out += "\\\\";
            continue;
        }
        if (byte >= 0x80) {
            // A multi-byte scalar stays when it is valid UTF-8 and not a
            // control or format character.
            std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            // The lead byte can promise more bytes than are left. When 0xEA is followed by one
            // last byte, the length drops from 3 to 2, the piece fails the UTF-8 check, and each
            // of the two bytes is written as hex on its own.
            length = std::min(length, text.size() - i);
            const std::string_view scalar = text.substr(i, length);
            if (length > 1 && isValidUTF8(scalar) && !containsControlCharacters(scalar)) {
                out += scalar;
                // The loop adds one itself, so only the remaining bytes of the scalar are skipped
                // here.
                i += length - 1;
                continue;
            }
        } else if (byte >= 0x20 && byte != 0x7F) {
            out += static_cast<char>(byte);
            continue;
        }
        // Room for a backslash, an x, two hex digits and the terminator. Control bytes, 0x7F and
        // bytes of invalid or refused sequences end up here, one at a time.
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02X", byte);
        out += code;
    }
    return out;
}

// Judges by the text alone, which is why run() and cursor-home put kRefusedPrefix in front of a
// refusal instead of reporting it separately.
bool isRefusal(std::string_view reply) {
    return reply.starts_with(kRefusedPrefix);
}

std::string unknownVerbReply() {
    return unknownVerbText();
}

std::string handle(std::string_view line, HostCommandTarget& target) {
    // One line ending is removed, newline first and carriage return second. In the other order a
    // "\r\n" ending would keep its '\r'. The length is measured afterwards, so the ending does not
    // count towards the limit.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaximumLineBytes) return kTooLong;
    const auto space = line.find(' ');
    // Without a blank, find() gives npos and the whole line is the verb. An empty line gives an
    // empty verb, matches nothing and gets the list of verbs.
    const std::string_view verb = line.substr(0, space);
    const std::string_view argument =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    const HostPublishedState& state = target.state();
    const auto general = StatusLine::general;

    // Verbs that take no argument match only when it is empty. "receivers x" passes every branch
    // and ends as an unknown command, and the same goes for the others written this way.
    if (verb == "receivers" && argument.empty()) return receiverRows(state);
    if (verb == "clocks" && argument.empty()) return deviceClockRows(state.deviceClockDiagnostics);
    if (verb == "speakers" && argument.empty()) {
        return speakerRows(target.programAudioSpeakerGroup(), target.hostID());
    }
    if (isSpeakerVerb(verb)) return speakerVerb(verb, argument, target);
    if (verb == "connect") {
        // Everything after the first blank is the address. Only its presence is checked here.
        if (argument.empty()) return kMissingAddress;
        // The host words its own refusal of a typed address, also while stopped.
        const bool busy = target.isConnectionAttemptInProgress();
        return run(
            target, general, [&] { target.connectManualAddress(std::string(argument)); },
            [&] { return !busy && target.isConnectionAttemptInProgress(); });
    }
    if (verb == "connect-nearby" || verb == "usb") {
        const auto number = rowNumber(argument);
        if (!number) return kBadNumber;
        if (verb == "usb") {
            if (*number > state.usbDevices.size()) return kNoSuchRow;
            // The row is copied before the call, because connecting may change the list it came
            // from while the call is still using it. The nearby receiver below is copied for the
            // same reason.
            const USBMuxDevice device = state.usbDevices[*number - 1];
            return connectionVerb(target, [&] { target.connectUSBDevice(device); });
        }
        if (*number > state.discoveredReceivers.size()) return kNoSuchRow;
        const DiscoveredReceiver receiver = state.discoveredReceivers[*number - 1];
        return connectionVerb(target, [&] { target.connectReceiver(receiver); });
    }
    if (verb == "code") {
        // Only the form is checked. The text is handed on as typed, with its blanks.
        if (!isCodeText(argument)) return kBadCode;
        // Without a pairing to take it the host drops the code and says so.
        return run(
            target, general, [&] { target.submitPairingCode(std::string(argument)); },
            [&] { return target.isConnectionAttemptInProgress(); });
    }
    if (verb == "cancel" && argument.empty()) {
        return run(target, general, [&] { target.cancelPairing(); });
    }
    if (verb == "disconnect") {
        if (argument == "all") {
            // A recovery already under way ignores a second one.
            const bool recovering = state.isEmergencyRecoveryRunning;
            // The test uses the flag as it was before the call, since the recovery started here
            // may set that same flag.
            return run(
                target, general, [&] { target.recoverCursorAndDisconnectAll(); },
                [&] { return !recovering; });
        }
        const auto receiver = receiverID(argument);
        if (!receiver) return kBadReceiver;
        if (!isConnected(state, *receiver)) return kNotConnected;
        return run(target, general, [&] { target.disconnectReceiver(*receiver); });
    }
    if (verb == "input-reconnect" && argument.empty()) {
        return run(target, general, [&] { target.reconnectRemoteInput(); });
    }
    if (verb == "cursor-to") {
        const auto receiver = receiverID(argument);
        if (!receiver) return kBadConnectedReceiver;
        if (!isConnected(state, *receiver)) return kNotConnected;
        // The call writes its result into this local and the acceptance test reads it. That works
        // because run() asks only after the call. window-pull, diagnostics and keyring use the
        // same pattern.
        bool moved = false;
        return run(
            target, general, [&] { moved = target.moveCursorToDisplay(*receiver); },
            [&] { return moved; });
    }
    if (verb == "window-pull") {
        const auto receiver = receiverID(argument);
        if (!receiver) return kBadConnectedReceiver;
        if (!isConnected(state, *receiver)) return kNotConnected;
        bool moved = false;
        return run(
            target, general, [&] { moved = target.pullFocusedWindow(*receiver); },
            [&] { return moved; });
    }
    if (verb == "window-recall" && argument.empty()) {
        return run(target, general, [&] { target.recallAllWindowsFromReceiverDisplays(); });
    }
    if (verb == "mirror" || verb == "extend") {
        const auto receiver = receiverID(argument);
        if (!receiver) return kBadConnectedReceiver;
        if (!isConnected(state, *receiver)) return kNotConnected;
        // The switch runs on; a refusal says why in the status line, a
        // display already so says nothing.
        const std::string before = state.statusMessage;
        return run(
            target, general,
            [&] {
                target.changePresentationMode(*receiver, verb == "mirror"
                                                             ? DisplayPresentationMode::mirrored
                                                             : DisplayPresentationMode::extended);
            },
            [&] {
                // With a transition pending the request was taken. With none and the line
                // unchanged, the display was already in that mode, which is no refusal. With none
                // and a changed line, the reply is a refusal with that line as its reason.
                return target.hasPresentationModeTransition(*receiver) ||
                       target.state().statusMessage == before;
            });
    }
    if (verb == "place" || verb == "nudge") {
        const auto [receiver, rest] = channelAndRest(argument);
        if (!receiver) return kBadConnectedReceiver;
        if (!isConnected(state, *receiver)) return kNotConnected;
        if (verb == "place") {
            const auto edge = caseFromName<DisplayEdge>(rest);
            if (!edge) return kBadEdge;
            return run(target, general, [&] { target.moveDisplay(*receiver, *edge); });
        }
        // "nudge UUID 120 -40" leaves "120 -40" here, giving 120 and -40. Both have to be valid
        // before the call, so one bad number means no movement at all.
        const auto split = rest.find(' ');
        if (split == std::string_view::npos) return kBadNudge;
        const auto dx = pointStep(rest.substr(0, split));
        const auto dy = pointStep(rest.substr(split + 1));
        if (!dx || !dy) return kBadNudge;
        return run(target, general, [&] { target.nudgeDisplay(*receiver, *dx, *dy); });
    }
    if (verb == "quality") {
        const auto [receiver, rest] = channelAndRest(argument);
        if (!receiver) return kBadConnectedReceiver;
        if (!isConnected(state, *receiver)) return kNotConnected;
        const auto profile = caseFromName<StreamQualityProfile>(rest);
        if (!profile) return kBadQuality;
        // The rebuilt stream says how it goes; the cap itself says nothing.
        return run(target, general, [&] { target.setQualityCap(*receiver, *profile); });
    }
    if (verb == "display-mode" || verb == "appearance") {
        const auto [receiver, rest] = channelAndRest(argument);
        if (!receiver) return kBadConnectedReceiver;
        if (!isConnected(state, *receiver)) return kNotConnected;
        // The rest may be empty: display-mode then lists its modes, while appearance answers with
        // the steps it knows.
        return verb == "display-mode" ? displayModeVerb(*receiver, rest, target)
                                      : appearanceVerb(*receiver, rest, target);
    }
    if (verb == "place-reset") {
        const auto receiver = receiverID(argument);
        if (!receiver) return kBadConnectedReceiver;
        if (!isConnected(state, *receiver)) return kNotConnected;
        return run(target, general, [&] { target.resetDisplayPlacement(*receiver); });
    }
    if (verb == "head-pointer") {
        if (argument != "on" && argument != "off") return kBadSwitch;
        return run(target, StatusLine::headPointer,
                   [&] { target.setHeadPointerFocusEnabled(argument == "on"); });
    }
    if (verb == "calibrate") return calibrationVerb(argument, target);
    if (verb == "pulse" || verb == "range") {
        // pulse and range share one grammar. This flag picks the status line, the calls and the
        // error text, so all three stay with the same verb.
        const bool pulse = verb == "pulse";
        const auto line = pulse ? StatusLine::pulse : StatusLine::distance;
        if (argument == "start") {
            return run(target, line, [&] {
                pulse ? target.startSurroundGroupPulse() : target.startAcousticCalibration();
            });
        }
        if (argument == "stop") {
            return run(target, line, [&] {
                pulse ? target.stopSurroundGroupPulse() : target.stopAcousticCalibration();
            });
        }
        return pulse ? kBadPulse : kBadRange;
    }
    if (verb == "listen") {
        if (argument == "start") {
            return run(target, StatusLine::listener, [&] { target.startListenerLocalization(); });
        }
        if (argument == "stop") {
            return run(target, StatusLine::listener, [&] { target.stopListenerLocalization(); });
        }
        return kBadListen;
    }
    if (verb == "ambience") {
        if (argument != "on" && argument != "off") return kBadSwitch;
        return run(target, StatusLine::ambience,
                   [&] { target.setAutomaticAmbienceAdaptiveEnabled(argument == "on"); });
    }
    if (verb == "room") return roomVerb(argument, target);
    if (verb == "lr") return speakerTestVerb(argument, target);
    if (verb == "cursor-home" && argument.empty()) {
        return target.moveCursorHome() ? std::string(kCursorHome)
                                       : std::string(kRefusedPrefix) + std::string(kNoCursorHome);
    }
    if (verb == "new-devices") {
        const auto preset = caseFromName<DeviceSessionPreset>(argument);
        const auto& choices = DeviceSessionPresets::connectionChoices;
        // A name the enum knows is still refused when it is not among connectionChoices, so the
        // error text should name the same presets as that list.
        if (!preset || std::find(choices.begin(), choices.end(), *preset) == choices.end())
            return kBadNewDevicePreset;
        return run(target, general, [&] { target.setNewDeviceSessionPreset(*preset); });
    }
    if (verb == "mode") {
        const auto split = argument.find(' ');
        if (split == std::string_view::npos) return kBadConnectedReceiver;
        const auto receiver = receiverID(argument.substr(0, split));
        if (!receiver) return kBadConnectedReceiver;
        const auto preset = primaryPreset(argument.substr(split + 1));
        if (!preset) return kBadPreset;
        // Asked before the call, because changing the mode may change the answer. The call is made
        // even when it is not allowed, so the target can word its reason in the status line that
        // the refusal then carries. The speaker verb works the same way.
        const bool allowed = target.canChangeSessionMode(*receiver, *preset);
        return run(
            target, general, [&] { target.changeSessionMode(*receiver, *preset); },
            [&] { return allowed; });
    }
    if (verb == "speaker") {
        const auto receiver = receiverID(argument);
        if (!receiver) return kBadConnectedReceiver;
        const bool offered = target.canAddSpeaker(*receiver);
        return run(
            target, general, [&] { target.addSpeaker(*receiver); }, [&] { return offered; });
    }
    if (verb == "permissions" && argument.empty()) {
        return run(target, general, [&] { target.continuePermissionSetup(); });
    }
    if (verb == "diagnostics" && argument.empty()) {
        bool written = false;
        return run(
            target, general, [&] { written = target.exportDiagnostics(); },
            [&] { return written; });
    }
    if (verb == "keyring" && argument.empty()) {
        bool opened = false;
        return run(
            target, general, [&] { opened = target.openKeychainAccess(); }, [&] { return opened; });
    }
    if (verb == "sound" || verb == "local-speaker") {
        if (argument != "on" && argument != "off") return kBadSwitch;
        const bool on = argument == "on";
        if (verb == "sound") {
            // Success means that the setting now equals the request. Repeating "sound on" while it
            // is on is therefore accepted, with the unchanged line after kAcceptedPrefix.
            // local-speaker is judged in the same way.
            return run(
                target, StatusLine::programAudio, [&] { target.setProgramAudioEnabled(on); },
                [&] { return target.state().programAudioEnabled == on; });
        }
        return run(
            target, StatusLine::programAudio, [&] { target.setIncludesMacLocalSpeaker(on); },
            [&] { return target.state().includesMacLocalSpeaker == on; });
    }
    if (verb == "volume") {
        const auto percent = wholeNumber(argument);
        // Zero is a valid volume, and wholeNumber() has already refused signs and fractions.
        // "volume 35" passes on 0.35.
        if (!percent || *percent > 100) return kBadVolume;
        const double volume = static_cast<double>(*percent) / 100.0;
        return run(target, StatusLine::programAudio, [&] { target.setProgramAudioVolume(volume); });
    }
    // Reached by unknown verbs and also by known ones whose argument did not fit their branch,
    // such as "cancel now".
    return unknownVerbText();
}

}  // namespace quorvel::HostCommandChannel
