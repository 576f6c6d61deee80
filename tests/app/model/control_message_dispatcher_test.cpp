/*
 * Feeds control messages to the host's dispatcher and checks what each one may cause: a refusal
 * that ends the session, a call into another part of the host, or a change of the receiver's
 * record. A test admits a simulated receiver with chosen roles, prepares the recording seams of
 * DispatchHarness (streams, audio, input, displays), dispatches a message, and then compares the
 * logged calls, the status line and the record. The log is usually cleared after the set-up so
 * that it holds the calls of the message under test. Notices to the receiver travel over its
 * connection, so they are awaited with pumpUntil, whereas host-side effects are checked at once.
 * Because a refusal ends the session, the table rows build a harness of their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/model/connection/pending_receiver.hpp"
#include "core/clock/clock_synchronization_service.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "tests/app/model/dispatch_harness.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;

// The shared text for kinds that a receiver has no business sending; kinds with a more specific
// text are listed separately in the first test.
constexpr const char* kGeneralRefusal =
    "수신 기기 역할에 허용되지 않는 제어 메시지를 차단했습니다.";

// Expands the index pack into one message per variant alternative. Constructing by index, not by
// type, also works when two alternatives hold the same type, and leaves every payload at its
// default value.
template <std::size_t... I>
std::vector<ControlMessage> defaultMessages(std::index_sequence<I...>) {
    return {ControlMessage{ControlMessage::Value(std::in_place_index<I>)}...};
}

// One message of every kind, each with its payload's default value.
std::vector<ControlMessage> everyKind() {
    // The count comes from the variant itself, so a newly added kind enters the list without an
    // edit here and then has to be placed in one of the tables of the test below.
    return defaultMessages(std::make_index_sequence<std::variant_size_v<ControlMessage::Value>>());
}

// Looks through all reasons the receiver was told, not just the latest, so a later notice cannot
// hide the expected one.
bool receivedNotice(const SimulatedReceiverApp& app, const std::string& reason) {
    for (const auto& said : app.disconnectReasons()) {
        if (said == reason) return true;
    }
    return false;
}

// Sorts every message kind into one of four groups: refused with the general text, refused with a
// text of its own, forwarded to one seam call, or handled inline. The first three are listed;
// whatever is left counts as inline and is checked by exclusion and by number.
TEST(ControlMessageDispatch, EveryKindIsRefusedForwardedOrHandled) {
    const std::set<Kind> refused = {Kind::pairingCommitment,
                                    Kind::pairingHello,
                                    Kind::trustedResumptionRequest,
                                    Kind::trustedResumptionResponse,
                                    Kind::pairingPINProof,
                                    Kind::pairingPINResponse,
                                    Kind::pairingConfirmation,
                                    Kind::identityClaim,
                                    Kind::beginDeviceSession,
                                    Kind::beginStream,
                                    Kind::streamConfiguration,
                                    Kind::cursorOverlayConfiguration,
                                    Kind::displayAppearance,
                                    Kind::displayLayout,
                                    Kind::inputGrant,
                                    Kind::inputGrantRevoked,
                                    Kind::calibrationCommand,
                                    Kind::ping,
                                    Kind::pong};
    // These kinds are refused like the ones above, but the status line and the notice name the
    // feature concerned. A kind belongs in one table only, since the final count subtracts the
    // size of each.
    const std::map<Kind, std::string> ownText = {
        {Kind::speakerSkinGroupContext,
         "수신 기기가 보낼 수 없는 스피커 스킨 제어를 차단했습니다."},
        {Kind::speakerSkinGroupSelection,
         "수신 기기가 보낼 수 없는 스피커 스킨 제어를 차단했습니다."},
        {Kind::speakerTest, "수신 기기가 보낼 수 없는 스피커 시험 명령을 차단했습니다."},
        {Kind::surroundGroupPulse, "수신 기기가 보낼 수 없는 동기화 펄스 명령을 차단했습니다."},
        {Kind::acousticCalibration, "수신 기기가 보낼 수 없는 음향 측정 명령을 차단했습니다."},
        {Kind::listenerLocalization,
         "수신 기기가 보낼 수 없는 사용자 음성 측정 명령을 차단했습니다."},
        {Kind::roomAcousticMeasurement,
         "수신 기기가 보낼 수 없는 룸 음향 측정 명령을 차단했습니다."},
        {Kind::roomAcousticSpeakerEmission,
         "수신 기기가 보낼 수 없는 룸 측정용 스피커 명령을 차단했습니다."},
        {Kind::programAudio, "수신 기기가 보낼 수 없는 컴퓨터 소리 제어 명령을 차단했습니다."},
        {Kind::deviceClock, "수신 기기가 보낼 수 없는 공통 시계 명령을 차단했습니다."},
        {Kind::windowTransferResponse, "수신 기기가 보낼 수 없는 창 이동 응답을 차단했습니다."},
        {Kind::calibrationSurfaceValidationRequest,
         "수신 기기가 보낼 수 없는 화면 상태 확인 요청을 차단했습니다."},
    };
    // Forwarded kinds and the seam call each reaches; the two clock replies
    // carry their arrival time.
    const std::map<Kind, std::string> forwarded = {
        {Kind::deviceSessionRoleUpgradeResult, "upgrade"},
        {Kind::speakerSkinGroupSelectionRequest, "handleSpeakerSkinGroupSelectionRequest"},
        {Kind::speakerTestReceipt, "handleSpeakerTestReceipt"},
        {Kind::surroundGroupPulseReceipt, "handleSurroundGroupPulseReceipt"},
        {Kind::acousticCalibrationStatus, "handleAcousticCalibrationStatus"},
        {Kind::acousticCalibrationObservation, "handleAcousticCalibrationObservation"},
        {Kind::listenerLocalizationStatus, "handleListenerLocalizationStatus"},
        {Kind::listenerArrivalObservation, "handleListenerArrivalObservation"},
        {Kind::speakerPlacementMotion, "handleSpeakerPlacementMotion"},
        {Kind::roomAcousticMeasurementStatus, "handleRoomAcousticMeasurementStatus"},
        {Kind::roomAcousticMeasurementReport, "handleRoomAcousticMeasurementReport"},
        {Kind::roomAcousticSpeakerEmissionReceipt, "handleRoomAcousticSpeakerEmissionReceipt"},
        {Kind::programAudioClockReply, "handleProgramAudioClockReply"},
        {Kind::programAudioRemoteCommand, "handleProgramAudioRemoteCommand"},
        {Kind::deviceClockReply, "handleDeviceClockReply"},
        {Kind::deviceClockAcknowledgement, "handleDeviceClockAcknowledgement"},
        {Kind::calibrationObservation, "handleCalibrationObservation"},
        {Kind::calibrationDeclined, "handleCalibrationDeclined"},
        {Kind::calibrationSurfaceValidationResponse, "handleCalibrationSurfaceValidationResponse"},
    };
    const auto messages = everyKind();
    // A deliberate tripwire: adding or removing a kind fails here first, which forces a decision
    // on which group the new kind belongs to.
    ASSERT_EQ(messages.size(), 66u);
    std::size_t inline_ = 0;
    // Kinds that are not refused share one harness and one admitted receiver; the refused ones
    // each get a new harness, because the refusal ends their session.
    DispatchHarness shared;
    auto listener = DispatchHarness::app("거실 iPad");
    shared.admit(listener, DeviceSessionRoles::display);
    for (const auto& message : messages) {
        const Kind kind = message.kind();
        const std::string what(caseName(kind));
        std::optional<std::string> refusal;
        if (refused.contains(kind)) refusal = kGeneralRefusal;
        if (auto own = ownText.find(kind); own != ownText.end()) refusal = own->second;
        if (refusal) {
            DispatchHarness h;
            auto receiver = DispatchHarness::app("거실 iPad");
            h.admit(receiver, DeviceSessionRoles::display);
            h.dispatch(message, receiver);
            EXPECT_TRUE(h.endedWith(receiver, *refusal)) << what << ": " << h.status();
            EXPECT_TRUE(h.pumpUntil([&] { return receivedNotice(receiver, *refusal); })) << what;
            continue;
        }
        // Both recorders are emptied before each message, so that what they hold afterwards was
        // caused by this kind alone.
        shared.log.clear();
        shared.upgradeResults.clear();
        const std::uint64_t at = 123'456'789;
        shared.dispatcher->handleControlMessage(message, listener.id, at);
        if (auto call = forwarded.find(kind); call != forwarded.end()) {
            EXPECT_NE(shared.record(listener), nullptr) << what;
            // The role-upgrade result is reported through its own callback and not through the
            // call log, so it is checked there and skips the log comparison.
            if (kind == Kind::deviceSessionRoleUpgradeResult) {
                EXPECT_EQ(shared.upgradeResults, std::vector<DeviceID>{listener.id}) << what;
                continue;
            }
            ASSERT_EQ(shared.log.calls.size(), 1u) << what;
            EXPECT_EQ(shared.log.calls[0].name, call->second) << what;
            EXPECT_EQ(shared.log.calls[0].sender, listener.id) << what;
            // The two clock replies need their arrival time for the clock calculation, so it must
            // come through unchanged. For the other forwarded kinds the time must be absent, not
            // zero.
            const bool timed =
                kind == Kind::programAudioClockReply || kind == Kind::deviceClockReply;
            EXPECT_EQ(shared.log.calls[0].receivedAt,
                      timed ? std::optional<std::uint64_t>(at) : std::nullopt)
                << what;
            continue;
        }
        // Handled inline: by its own checks, never by a forwarding or the
        // general refusal.
        ++inline_;
        EXPECT_NE(shared.status(), kGeneralRefusal) << what;
        for (const auto& call : shared.log.calls) {
            // rfind with position 0 is a prefix test: an inline kind must not reach a seam
            // function whose name starts with "handle". The stream-configuration confirmation is
            // exempt, because the inline code passes it on under such a name after checking it.
            EXPECT_EQ(
                call.name.rfind("handle", 0) == 0 && call.name != "handleStreamConfigurationReady",
                false)
                << what << " reached " << call.name;
        }
        // A default payload can fail an inline kind's own checks and end the session. Admitting
        // the receiver again gives the next kind a live session to act on.
        if (!shared.record(listener)) shared.admit(listener, DeviceSessionRoles::display);
    }
    // With 19 general refusals, 12 specific ones and 19 forwarded kinds, 16 of the 66 must have
    // been handled inline. A kind listed in two tables, or missing from its table, breaks this
    // sum.
    EXPECT_EQ(inline_, 66u - refused.size() - ownText.size() - forwarded.size());
}

// A receiver that says goodbye is closed without being sent a notice in return. A valid reason
// also pauses automatic reconnection for that device; an invalid one closes the session but sets
// no pause.
TEST(ControlMessageDispatch, AGoodbyeClosesWithoutANoticeAndPausesReconnectOnlyWhenValid) {
    const std::string suffix =
        " 자동 재연결은 이 컴퓨터에서 앱을 실행하는 동안 일시 중지됩니다. 다시 사용하려면 주변 "
        "기기에서 직접 연결하세요.";
    struct Case {
        const char* what;
        std::string reason;
        // This field does double duty: its text is the expected status line, and its presence
        // tells whether the reconnect pause is expected.
        std::optional<std::string> status;  // none: refused as invalid
    };
    // The reason ends up in the status line, so it must be fit to show: blank text, 513 bytes and
    // a control character are all turned down. The valid text is quoted between a fixed opening
    // and the suffix that explains the pause.
    const Case cases[] = {
        {"valid", "사용자가 화면을 닫았습니다.",
         "수신기가 연결을 종료했습니다: 사용자가 화면을 닫았습니다." + suffix},
        {"only spaces", "    ", std::nullopt},
        {"513 bytes", std::string(513, 'a'), std::nullopt},
        {"control character", "끊습니다\x07", std::nullopt},
    };
    for (const auto& c : cases) {
        DispatchHarness h;
        auto receiver = DispatchHarness::app("거실 iPad");
        h.admit(receiver, DeviceSessionRoles::display);
        h.dispatch(ControlMessage::make<Kind::disconnect>(c.reason), receiver);
        const std::string expected =
            c.status.value_or("올바르지 않은 연결 종료 통지를 차단했습니다.");
        EXPECT_TRUE(h.endedWith(receiver, expected)) << c.what << ": " << h.status();
        EXPECT_EQ(h.state().automaticReconnectSuppressed.contains(receiver.id),
                  c.status.has_value())
            << c.what;
        // Waits for the connection to end before looking for a notice; checking straight away
        // would pass even if one were still on its way. The result of the wait itself is not
        // asserted.
        h.pumpUntil([&] { return !receiver.terminations.empty(); }, 5s);
        EXPECT_TRUE(receiver.disconnectReasons().empty()) << c.what;
    }
}

// --- description and channels ---------------------------------------------------------

Bytes token(std::uint8_t fill, std::size_t size = 16) {
    // Sixteen bytes is the token size the handlers accept. Cases that want a refusal for size ask
    // for 15, and a different fill byte stands for a different token.
    return Bytes(size, fill);
}

// What a row expects to happen. The text is compared for disconnect and statusOnly; accepted rows
// leave it empty and are judged by their calls and the record.
struct Outcome {
    enum Type { disconnect, statusOnly, ignored, accepted } type;
    std::string text;
};

// Covers the three messages with which a receiver announces the port and token of its video,
// cursor and audio channels. The first valid announcement fixes both values for the session: an
// identical repeat is accepted, a differing one ends the session.
TEST(ReceiverChannels, AnnouncementsAreCheckedAgainstTheSessionAndSetOnce) {
    using Step = std::function<ControlMessage(const DeviceID&)>;
    // Returns a function instead of a message because the receiver's ID is known only once the row
    // has created its receiver. The inner lambda captures by value, since port and token are gone
    // when the outer call returns.
    auto video = [](std::uint16_t port, Bytes t) {
        return [=](const DeviceID& r) {
            return ControlMessage::make<Kind::receiverReady>(r, port, t);
        };
    };
    auto cursorReady = [](std::uint16_t port, Bytes t) {
        return [=](const DeviceID& r) {
            return ControlMessage::make<Kind::cursorChannelReady>(r, port, t);
        };
    };
    auto audioReady = [](std::uint16_t port, Bytes t) {
        return [=](const DeviceID& r) {
            return ControlMessage::make<Kind::programAudioReady>(r, port, t);
        };
    };
    struct Case {
        const char* what;
        DeviceSessionRoles roles;
        // Announcements dispatched before the one under test, to bring the session into the state
        // the row needs. Their calls are cleared from the log.
        std::vector<Step> before;
        Step step;
        Outcome outcome;
        std::vector<std::string> calls;  // by the last step
    };
    // Video and cursor share one token, and whichever arrives second must match, so the mismatch
    // is tested in both orders. The audio token is independent: 9 beside a video token of 1 is
    // accepted. Repeats differ by channel: a repeated video announcement sets up the cursor
    // channel again but does not start the stream a second time, while a repeated audio
    // announcement makes both of its calls again. Port 0, a 15-byte token or a channel outside the
    // session's roles ends the session.
    const Case cases[] = {
        {"video first time",
         DeviceSessionRoles::display,
         {},
         video(7000, token(1)),
         {Outcome::accepted, ""},
         {"startNetworkVideoStream", "setupCursorChannel"}},
        {"video port 0",
         DeviceSessionRoles::display,
         {},
         video(0, token(1)),
         {Outcome::disconnect, "올바르지 않은 영상 세션 정보를 차단했습니다."},
         {}},
        {"video 15-byte token",
         DeviceSessionRoles::display,
         {},
         video(7000, token(1, 15)),
         {Outcome::disconnect, "올바르지 않은 영상 세션 정보를 차단했습니다."},
         {}},
        {"video repeated",
         DeviceSessionRoles::display,
         {video(7000, token(1))},
         video(7000, token(1)),
         {Outcome::accepted, ""},
         {"setupCursorChannel"}},
        {"video port changed",
         DeviceSessionRoles::display,
         {video(7000, token(1))},
         video(7001, token(1)),
         {Outcome::disconnect, "진행 중인 영상 세션 정보를 바꾸려는 요청을 차단했습니다."},
         {}},
        {"video token changed",
         DeviceSessionRoles::display,
         {video(7000, token(1))},
         video(7000, token(2)),
         {Outcome::disconnect, "진행 중인 영상 세션 정보를 바꾸려는 요청을 차단했습니다."},
         {}},
        {"video unasked",
         DeviceSessionRoles::audio,
         {},
         video(7000, token(1)),
         {Outcome::disconnect, "요청하지 않은 영상 통로 준비 응답을 차단했습니다."},
         {}},
        {"cursor then video with another token",
         DeviceSessionRoles::display,
         {cursorReady(7100, token(1))},
         video(7000, token(2)),
         {Outcome::disconnect, "영상과 커서 세션 토큰이 달라 연결을 차단했습니다."},
         {}},
        {"video then cursor with another token",
         DeviceSessionRoles::display,
         {video(7000, token(1))},
         cursorReady(7100, token(2)),
         {Outcome::disconnect, "영상과 커서 세션 토큰이 달라 연결을 차단했습니다."},
         {}},
        {"cursor port 0",
         DeviceSessionRoles::display,
         {},
         cursorReady(0, token(1)),
         {Outcome::disconnect, "올바르지 않은 커서 통로 준비 응답을 차단했습니다."},
         {}},
        {"cursor repeated",
         DeviceSessionRoles::display,
         {cursorReady(7100, token(1))},
         cursorReady(7100, token(1)),
         {Outcome::accepted, ""},
         {"setupCursorChannel"}},
        {"cursor port changed",
         DeviceSessionRoles::display,
         {cursorReady(7100, token(1))},
         cursorReady(7101, token(1)),
         {Outcome::disconnect, "진행 중인 커서 세션 정보를 바꾸려는 요청을 차단했습니다."},
         {}},
        {"audio from a display session",
         DeviceSessionRoles::display,
         {},
         audioReady(7200, token(3)),
         {Outcome::disconnect, "요청하지 않은 오디오 통로 준비 응답을 차단했습니다."},
         {}},
        {"audio first time",
         DeviceSessionRoles::audio,
         {},
         audioReady(7200, token(3)),
         {Outcome::accepted, ""},
         {"startProgramAudioSender", "sendSpeakerSkinGroupContext"}},
        {"audio repeated",
         DeviceSessionRoles::audio,
         {audioReady(7200, token(3))},
         audioReady(7200, token(3)),
         {Outcome::accepted, ""},
         {"startProgramAudioSender", "sendSpeakerSkinGroupContext"}},
        {"audio 15-byte token",
         DeviceSessionRoles::audio,
         {},
         audioReady(7200, token(3, 15)),
         {Outcome::disconnect, "올바르지 않은 오디오 세션 정보를 차단했습니다."},
         {}},
        {"audio changed",
         DeviceSessionRoles::audio,
         {audioReady(7200, token(3))},
         audioReady(7200, token(4)),
         {Outcome::disconnect, "진행 중인 오디오 세션 정보를 바꾸려는 요청을 차단했습니다."},
         {}},
        {"audio token unlike video",
         DeviceSessionRoles::displayAndAudio,
         {video(7000, token(1))},
         audioReady(7200, token(9)),
         {Outcome::accepted, ""},
         {"startProgramAudioSender", "sendSpeakerSkinGroupContext"}},
    };
    for (const auto& c : cases) {
        DispatchHarness h;
        auto receiver = DispatchHarness::app("거실 iPad");
        h.admit(receiver, c.roles);
        for (const auto& step : c.before) h.dispatch(step(receiver.id), receiver);
        // A copy, not a pointer: the step may change the record or end the session, and the
        // comparison further down needs the values from before.
        const PendingReceiver before = *h.record(receiver);
        h.log.clear();
        // A known status line keeps a text left by the set-up from passing for the result of the
        // step.
        h.set([](HostPublishedState& s) { s.statusMessage = "before"; });
        h.dispatch(c.step(receiver.id), receiver);
        if (c.outcome.type == Outcome::disconnect) {
            EXPECT_TRUE(h.endedWith(receiver, c.outcome.text)) << c.what << ": " << h.status();
            EXPECT_TRUE(h.pumpUntil([&] { return receivedNotice(receiver, c.outcome.text); }))
                << c.what;
            continue;
        }
        // An assertion and not an expectation, because the checks below dereference the record.
        ASSERT_NE(h.record(receiver), nullptr) << c.what;
        EXPECT_EQ(h.log.names(), c.calls) << c.what;
        // The row's name selects these extra checks, so a repeat case must keep the word
        // "repeated" in its name, or it silently loses them.
        if (std::string(c.what).find("repeated") != std::string::npos) {
            // A repeat changes nothing that was set.
            EXPECT_EQ(h.record(receiver)->videoPort, before.videoPort) << c.what;
            EXPECT_EQ(h.record(receiver)->cursorSessionToken, before.cursorSessionToken) << c.what;
            EXPECT_EQ(h.record(receiver)->audioSessionToken, before.audioSessionToken) << c.what;
        }
    }
    // A receiver naming another device in its announcement is refused too.
    DispatchHarness h;
    auto receiver = DispatchHarness::app("거실 iPad");
    h.admit(receiver, DeviceSessionRoles::display);
    // Port, token and role are all acceptable here, so the foreign device ID is the sole reason
    // for the refusal. It shares its text with a channel that was not asked for.
    h.dispatch(video(7000, token(1))(DeviceID::random()), receiver);
    EXPECT_TRUE(h.endedWith(receiver, "요청하지 않은 영상 통로 준비 응답을 차단했습니다."));
}

// A receiver describes its device, and the host either stores the description and starts or adapts
// the stream, or refuses it. The record must hold exactly the description that was sent, and the
// roles granted at admission must then be active.
TEST(ReceiverDescription, ADescriptionIsNegotiatedOrRefused) {
    struct Case {
        const char* what;
        DeviceSessionRoles roles;
        // Built from the row's own receiver, so that the description carries its real ID unless
        // the row replaces it on purpose.
        std::function<ReceiverDescriptor(const SimulatedReceiverApp&)> descriptor;
        // This flag and the next are answers given by the stream seam: whether the new description
        // alters the stream, and whether a stream is running. Together they choose between
        // starting a stream and reconfiguring the current one.
        bool changesStream;
        bool streaming;
        Outcome outcome;
        std::vector<std::string> calls;
    };
    auto ipad = [](const SimulatedReceiverApp& app) {
        return DispatchHarness::descriptorOf(app, DevicePlatform::iPadOS);
    };
    // A foreign ID is answered with a status line alone and the session stays, whereas an unusable
    // role or an invalid description ends it. When the description changes the stream, calibration
    // is cancelled and a layout transaction begun before the stream is touched; that order is part
    // of the expectation, because names() is compared as a sequence.
    const Case cases[] = {
        {"first description",
         DeviceSessionRoles::displayAndAudio,
         ipad,
         false,
         false,
         {Outcome::accepted, ""},
         {"startNetworkVideoStream"}},
        {"another device's id",
         DeviceSessionRoles::display,
         [](const SimulatedReceiverApp& app) {
             auto d = DispatchHarness::descriptorOf(app, DevicePlatform::iPadOS);
             // The rest of the description stays valid, so the ID mismatch is what the dispatcher
             // reacts to.
             d.id = DeviceID::random();
             return d;
         },
         false,
         false,
         {Outcome::statusOnly, "인증된 기기와 화면 설명의 ID가 달라 요청을 차단했습니다."},
         {}},
        {"a Mac asking for audio",
         DeviceSessionRoles::audio,
         [](const SimulatedReceiverApp& app) {
             return DispatchHarness::descriptorOf(app, DevicePlatform::macOS);
         },
         false,
         false,
         {Outcome::disconnect,
          "요청한 화면·오디오 역할을 이 기기에서 안전하게 사용할 수 없습니다."},
         {}},
        {"an invalid description",
         DeviceSessionRoles::display,
         [](const SimulatedReceiverApp& app) {
             auto d = DispatchHarness::descriptorOf(app, DevicePlatform::iPadOS);
             // A refresh rate of zero makes the description invalid by itself. The refusal uses
             // the same text as a role the device cannot serve.
             d.capabilities.maximumRefreshRate = 0;
             return d;
         },
         false,
         false,
         {Outcome::disconnect,
          "요청한 화면·오디오 역할을 이 기기에서 안전하게 사용할 수 없습니다."},
         {}},
        {"a change while streaming",
         DeviceSessionRoles::display,
         ipad,
         true,
         true,
         {Outcome::accepted, ""},
         {"cancelCameraCalibration", "beginCalibrationLayoutTransaction",
          "handleDisplayConfigurationChange"}},
        {"a change with no stream",
         DeviceSessionRoles::display,
         ipad,
         true,
         false,
         {Outcome::accepted, ""},
         {"cancelCameraCalibration", "beginCalibrationLayoutTransaction",
          "startNetworkVideoStream"}},
    };
    for (const auto& c : cases) {
        DispatchHarness h;
        auto receiver = DispatchHarness::app("거실 iPad");
        h.admit(receiver, c.roles);
        h.recordedStreams.changesStream = c.changesStream;
        h.recordedStreams.streaming = c.streaming;
        // Calibration is marked as running in all rows, yet its cancellation is expected only
        // where the description changes the stream.
        h.displays.calibrating = true;
        h.log.clear();
        const auto descriptor = c.descriptor(receiver);
        h.dispatch(ControlMessage::make<Kind::receiverDescriptor>(descriptor), receiver);
        if (c.outcome.type == Outcome::disconnect) {
            EXPECT_TRUE(h.endedWith(receiver, c.outcome.text)) << c.what << ": " << h.status();
            continue;
        }
        ASSERT_NE(h.record(receiver), nullptr) << c.what;
        EXPECT_EQ(h.log.names(), c.calls) << c.what;
        if (c.outcome.type == Outcome::statusOnly) {
            EXPECT_EQ(h.status(), c.outcome.text) << c.what;
            // A refused ID must leave nothing behind; a stored description would later be taken
            // for the receiver's own.
            EXPECT_FALSE(h.record(receiver)->descriptor) << c.what;
            continue;
        }
        EXPECT_EQ(h.record(receiver)->descriptor, descriptor) << c.what;
        EXPECT_EQ(h.record(receiver)->connectionState.activeRoles(), c.roles) << c.what;
    }
}

// A readiness report counts only in a session opened for that purpose and on the right kind of
// device. The platform is known from an earlier description, so a receiver that has not described
// itself is refused as well.
TEST(ReceiverReadiness, SensorAndControllerReadinessNeedTheirOwnSession) {
    // A complete, valid report for the given device: permissions granted, both revisions set, a
    // mono microphone at 48 kHz. A refused row therefore fails through its session or platform and
    // not through the report.
    auto readiness = [](const DeviceID& id) {
        ReferenceCalibrationSensorReadiness r;
        r.receiverID = id;
        r.supportsRearCamera = true;
        r.cameraPermissionGranted = true;
        r.microphonePermissionGranted = true;
        r.cameraConfigurationRevision = Uuid::random();
        r.microphoneProfile.sampleRate = 48'000;
        r.microphoneProfile.channelCount = 1;
        r.microphoneProfile.routeRevision = Uuid::random();
        return r;
    };
    struct Case {
        const char* what;
        DeviceSessionRoles roles;
        std::optional<DevicePlatform> platform;
        bool sensor;  // else the controller message
        std::optional<std::string> refusal;
    };
    // A wrong role and a missing description get the text for an unrequested report. An iPad in a
    // genuine sensor session gets the other text, because there the request was real but the
    // device does not qualify. The accepted row shows that the dispatcher still honours a
    // controller session once it has been admitted.
    const Case cases[] = {
        {"sensor from a display-and-audio session", DeviceSessionRoles::displayAndAudio,
         DevicePlatform::iOS, true, "요청하지 않은 보정 센서 준비 응답을 차단했습니다."},
        {"sensor without a description", DeviceSessionRoles::calibrationSensor, std::nullopt, true,
         "요청하지 않은 보정 센서 준비 응답을 차단했습니다."},
        {"sensor on an iPad", DeviceSessionRoles::calibrationSensor, DevicePlatform::iPadOS, true,
         "전용 iPhone 보정 센서의 카메라·마이크 상태를 확인하지 못했습니다."},
        {"controller on an iPad", DeviceSessionRoles::inputController, DevicePlatform::iPadOS,
         false, "요청하지 않은 iPhone 트랙패드 준비 응답을 차단했습니다."},
        {"controller from a display session", DeviceSessionRoles::display, DevicePlatform::iOS,
         false, "요청하지 않은 iPhone 트랙패드 준비 응답을 차단했습니다."},
        {"controller on an iPhone", DeviceSessionRoles::inputController, DevicePlatform::iOS, false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        DispatchHarness h;
        auto receiver = DispatchHarness::app("보정 iPhone");
        h.admit(receiver, c.roles);
        // The description goes in before the report, since the dispatcher takes the platform from
        // the record; rows without a platform leave the record undescribed.
        if (c.platform) h.describe(receiver, *c.platform);
        h.dispatch(c.sensor ? ControlMessage::make<Kind::referenceCalibrationSensorReady>(
                                  readiness(receiver.id))
                            : ControlMessage::make<Kind::inputControllerReady>(receiver.id),
                   receiver);
        if (c.refusal) {
            EXPECT_TRUE(h.endedWith(receiver, *c.refusal)) << c.what << ": " << h.status();
            // Being refused is not enough: the receiver must also not have been marked ready
            // before the session was closed.
            EXPECT_TRUE(h.readyMarks.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(h.readyMarks.size(), 1u) << c.what;
        EXPECT_EQ(h.readyMarks[0].second, c.roles) << c.what;
    }
    // Calibration sensors are admitted alone; the readiness is kept until the
    // receiver leaves.
    DispatchHarness h;
    auto sensor = DispatchHarness::app("보정 iPhone");
    h.admit(sensor, DeviceSessionRoles::calibrationSensor);
    h.describe(sensor, DevicePlatform::iOS);
    h.dispatch(ControlMessage::make<Kind::referenceCalibrationSensorReady>(readiness(sensor.id)),
               sensor);
    // Guards the checks that need an accepted report. If the report was refused, the other branch
    // fails the test and prints the status line, which names the refusal.
    if (h.record(sensor) != nullptr && h.readyMarks.size() == 1) {
        EXPECT_TRUE(h.dispatcher->referenceCalibrationSensorReadiness().contains(sensor.id));
        h.controller->cleanupReceiver(sensor.id, "bye", true);
        // The stored readiness goes with the receiver. Were it kept, the host would go on counting
        // a sensor that is no longer connected.
        EXPECT_FALSE(h.dispatcher->referenceCalibrationSensorReadiness().contains(sensor.id));
    } else {
        ADD_FAILURE() << "a valid sensor report was refused: " << h.status();
    }
}

// --- stream reports ------------------------------------------------------------------------

ReceiverStatistics statisticsWith(double roundTrip) {
    // Varies the round trip alone and gives the decode time a plausible value, so that a refusal
    // can be traced to the round trip.
    ReceiverStatistics statistics;
    statistics.roundTripMilliseconds = roundTrip;
    statistics.decodeMilliseconds = 4;
    return statistics;
}

// Invalid numbers end the session before they can reach the stream adaptation. Valid samples are
// limited in rate by an instant kept per accepted sample, and that instant is measured on the
// continuous clock.
TEST(StreamReports, StatisticsAreValidatedThrottledAndHandedToTheStream) {
    struct Case {
        const char* what;
        double roundTrip;
        std::optional<std::string> refusal;
    };
    // NaN has to be caught explicitly, because every ordered comparison with it is false and a
    // plain "less than zero" test would let it through.
    const Case invalid[] = {
        {"negative", -1, "올바르지 않은 수신 통계를 차단했습니다."},
        {"NaN", std::nan(""), "올바르지 않은 수신 통계를 차단했습니다."},
        {"infinite", std::numeric_limits<double>::infinity(),
         "올바르지 않은 수신 통계를 차단했습니다."},
    };
    for (const auto& c : invalid) {
        DispatchHarness h;
        auto receiver = DispatchHarness::app("거실 iPad");
        h.admit(receiver, DeviceSessionRoles::display);
        h.dispatch(ControlMessage::make<Kind::statistics>(statisticsWith(c.roundTrip)), receiver);
        EXPECT_TRUE(h.endedWith(receiver, *c.refusal)) << c.what;
    }

    DispatchHarness h;
    auto receiver = DispatchHarness::app("거실 iPad");
    h.admit(receiver, DeviceSessionRoles::display);
    const auto sample = ControlMessage::make<Kind::statistics>(statisticsWith(12));
    // Without a stream only the throttle instant moves.
    h.dispatch(sample, receiver);
    // No stream is running yet, so nothing is adapted, but this sample still starts the interval
    // that the next ones are measured against.
    EXPECT_EQ(h.log.count("adaptStream"), 0);
    h.recordedStreams.streaming = true;
    h.clock.advance(100ms);  // 100 ms after the first: ignored, instant kept
    h.dispatch(sample, receiver);
    EXPECT_EQ(h.log.count("adaptStream"), 0);
    // The ignored sample did not restart the interval: 100 plus 150 ms reach the required 250. Had
    // it done so, only 150 ms would have passed and this sample would be dropped too.
    h.clock.advance(150ms);  // 250 ms after the first
    h.dispatch(sample, receiver);
    ASSERT_EQ(h.log.count("adaptStream"), 1);
    // The stream is handed the current continuous time, not the time at which the throttle last
    // let a sample through.
    EXPECT_EQ(h.log.calls.back().receivedAt, h.clock.continuousNanoseconds());
    // The continuous clock counts sleep.
    h.clock.sleep(250ms);
    h.dispatch(sample, receiver);
    EXPECT_EQ(h.log.count("adaptStream"), 2);
    // A reason from the stream ends the session with it.
    h.recordedStreams.adaptReason =
        "심각한 발열이 계속되어 기기를 식힐 수 있도록 확장 화면을 안전하게 종료했습니다.";
    // A further full interval is needed, otherwise the throttle would drop the sample before the
    // stream could return its reason.
    h.clock.advance(250ms);
    h.dispatch(sample, receiver);
    EXPECT_TRUE(h.endedWith(receiver, *h.recordedStreams.adaptReason));
    EXPECT_TRUE(
        h.pumpUntil([&] { return receivedNotice(receiver, *h.recordedStreams.adaptReason); }));
}

// Both messages name a device, but a foreign ID is treated differently: a key-frame request is
// ignored, while a configuration confirmation ends the session. A confirmation of an outdated
// configuration from the right device is harmless and ignored.
TEST(StreamReports, ConfigurationConfirmationsAndKeyFramesNameTheSender) {
    DispatchHarness h;
    auto receiver = DispatchHarness::app("거실 iPad");
    h.admit(receiver, DeviceSessionRoles::display);
    const Uuid current = Uuid::random();
    // The seam reports this ID as the configuration in force. A confirmation has to match it to be
    // passed on, because an older one may still be under way when the stream has moved to a new
    // configuration.
    h.recordedStreams.configuration = current;
    h.recordedStreams.streaming = true;
    h.dispatch(ControlMessage::make<Kind::streamConfigurationReady>(receiver.id, Uuid::random()),
               receiver);
    h.dispatch(ControlMessage::make<Kind::requestKeyFrame>(DeviceID::random()), receiver);
    EXPECT_TRUE(h.log.calls.empty());  // stale, and another device's: ignored
    h.dispatch(ControlMessage::make<Kind::streamConfigurationReady>(receiver.id, current),
               receiver);
    h.dispatch(ControlMessage::make<Kind::requestKeyFrame>(receiver.id), receiver);
    EXPECT_EQ(h.log.names(),
              (std::vector<std::string>{"handleStreamConfigurationReady", "requestKeyFrame"}));
    // Uses the current configuration on purpose, so the device ID is the one thing wrong with the
    // message.
    h.dispatch(ControlMessage::make<Kind::streamConfigurationReady>(DeviceID::random(), current),
               receiver);
    EXPECT_TRUE(
        h.endedWith(receiver, "다른 기기의 화면 준비 응답을 보내려는 연결을 차단했습니다."));
}

// --- program-audio status --------------------------------------------------------------------

TEST(ProgramAudioReports, OnlyTheSendersReportsOfTheRunningSessionCount) {
    // A row starts from a valid report and changes one aspect of the audio seam or the report.
    // Without a refusal the session must survive, even when the report is ignored and the list of
    // calls stays empty.
    struct Case {
        const char* what;
        // Receives the harness as well as the report, because several rows differ in the state of
        // the host and not in what the receiver sent.
        std::function<void(DispatchHarness&, const DeviceID&, ProgramAudioStatus&)> edit;
        std::optional<std::string> refusal;
        std::vector<std::string> calls;
        std::string statusLine;
    };
    const Uuid session = Uuid::random();
    // Brings the seam into the state of a running session in which the sender is the one active
    // receiver. The session ID is the one the loop writes into the report, so an unedited report
    // belongs to this session.
    auto running = [session](DispatchHarness& h, const DeviceID& r) {
        h.audio.session = session;
        h.audio.active = {r};
        h.audio.activeCount = 1;
    };
    // Reports that are malformed or speak for another device end the session. Reports without a
    // running session, from an earlier one, or from a receiver outside the active set are dropped
    // without a trace, since they can simply be late. Rows that do not set a phase use the default
    // one, which leads to the buffer-ready path and its status line.
    const Case cases[] = {
        {"invalid volume",
         [&](DispatchHarness& h, const DeviceID& r, ProgramAudioStatus& s) {
             running(h, r);
             s.outputVolume = 2;
         },
         "올바르지 않은 오디오 상태 응답을 차단했습니다.",
         {},
         ""},
        {"another device",
         [&](DispatchHarness& h, const DeviceID& r, ProgramAudioStatus& s) {
             running(h, r);
             s.receiverID = DeviceID::random();
         },
         "다른 기기의 오디오 상태를 보내려는 응답을 차단했습니다.",
         {},
         ""},
        {"no session",
         [](DispatchHarness&, const DeviceID&, ProgramAudioStatus&) {},
         std::nullopt,
         {},
         ""},
        {"earlier session",
         [&](DispatchHarness& h, const DeviceID& r, ProgramAudioStatus& s) {
             running(h, r);
             s.sessionID = Uuid::random();
         },
         std::nullopt,
         {},
         ""},
        {"outside the active set, missing",
         [&](DispatchHarness& h, const DeviceID& r, ProgramAudioStatus&) {
             running(h, r);
             // The sender belongs to the session but is not among its active receivers; without a
             // rejoin under way its report has no effect.
             h.audio.active.clear();
         },
         std::nullopt,
         {},
         ""},
        {"outside the active set, rejoining",
         [&](DispatchHarness& h, const DeviceID& r, ProgramAudioStatus&) {
             running(h, r);
             h.audio.active.clear();
             // Rejoining is the exception to the active-set rule: the host has to learn that the
             // buffer is ready before it can take the receiver back.
             h.audio.rejoining = {r};
         },
         std::nullopt,
         {"markReceiverBufferReady", "setStatusText"},
         "거실 iPad 오디오 버퍼 준비 중"},
        {"ready with latency before capture",
         [&](DispatchHarness& h, const DeviceID& r, ProgramAudioStatus& s) {
             running(h, r);
             // A reported latency is recorded and applied before the buffer is marked ready, so
             // that readiness refers to the corrected timing.
             s.outputLatencyMilliseconds = 42;
         },
         std::nullopt,
         {"recordReportedOutputLatency", "applyReportedOutputLatency", "markReceiverBufferReady",
          "setStatusText"},
         "거실 iPad 오디오 버퍼 준비 중"},
        {"latency that stops the report",
         [&](DispatchHarness& h, const DeviceID& r, ProgramAudioStatus& s) {
             running(h, r);
             // The seam answers that the latency could not be applied. Handling stops there: the
             // latency is recorded, but neither the ready mark nor the status text follows.
             h.audio.latencyApplies = false;
             s.outputLatencyMilliseconds = 42;
         },
         std::nullopt,
         {"recordReportedOutputLatency", "applyReportedOutputLatency"},
         ""},
        // The report's own check already refuses a clock generation
        // without its calibration.
        {"synchronized without a calibration id",
         [&](DispatchHarness& h, const DeviceID& r, ProgramAudioStatus& s) {
             running(h, r);
             s.phase = ProgramAudioStatusPhase::synchronized;
             s.clockGeneration = Uuid::random();
         },
         "올바르지 않은 오디오 상태 응답을 차단했습니다.",
         {},
         ""},
        {"playing, three receivers",
         [&](DispatchHarness& h, const DeviceID& r, ProgramAudioStatus& s) {
             running(h, r);
             // The status line shows the size of the active group, here 3, and not a count of the
             // reports received.
             h.audio.activeCount = 3;
             s.phase = ProgramAudioStatusPhase::playing;
         },
         std::nullopt,
         {"setStatusText"},
         "컴퓨터 음악·영상 소리 전송 중 · 수신기 3대"},
        {"playing, one missing",
         [&](DispatchHarness& h, const DeviceID& r, ProgramAudioStatus& s) {
             running(h, r);
             h.audio.activeCount = 2;
             // One missing receiver switches the line from normal playback to the degraded form,
             // which gives both numbers: two active, one missing.
             h.audio.missing = 1;
             s.phase = ProgramAudioStatusPhase::playing;
         },
         std::nullopt,
         {"setStatusText"},
         "서라운드 성능 저하 · 활성 2대 · 누락 1대"},
        {"paused",
         [&](DispatchHarness& h, const DeviceID& r, ProgramAudioStatus& s) {
             running(h, r);
             s.phase = ProgramAudioStatusPhase::paused;
         },
         std::nullopt,
         {"setStatusText"},
         "서라운드 그룹 일시 정지 · 요청 기기 거실 iPad"},
        {"stopped while off",
         [&](DispatchHarness& h, const DeviceID& r, ProgramAudioStatus& s) {
             running(h, r);
             // Program audio is switched off here, so a stopped receiver is the expected state and
             // nothing follows. The next row switches it on, and the same report then starts the
             // recovery.
             s.phase = ProgramAudioStatusPhase::stopped;
         },
         std::nullopt,
         {},
         ""},
        {"stopped while on",
         [&](DispatchHarness& h, const DeviceID& r, ProgramAudioStatus& s) {
             running(h, r);
             h.audio.enabled = true;
             s.phase = ProgramAudioStatusPhase::stopped;
         },
         std::nullopt,
         {"updateSurroundRecovery--"},
         ""},
        {"failed, not absorbed",
         [&](DispatchHarness& h, const DeviceID& r, ProgramAudioStatus& s) {
             running(h, r);
             s.phase = ProgramAudioStatusPhase::failed;
             // A failure is first offered to the observer, which may absorb it. It does not do so
             // here, so the recovery follows, in that order.
             s.failure = ProgramAudioFailure::busy;
         },
         std::nullopt,
         {"observeStatusFailure", "updateSurroundRecovery--"},
         ""},
    };
    for (const auto& c : cases) {
        DispatchHarness h;
        auto receiver = DispatchHarness::app("거실 iPad");
        h.admit(receiver, DeviceSessionRoles::audio);
        ProgramAudioStatus status;
        // The base report matches the running session and the sender, with a volume in range; the
        // row's edit comes afterwards so that it can override any of these.
        status.sessionID = session;
        status.receiverID = receiver.id;
        status.outputVolume = 0.5;
        c.edit(h, receiver.id, status);
        h.log.clear();
        h.dispatch(ControlMessage::make<Kind::programAudioStatus>(status), receiver);
        if (c.refusal) {
            EXPECT_TRUE(h.endedWith(receiver, *c.refusal)) << c.what << ": " << h.status();
            continue;
        }
        EXPECT_NE(h.record(receiver), nullptr) << c.what;
        EXPECT_EQ(h.log.names(), c.calls) << c.what;
        // The seam's status stays empty unless the report was allowed to set it, so ignored
        // reports are checked here as well.
        EXPECT_EQ(h.audio.status, c.statusLine) << c.what;
    }
}

// A synchronized report also acknowledges a clock calibration, and the clock service may reject
// that. A rejection is no offence by the receiver: handling ends with the status text and the
// session stays open.
TEST(ProgramAudioReports, ARefusedAcknowledgementStopsSilently) {
    DispatchHarness h;
    auto receiver = DispatchHarness::app("거실 iPad");
    h.admit(receiver, DeviceSessionRoles::audio);
    ClockSynchronizationService service{ClockSynchronizationConfiguration{}};
    h.audio.clock = &service;
    h.audio.session = Uuid::random();
    h.audio.active = {receiver.id};
    ProgramAudioStatus status;
    status.sessionID = h.audio.session;
    status.receiverID = receiver.id;
    status.phase = ProgramAudioStatusPhase::synchronized;
    // Generation and calibration ID are set together, because a report with the first alone is
    // refused as malformed and would not get as far as the clock service.
    status.clockGeneration = Uuid::random();
    status.clockCalibrationID = Uuid::random();
    h.log.clear();
    // The service has no node for the receiver: it refuses.
    h.dispatch(ControlMessage::make<Kind::programAudioStatus>(status), receiver);
    EXPECT_EQ(h.log.names(), std::vector<std::string>{"setStatusText"});
    EXPECT_NE(h.record(receiver), nullptr);
}

// --- input ----------------------------------------------------------------------------------

struct InputFixture {
    // Members are initialised in this order, so the harness exists before the receiver, and both
    // are ready when the constructor admits and describes it.
    DispatchHarness h;
    SimulatedReceiverApp receiver = DispatchHarness::app("거실 iPad");
    RemoteInputGrant grant;

    // The grant is only prepared here. Until install() is called the input seam has no session for
    // the receiver, which is the state the tests for missing permission rely on.
    InputFixture() {
        h.admit(receiver, DeviceSessionRoles::display);
        h.describe(receiver, DevicePlatform::iPadOS);
        // The receiver's ID is given twice, as the holder of the grant and as the display it
        // covers. The lifetime is 60,000 ms, which the expiry case uses up exactly.
        grant = RemoteInputGrant{Uuid::random(), receiver.id, receiver.id,
                                 RemoteInputCapabilities::keyboardAndTrackpad, 60'000};
    }
    // Places the grant in the input seam as if it had just been issued, replacing an earlier one.
    // The lifetime starts at the current continuous time. An unacknowledged grant exists but does
    // not yet let input through.
    void install(bool acknowledged) {
        RemoteInputGrantSession session(grant, h.clock.continuousNanoseconds());
        if (acknowledged) session.acknowledge(grant.id);
        h.input.sessions.insert_or_assign(receiver.id, session);
    }
    // An envelope that is correct for the current grant. Tests for a wrong grant or display change
    // the returned value, so that one field alone is off.
    RemoteInputEnvelope envelope(std::uint64_t sequence, RemoteInputEvent event) const {
        return RemoteInputEnvelope{grant.id, sequence, receiver.id, std::move(event), std::nullopt};
    }
    static RemoteInputEvent pointerMove() {
        return RemoteInputEvent{RemoteInputEvent::RelativePointerMove{3, 4}};
    }
    static RemoteInputEvent press() {
        return RemoteInputEvent{
            RemoteInputEvent::Button{PointerButton::left, InputPhase::began, 1}};
    }
    // Takes the arrival time apart from the present, so that a test can make an event look as if
    // it had waited in the queue.
    void send(const RemoteInputEnvelope& envelope, std::uint64_t receivedAt) {
        h.dispatcher->handleControlMessage(ControlMessage::make<Kind::input>(envelope), receiver.id,
                                           receivedAt);
    }
    void send(const RemoteInputEnvelope& envelope) { send(envelope, h.mainActor->now()); }
    const std::string& displayStatus() { return h.displays.statuses[receiver.id]; }
    // The receiver was sent its current grant again.
    bool grantResent() {
        // Searches everything the receiver has got for a grant equal to the current one in all its
        // fields, since a newly issued grant would be no proof of a resend.
        for (const auto& message : receiver.messages) {
            if (const auto* sent = message.getIf<Kind::inputGrant>()) {
                if (sent->payload == grant) return true;
            }
        }
        return false;
    }
};

// Follows an input envelope through the grant check, the age check and the admission. Most
// failures leave the grant in place and are told by a status line; expiry is the case in which it
// is replaced.
TEST(RemoteInputMessages, EnvelopesUnderAnInstalledGrant) {
    // The tail is taken from the error's own description, so rewording that description does not
    // break the comparison, while the prefix is fixed here.
    const std::string replayText =
        std::string("입력 전달 실패: ") +
        std::string(RemoteInputGrantSessionError(
                        RemoteInputGrantSessionErrorCase::replayedOrReorderedSequence)
                        .description());
    // Late motion is dropped, a late press is not.
    {
        InputFixture f;
        f.install(true);
        const std::uint64_t arrived = f.h.mainActor->now();
        // Both events are 150 ms old when handled. Stale pointer motion would make the pointer
        // jump after the fact, whereas dropping a press would lose a user action, so the press
        // must still be delivered.
        f.h.mainActor->advance(150ms);
        f.send(f.envelope(1, InputFixture::pointerMove()), arrived);
        f.send(f.envelope(2, InputFixture::press()), arrived);
        ASSERT_EQ(f.h.input.submitted.size(), 1u);
        EXPECT_EQ(f.h.input.submitted[0], InputFixture::press());
        EXPECT_EQ(f.h.input.sessions.at(f.receiver.id).lastAcceptedSequence(), 2u);
        ASSERT_TRUE(f.h.input.heldFocusUntil);
        // Focus is held for one second from the present, in seconds of uptime: the nanoseconds are
        // divided by 1e9 and 1.0 is added.
        EXPECT_DOUBLE_EQ(*f.h.input.heldFocusUntil,
                         static_cast<double>(f.h.clock.uptimeNanoseconds()) / 1e9 + 1.0);
        // Fresh motion goes through.
        f.send(f.envelope(3, InputFixture::pointerMove()));
        EXPECT_EQ(f.h.input.submitted.size(), 2u);
        // A failed injection releases what is held and says why.
        f.h.log.clear();
        // Calls the failure callback that came with the last submission, as the injector would.
        // Held keys and buttons are released, because an injection that failed midway could leave
        // one pressed.
        f.h.input.lastFailure("권한 없음");
        EXPECT_EQ(f.h.log.names(), std::vector<std::string>{"releaseRemoteInputs"});
        EXPECT_EQ(f.h.status(), "입력 전달 실패: 권한 없음");
    }
    // A replay leaves the grant and says so.
    {
        InputFixture f;
        f.install(true);
        f.send(f.envelope(5, InputFixture::press()));
        // The same sequence number a second time is a replay. It is reported and not injected, and
        // the grant survives, so the next higher number would still be served.
        f.send(f.envelope(5, InputFixture::press()));
        EXPECT_EQ(f.h.input.submitted.size(), 1u);
        EXPECT_EQ(f.h.status(), replayText);
        EXPECT_TRUE(f.h.input.sessions.contains(f.receiver.id));
        EXPECT_EQ(f.h.log.count("revokeInputGrant(notify)"), 0);
    }
    // Another display under the current grant: a status line, the grant stays.
    {
        InputFixture f;
        f.install(true);
        auto envelope = f.envelope(1, InputFixture::press());
        envelope.displayID = DeviceID::random();
        f.send(envelope);
        EXPECT_TRUE(f.h.input.submitted.empty());
        // Only the prefix is compared, because this case is about where the message appears and
        // not about its exact wording.
        EXPECT_EQ(f.h.status().rfind("입력 전달 실패: ", 0), 0u) << f.h.status();
        EXPECT_TRUE(f.h.input.sessions.contains(f.receiver.id));
    }
    // Not acknowledged: the current grant is sent again.
    {
        InputFixture f;
        f.install(false);
        f.h.set([](HostPublishedState& s) { s.statusMessage = "before"; });
        f.send(f.envelope(1, InputFixture::press()));
        EXPECT_TRUE(f.h.input.submitted.empty());
        // The general status line is untouched; resynchronising is shown on the receiver's own
        // display line instead, as it needs nothing from the user.
        EXPECT_EQ(f.h.status(), "before");
        EXPECT_EQ(f.displayStatus(), "입력 권한 재동기화 중");
        // Inputs held so far are released first, since their matching key-up or button-up may be
        // among the events that are now blocked.
        EXPECT_EQ(f.h.log.count("releaseRemoteInputs"), 1);
        EXPECT_TRUE(f.h.pumpUntil([&] { return f.grantResent(); }));
    }
    // An envelope of an older grant: also resent.
    {
        InputFixture f;
        f.install(true);
        auto envelope = f.envelope(1, InputFixture::press());
        // The receiver may not have seen the newer grant yet, so it is sent again instead of the
        // sender being cut off.
        envelope.grantID = Uuid::random();
        f.send(envelope);
        EXPECT_EQ(f.displayStatus(), "입력 권한 재동기화 중");
        EXPECT_TRUE(f.h.pumpUntil([&] { return f.grantResent(); }));
    }
    // Expired: revoked, issued anew.
    {
        InputFixture f;
        f.install(true);
        // Sleeps for exactly the 60 seconds the grant lasts, so reaching the limit already counts
        // as expired. Since the sleep is counted, a grant does not outlive a suspended computer.
        f.h.clock.sleep(60s);
        f.send(f.envelope(1, InputFixture::press()));
        EXPECT_EQ(f.h.log.names(), (std::vector<std::string>{"revokeInputGrant(notify)",
                                                             "issueInputGrant(rotate)"}));
        EXPECT_EQ(f.displayStatus(), "입력 권한 갱신 중");
    }
    // Rejected by admission: the status line with the event error.
    {
        InputFixture f;
        f.install(true);
        f.h.input.admission = RemoteInputAdmission::reject;
        f.send(f.envelope(1, InputFixture::press()));
        EXPECT_EQ(
            f.h.status(),
            std::string("입력 전달 실패: ") +
                std::string(ProtocolValidationError(ProtocolValidationErrorCase::invalidInputEvent)
                                .description()));
        // The sequence number was used up although the event was rejected, because the grant check
        // runs before admission. Sending the rejected event again under number 1 would be a
        // replay.
        EXPECT_EQ(f.h.input.sessions.at(f.receiver.id).lastAcceptedSequence(), 1u);
    }
}

// Two states in which valid-looking input must not be injected: no grant at all, and a virtual
// display acting as the main one. Neither ends the session.
TEST(RemoteInputMessages, WithoutAGrantOrUnderAVirtualMainDisplayNothingIsInjected) {
    {
        InputFixture f;
        f.send(f.envelope(1, InputFixture::press()));
        EXPECT_EQ(f.h.status(), "유효한 기기별 입력 권한이 없어 입력을 차단했습니다.");
        // Releasing is done even though nothing was granted, so that input still held under an
        // earlier grant cannot get stuck.
        EXPECT_EQ(f.h.log.names(), std::vector<std::string>{"releaseRemoteInputs"});
        EXPECT_NE(f.h.record(f.receiver), nullptr);
    }
    {
        InputFixture f;
        f.install(true);
        // The grant itself is valid here, so the block comes from the display arrangement alone.
        // The touch lease is given up and the status line tells the user what to change.
        f.h.input.virtualDisplayIsMain = true;
        f.send(f.envelope(1, InputFixture::press()));
        EXPECT_EQ(f.h.log.names(), std::vector<std::string>{"releaseTouchLease"});
        EXPECT_EQ(f.h.status().rfind("Brelvane 보조 화면을 컴퓨터의 주 디스플레이로", 0), 0u);
        EXPECT_TRUE(f.h.input.submitted.empty());
    }
}

// Covers the messages around the grant: its acknowledgement, a release of all inputs, the request
// for capabilities and the request to move a window. Small mismatches are reported, while claims
// that contradict the authenticated device or its roles end the session.
TEST(RemoteInputMessages, AcknowledgementsCapabilityRequestsAndWindowTransfers) {
    {
        InputFixture f;
        f.h.dispatch(ControlMessage::make<Kind::inputGrantAcknowledgement>(Uuid::random()),
                     f.receiver);
        EXPECT_EQ(f.h.status(), "발급하지 않은 입력 권한 확인을 차단했습니다.");
        EXPECT_NE(f.h.record(f.receiver), nullptr);
    }
    {
        InputFixture f;
        f.install(false);
        // A wrong grant ID leaves the installed grant unacknowledged and the display line at
        // waiting; the right ID afterwards still succeeds, so one stray acknowledgement does no
        // lasting harm.
        f.h.dispatch(ControlMessage::make<Kind::inputGrantAcknowledgement>(Uuid::random()),
                     f.receiver);
        EXPECT_EQ(f.displayStatus(), "입력 권한 확인 중");
        EXPECT_FALSE(f.h.input.sessions.at(f.receiver.id).isAcknowledged());
        f.h.dispatch(ControlMessage::make<Kind::inputGrantAcknowledgement>(f.grant.id), f.receiver);
        EXPECT_TRUE(f.h.input.sessions.at(f.receiver.id).isAcknowledged());
        EXPECT_EQ(f.displayStatus(), "확장 화면 · 키보드/트랙패드");
        // A release naming no grant still releases everything.
        f.h.log.clear();
        // Releasing errs on the side of letting go: an unknown grant ID is no reason to keep keys
        // or buttons pressed.
        f.h.dispatch(ControlMessage::make<Kind::releaseAllInputs>(Uuid::random()), f.receiver);
        EXPECT_EQ(f.h.log.names(), std::vector<std::string>{"releaseRemoteInputs"});
    }
    {
        InputFixture f;
        RemoteInputCapabilityRequest request{f.receiver.id, f.receiver.id,
                                             RemoteInputCapabilities::keyboardAndTrackpad};
        f.h.dispatch(ControlMessage::make<Kind::inputCapabilityRequest>(request), f.receiver);
        // The request is stored before the grant is issued, because issuing works from the stored
        // wish.
        EXPECT_EQ(f.h.log.names(),
                  (std::vector<std::string>{"storeInputRequest", "issueInputGrant(rotate)"}));
        // The description sent by the fixture does not offer touch, so asking for it contradicts
        // what the device said about itself and ends the session.
        request.capabilities = RemoteInputCapabilities::touch;  // not in the description
        f.h.dispatch(ControlMessage::make<Kind::inputCapabilityRequest>(request), f.receiver);
        EXPECT_TRUE(
            f.h.endedWith(f.receiver, "기기 정보와 일치하지 않는 입력 기능 요청을 차단했습니다."));
    }
    {
        InputFixture f;
        const WindowTransferRequest request{Uuid::random(), f.receiver.id,
                                            WindowTransferDestination::receiverDisplay};
        f.h.dispatch(ControlMessage::make<Kind::windowTransferRequest>(request), f.receiver);
        EXPECT_TRUE(f.h.pumpUntil([&] {
            for (const auto& message : f.receiver.messages) {
                if (const auto* response = message.getIf<Kind::windowTransferResponse>()) {
                    // The answer must repeat the request's ID, receiver and destination, since
                    // that is how the receiver matches it to its request. The first response found
                    // decides the result.
                    return response->payload ==
                           WindowTransferResponse{request.id, f.receiver.id, request.destination,
                                                  WindowTransferOutcome::moved};
                }
            }
            return false;
        }));
        auto foreign = request;
        // The message comes over this receiver's authenticated session but names another device,
        // so it is refused before any window is moved.
        foreign.receiverID = DeviceID::random();
        f.h.dispatch(ControlMessage::make<Kind::windowTransferRequest>(foreign), f.receiver);
        EXPECT_TRUE(
            f.h.endedWith(f.receiver, "인증 기기와 일치하지 않는 창 이동 요청을 차단했습니다."));
    }
    {
        // A controller session has no display role, so there is no receiver display to move a
        // window to, although the request names the right device.
        DispatchHarness h;
        auto controller = DispatchHarness::app("트랙패드 iPhone");
        h.admit(controller, DeviceSessionRoles::inputController);
        const WindowTransferRequest request{Uuid::random(), controller.id,
                                            WindowTransferDestination::receiverDisplay};
        h.dispatch(ControlMessage::make<Kind::windowTransferRequest>(request), controller);
        EXPECT_TRUE(h.endedWith(controller, "활성 화면 역할이 없는 창 이동 요청을 차단했습니다."));
    }
}

TEST(RemoteInputMessages, WithTheNullSeamInputEndsWithoutAGrantAndTransfersFindNoDisplay) {
    NullRemoteInputSeam seam;
    EXPECT_EQ(seam.grantSession(DeviceID::random()), nullptr);
    EXPECT_EQ(seam.transferFocusedWindow(WindowTransferRequest{}),
              WindowTransferOutcome::displayUnavailable);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
