/*
 * Tests the left/right speaker test on its own, with one rig standing in for both of its
 * delegates. Starting a test sends tone commands to the end devices; receipts fed to handleReceipt
 * then move it to completion, failure or a requested clean-up. A completed pair leaves a pending
 * plan, which confirmLeftSpeaker turns into a confirmed one and may pass on to the display layout.
 * Time comes from a manual runner, so timeouts and the memory of ended tests move only when a test
 * advances it. Results are read from the published state and from the lists the rig records.
 */
#include "app/model/acoustic/left_right_speaker_test.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/acoustic/speaker_display_placement.hpp"
#include "app/model/host_state_publisher.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Kind = ControlMessageKind;
using Phase = ReceiverSpeakerTestPhase;
using Channel = ReceiverSpeakerTestChannel;
using Failure = ReceiverSpeakerTestFailure;
using Role = SpeakerIdentificationRole;
using Policy = SpeakerDisplayPlacementOverwritePolicy;
using Protection = SpeakerDisplayPlacementProtection;
using Outcome = SpeakerDisplayPlacementOutcome;

// Shared by the cases where a receipt does not fit the running test, or where no test runs.
// Malformed receipts and wrong channels have texts of their own.
constexpr const char* kMismatch = "현재 시험과 일치하지 않는 스피커 응답을 차단했습니다.";

// The test with recording doubles for the rest of the model: speakers are
// records in speaker order, messages and clean-ups are kept, the display
// layout answers with `placementOutcome`.
struct SpeakerTestRig final : LeftRightSpeakerTest::Delegate,
                              LeftRightSpeakerTest::ConfirmationDelegate {
    // Declared before the publisher, which is built from it. Members are initialised in
    // declaration order, so swapping the two would hand the publisher a runner that does not exist
    // yet.
    ManualTaskRunner mainActor;
    HostStatePublisher publisher{mainActor};
    std::map<DeviceID, PendingReceiver> records;
    std::vector<DeviceID> order;
    std::map<DeviceID, std::string> names;
    std::vector<std::pair<DeviceID, ControlMessage>> sent;
    std::vector<std::pair<DeviceID, std::string>> cleanups;
    std::vector<std::pair<SpeakerDisplayPlacementDecision, Policy>> placements;
    std::vector<SpeakerIdentificationPlan> saved;
    Outcome placementOutcome = Outcome::moved;
    bool canStart = true;
    int programAudioStarts = 0;
    // The slot for the running test. The delegate hands out a reference to it, and nothing in the
    // rig writes to it, so whatever it holds was put there by the code under test.
    std::optional<ActiveHostSpeakerTest> record;
    TaskHandle timeout;
    std::shared_ptr<LeftRightSpeakerTest> test;

    // Created in the body, when the other members are ready, because the rig passes itself as both
    // delegates. As the last member declared, the rig's pointer to the test is also the first to
    // be released.
    SpeakerTestRig() { test = LeftRightSpeakerTest::create(mainActor, publisher, *this, *this); }

    // LeftRightSpeakerTest::Delegate.
    std::optional<ActiveHostSpeakerTest>& activeSpeakerTest() override { return record; }
    // One slot: the earlier timeout is cancelled before the new one is posted, so at most one is
    // waiting. The test id is captured by value and handed back to the body, which can then tell
    // whether the test it was armed for is still the running one.
    void replaceTimeout(const Uuid& testID, std::chrono::nanoseconds delay,
                        std::function<void(const Uuid&)> body) override {
        timeout.cancel();
        timeout = mainActor.postDelayed(delay, [body, testID] { body(testID); });
    }
    void cancelTimeout() override { timeout.cancel(); }
    bool canStartSpeakerTest() const override { return canStart; }
    // This list and the two below it return the same order, so in these tests a speaker that was
    // added counts as audio-ready and has an audio role. Speaker order is simply the order of the
    // addSpeaker calls.
    std::vector<DeviceID> speakerIdentificationOrderedDeviceIDs() const override { return order; }
    std::vector<DeviceID> audioReadySpeakerReceiverIDs() const override { return order; }
    std::vector<DeviceID> orderedAudioRoleReceiverIDs() const override { return order; }
    // Null for an unknown id. The pointer leads into a std::map, so adding more speakers later
    // does not invalidate it.
    const PendingReceiver* receiverRecord(const DeviceID& id) const override {
        const auto found = records.find(id);
        return found == records.end() ? nullptr : &found->second;
    }
    std::string deviceDisplayName(const DeviceID& id) const override {
        return names.contains(id) ? names.at(id) : std::string("수신 기기");
    }
    void send(const DeviceID& id, ControlMessage message) override {
        sent.emplace_back(id, std::move(message));
    }
    // Records the request and nothing more. The test keeps running after a refused receipt here,
    // which lets cases look at the refusal alone or carry on with a correct receipt.
    void cleanupReceiver(const DeviceID& id, const std::string& reason) override {
        cleanups.emplace_back(id, reason);
    }

    // LeftRightSpeakerTest::ConfirmationDelegate.
    std::optional<std::string> programAudioUnavailableReason() const override {
        return std::nullopt;
    }
    void stopProgramAudio() override {}
    void startProgramAudioGroup() override { ++programAudioStarts; }
    void saveConfirmedSpeakerIdentificationPlan(const SpeakerIdentificationPlan& plan) override {
        saved.push_back(plan);
    }
    Outcome placeDisplaysAtSpeakerPositions(const SpeakerDisplayPlacementDecision& decision,
                                            Policy policy) override {
        placements.emplace_back(decision, policy);
        return placementOutcome;
    }

    // Adds a speaker whose session is already in the ready phase, at the end of the speaker order.
    // The first call makes the left end, and the last one makes the right end.
    DeviceID addSpeaker(const std::string& name, bool withToken = true,
                        DeviceSessionRoles roles = DeviceSessionRoles::audio) {
        const DeviceID id = DeviceID::random();
        PendingReceiver record{
            PairedPeer{id, name, {}, DirectionalSessionKeys(SymmetricKey(Bytes(32, 1)), {})},
            nullptr,
            std::nullopt,
            ConnectionPolicy::automatic,
            std::nullopt,
            std::nullopt,
            LinkKind::other,
            StreamQualityProfile::automatic,
            DeviceSessionConnectionState::restored(
                DeviceSessionRequest{Uuid::random(), id, roles}, roles, roles,
                DeviceSessionConnectionPhase::ready, std::nullopt)};
        // The token is 16 bytes filled with the speaker's position counted from one: the first
        // speaker gets sixteen 1s, the second sixteen 2s. Distinct tokens let a test notice a
        // command bound to the wrong device. The size is read before the id joins the order.
        if (withToken)
            record.audioSessionToken = Bytes(16, static_cast<std::uint8_t>(order.size() + 1));
        records.emplace(id, std::move(record));
        order.push_back(id);
        names[id] = name;
        return id;
    }

    // Gives the speaker a row among the connected displays. The speaker must have been added
    // first, since names.at throws for an unknown id.
    void addDisplayRow(const DeviceID& id, Protection protection = Protection::automatic) {
        publisher.publish([&](HostPublishedState& state) {
            ConnectedDisplaySummary row;
            row.id = id;
            row.name = names.at(id);
            row.placementProtection = protection;
            state.connectedDisplays.push_back(row);
        });
    }

    const HostPublishedState& state() const { return publisher.state(); }
    // Dereferences the record without a check, so it may be called only while a test runs. Copy
    // the ids out before ending a test if they are needed later.
    const ActiveHostSpeakerTest& active() const { return *test->activeSpeakerTest(); }

    // Collects start commands by device. emplace keeps the first command for a device, so after a
    // second start in the same rig this would still show the first test's command.
    std::map<DeviceID, ReceiverSpeakerTestCommand> startCommands() const {
        std::map<DeviceID, ReceiverSpeakerTestCommand> commands;
        for (const auto& [id, message] : sent) {
            const auto* control = message.getIf<Kind::speakerTest>();
            if (control == nullptr) continue;
            if (const auto* start =
                    std::get_if<ReceiverSpeakerTestControl::Start>(&control->payload.value)) {
                commands.emplace(id, start->command);
            }
        }
        return commands;
    }
    // Keeps sending order and repeats, so a device that was cancelled twice shows up twice.
    std::vector<DeviceID> cancelled() const {
        std::vector<DeviceID> ids;
        for (const auto& [id, message] : sent) {
            const auto* control = message.getIf<Kind::speakerTest>();
            if (control && std::holds_alternative<ReceiverSpeakerTestControl::Cancel>(
                               control->payload.value)) {
                ids.push_back(id);
            }
        }
        return ids;
    }

    // Fills in the ids of the running test, and so needs one. For a test that has ended, or for
    // ids that should not match, use receiptFor.
    ReceiverSpeakerTestReceipt receipt(const DeviceID& from, Phase phase,
                                       std::vector<Channel> channels = {},
                                       std::optional<Failure> failure = std::nullopt) const {
        const auto& running = active();
        return receiptFor(running.testID, running.challengeID, from, phase, std::move(channels),
                          failure);
    }
    // Static and free of the rig's state, so it can build receipts for ended, invented or
    // remembered tests. Every receipt starts with the built-in route; a case that needs another
    // route changes it afterwards.
    static ReceiverSpeakerTestReceipt receiptFor(const Uuid& testID, const Uuid& challengeID,
                                                 const DeviceID& from, Phase phase,
                                                 std::vector<Channel> channels = {},
                                                 std::optional<Failure> failure = std::nullopt) {
        ReceiverSpeakerTestReceipt receipt;
        receipt.testID = testID;
        receipt.challengeID = challengeID;
        receipt.receiverID = from;
        receipt.phase = phase;
        receipt.renderedChannels = std::move(channels);
        receipt.route = AcousticAudioRouteKind::builtIn;
        receipt.sampleRateHz = 48000;
        receipt.outputVolume = 0.5;
        receipt.failure = failure;
        return receipt;
    }
    void start() { test->start(ReceiverSpeakerTestAuthorization::userInitiated, std::nullopt); }
};

// Expected steps differ in channel, frequency and offset. The last two values are the same in
// every step, so they are fixed here.
ReceiverSpeakerTestStep step(Channel channel, double hz, std::uint64_t offset) {
    return ReceiverSpeakerTestStep{channel, hz, offset, 320, -30};
}

// One device plays both tones itself, on its left and then its right channel. From two devices on,
// the first and the last play one centre tone each, and those between get no command. With four
// devices, indices 0 and 3 play, and the status mentions two waiting in the middle.
TEST(LeftRightSpeakerTest, EndDevicesGetTheirTonesAndTheStatusNamesThePlan) {
    struct Case {
        int devices;
        std::map<int, std::vector<ReceiverSpeakerTestStep>> steps;  // by device index
        const char* status;
    };
    const Case cases[] = {
        {1,
         {{0, {step(Channel::left, 440, 0), step(Channel::right, 660, 620)}}},
         "3초 후 한 기기에서 왼쪽·오른쪽 식별음을 재생합니다."},
        {2,
         {{0, {step(Channel::center, 440, 0)}}, {1, {step(Channel::center, 660, 620)}}},
         "3초 후 S0 = 왼쪽 · S1 = 오른쪽 순서로 식별음을 재생합니다."},
        {3,
         {{0, {step(Channel::center, 440, 0)}}, {2, {step(Channel::center, 660, 620)}}},
         "3초 후 S0 = 왼쪽 · S2 = 오른쪽 · 가운데 1대는 공간음향 보정 대기 순서로 식별음을 "
         "재생합니다."},
        {4,
         {{0, {step(Channel::center, 440, 0)}}, {3, {step(Channel::center, 660, 620)}}},
         "3초 후 S0 = 왼쪽 · S3 = 오른쪽 · 가운데 2대는 공간음향 보정 대기 순서로 식별음을 "
         "재생합니다."},
    };
    for (const auto& c : cases) {
        SpeakerTestRig rig;
        for (int i = 0; i < c.devices; ++i) rig.addSpeaker("S" + std::to_string(i));
        rig.start();
        ASSERT_TRUE(rig.test->activeSpeakerTest()) << c.devices;
        EXPECT_EQ(rig.state().stereoTestStatus, c.status);
        const auto commands = rig.startCommands();
        // Comparing the number of commands is what shows that the middle devices were left out:
        // four devices must still give two commands. The loop below looks only at the devices
        // expected to play.
        ASSERT_EQ(commands.size(), c.steps.size()) << c.devices << " devices";
        for (const auto& [index, steps] : c.steps) {
            const DeviceID id = rig.order[static_cast<std::size_t>(index)];
            ASSERT_TRUE(commands.contains(id)) << c.devices << " devices, device " << index;
            const auto& command = commands.at(id);
            EXPECT_EQ(command.steps, steps) << c.devices << " devices, device " << index;
            EXPECT_EQ(command.countdownMilliseconds, 3000u);
            EXPECT_EQ(command.videoSessionToken, *rig.records.at(id).audioSessionToken)
                << "the audio session token binds the command";
            EXPECT_EQ(command.testID, rig.active().testID);
            EXPECT_EQ(command.challengeID, rig.active().challengeID);
            EXPECT_TRUE(command.programAudioMustRemainMuted);
            EXPECT_TRUE(command.microphoneInputMustNeverBeMonitored);
        }
    }
}

// A lone device was asked for both channels, so hearing from one of them is not enough. No choice
// of a left device is needed afterwards: the plan goes straight to confirmed, without the pending
// step a pair goes through.
TEST(LeftRightSpeakerTest, ASingleDeviceIsConfirmedOnlyWhenItRenderedBothSides) {
    SpeakerTestRig rig;
    const DeviceID solo = rig.addSpeaker("iPad");
    rig.start();
    rig.test->handleReceipt(rig.receipt(solo, Phase::scheduled), solo);
    EXPECT_EQ(rig.state().stereoTestStatus, "iPad 스피커 준비 완료 · 곧 재생");
    rig.test->handleReceipt(rig.receipt(solo, Phase::started), solo);
    EXPECT_EQ(rig.state().stereoTestStatus, "iPad 시험음 재생 중");

    // Reports the left channel alone, which is refused with a clean-up request. Because the rig's
    // clean-up leaves the test running, the complete receipt below can still finish it.
    rig.test->handleReceipt(rig.receipt(solo, Phase::completed, {Channel::left}), solo);
    ASSERT_EQ(rig.cleanups.size(), 1u);
    EXPECT_EQ(rig.cleanups[0].second, "요청한 채널과 다른 스피커 시험 결과를 차단했습니다.");
    EXPECT_FALSE(rig.state().confirmedSpeakerIdentificationPlan);

    // The channels are listed right before left on purpose: the order they are reported in must
    // not matter.
    rig.test->handleReceipt(rig.receipt(solo, Phase::completed, {Channel::right, Channel::left}),
                            solo);
    EXPECT_FALSE(rig.test->activeSpeakerTest());
    ASSERT_TRUE(rig.state().confirmedSpeakerIdentificationPlan);
    EXPECT_EQ(rig.state().confirmedSpeakerIdentificationPlan->assignments.at(0).role,
              Role::internalStereo);
    EXPECT_EQ(rig.state().stereoTestStatus,
              "한 기기의 내장 왼쪽·오른쪽 스피커 구성을 확인했습니다.");
    // Program audio is started once, on the successful finish. The refused receipt above must not
    // have started it as well.
    EXPECT_EQ(rig.programAudioStarts, 1);
    EXPECT_EQ(rig.test->summaryText(*rig.state().confirmedSpeakerIdentificationPlan),
              "iPad 기기 내 좌·우");
}

// Both ends must report before the test finishes, and the middle device is not waited for.
// Successful playback does not tell which device stands on the left, so the result is a pending
// plan that the user still has to settle.
TEST(LeftRightSpeakerTest, APairWaitsForBothEndsAndThenAsksForTheRealLeft) {
    SpeakerTestRig rig;
    const DeviceID left = rig.addSpeaker("Left");
    rig.addSpeaker("Middle");
    const DeviceID right = rig.addSpeaker("Right");
    rig.start();
    rig.test->handleReceipt(rig.receipt(left, Phase::completed, {Channel::center}), left);
    // The repeat is accepted without a clean-up and leaves one completed receipt. If repeats were
    // simply counted, the test would finish here without having heard from the right end.
    rig.test->handleReceipt(rig.receipt(left, Phase::completed, {Channel::center}), left);
    ASSERT_TRUE(rig.test->activeSpeakerTest()) << "the same end twice does not finish the test";
    EXPECT_EQ(rig.active().completedReceipts.size(), 1u);
    rig.test->handleReceipt(rig.receipt(right, Phase::completed, {Channel::center}), right);
    EXPECT_FALSE(rig.test->activeSpeakerTest());
    ASSERT_TRUE(rig.state().pendingSpeakerIdentificationPlan);
    EXPECT_FALSE(rig.state().confirmedSpeakerIdentificationPlan);
    EXPECT_EQ(
        rig.state().stereoTestStatus,
        "두 기기의 소리 출력은 성공했습니다. 앱은 물리적 좌·우를 측정하지 않았습니다. 아래에서 "
        "실제 왼쪽 기기를 선택하세요.");
    // The middle device is not offered as a choice. The flag is set for Left, which comes first in
    // the playing order.
    EXPECT_EQ(rig.test->speakerEndpointChoices(),
              (std::vector<SpeakerEndpointChoice>{{left, "Left", true}, {right, "Right", false}}));
    // No speaker in this rig has a display row, so the explanation has to say that the order came
    // from names rather than from screen positions.
    EXPECT_EQ(rig.test->speakerIdentificationBasisExplanation(),
              "화면 좌표가 없는 스피커 전용 연결이라 기기 이름 순서는 재생 순서일 뿐입니다. 실제 "
              "왼쪽 기기를 직접 선택하세요.");
    EXPECT_TRUE(rig.cleanups.empty());
}

// Each case breaks one thing about an otherwise plausible receipt and expects a single clean-up
// with the matching reason. The last part sends a receipt while no test runs, which is refused as
// a mismatch too.
TEST(LeftRightSpeakerTest, ReceiptsThatDoNotBelongAreRefusedThroughTheCleanUp) {
    struct Case {
        const char* what;
        // Builds the receipt and names its sender.
        std::function<std::pair<ReceiverSpeakerTestReceipt, DeviceID>(SpeakerTestRig&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a failed receipt without its failure",
         [](SpeakerTestRig& rig) {
             return std::pair(rig.receipt(rig.order[0], Phase::failed), rig.order[0]);
         },
         "올바르지 않은 스피커 시험 응답을 차단했습니다."},
        {"a receipt naming another receiver (forged)",
         [](SpeakerTestRig& rig) {
             // Names the right end but arrives from the left one. The clean-up must fall on the
             // actual sender, so that one receiver cannot get another disconnected by using its
             // id.
             return std::pair(rig.receipt(rig.order[2], Phase::started), rig.order[0]);
         },
         kMismatch},
        {"another test's ids",
         [](SpeakerTestRig& rig) {
             return std::pair(SpeakerTestRig::receiptFor(Uuid::random(), rig.active().challengeID,
                                                         rig.order[0], Phase::started),
                              rig.order[0]);
         },
         kMismatch},
        {"a device between the ends",
         [](SpeakerTestRig& rig) {
             // The ids are right and the sender is honest about itself, but the middle device was
             // given no tone to play and so has nothing to report.
             return std::pair(rig.receipt(rig.order[1], Phase::started), rig.order[1]);
         },
         kMismatch},
        {"a channel not asked for",
         [](SpeakerTestRig& rig) {
             // In a group of three the left end was asked for the centre channel. Left would be
             // right for a lone device, but not here.
             return std::pair(rig.receipt(rig.order[0], Phase::completed, {Channel::left}),
                              rig.order[0]);
         },
         "요청한 채널과 다른 스피커 시험 결과를 차단했습니다."},
    };
    for (const auto& c : cases) {
        SpeakerTestRig rig;
        for (const char* name : {"Left", "Middle", "Right"}) rig.addSpeaker(name);
        rig.start();
        // Built after start, because the makers read the ids of the running test.
        const auto [receipt, sender] = c.make(rig);
        rig.test->handleReceipt(receipt, sender);
        ASSERT_EQ(rig.cleanups.size(), 1u) << c.what;
        EXPECT_EQ(rig.cleanups[0], std::pair(sender, std::string(c.reason))) << c.what;
        EXPECT_TRUE(rig.test->activeSpeakerTest()) << c.what << ": the clean-up ends it, not this";
    }

    SpeakerTestRig idle;
    const DeviceID someone = idle.addSpeaker("iPad");
    idle.test->handleReceipt(
        SpeakerTestRig::receiptFor(Uuid::random(), Uuid::random(), someone, Phase::started),
        someone);
    EXPECT_EQ(idle.cleanups, (std::vector<std::pair<DeviceID, std::string>>{{someone, kMismatch}}))
        << "no test runs";
}

// A rejection with a stated failure is a valid answer, so it ends the test without a clean-up. The
// status joins the device's name with a text for that failure, and both ends are told to cancel,
// including the one that failed.
TEST(LeftRightSpeakerTest, AFailingEndStopsTheTestForEveryoneWithItsText) {
    const std::pair<std::optional<Failure>, const char*> cases[] = {
        {Failure::authorizationDenied, "사용자가 시작하지 않은 요청이 차단됐습니다."},
        {Failure::unsupportedRoute, "Bluetooth·AirPlay·외장 출력 대신 내장 스피커를 선택하세요."},
        {Failure::outputMuted, "기기 음량을 조금 높인 뒤 다시 시도하세요."},
        {Failure::busy, "다른 스피커 시험이 진행 중입니다."},
        {Failure::interrupted, "앱 또는 오디오 경로가 중단됐습니다."},
        {Failure::playbackFailed, "내장 오디오 엔진에서 시험음을 재생하지 못했습니다."},
    };
    for (const auto& [failure, text] : cases) {
        SpeakerTestRig rig;
        const DeviceID left = rig.addSpeaker("Left");
        const DeviceID right = rig.addSpeaker("Right");
        rig.start();
        auto receipt = rig.receipt(right, Phase::rejected, {}, failure);
        // A device may refuse precisely because its sound goes elsewhere. A route other than the
        // built-in one must therefore not turn its rejection into an invalid receipt.
        receipt.route = AcousticAudioRouteKind::bluetooth;
        rig.test->handleReceipt(receipt, right);
        EXPECT_FALSE(rig.test->activeSpeakerTest());
        EXPECT_EQ(rig.state().stereoTestStatus, std::string("Right 스피커 시험 실패: ") + text);
        // Cancels go out in id order, not in speaker order. The ids are random, so the expected
        // list is sorted with min and max.
        EXPECT_EQ(rig.cancelled(),
                  (std::vector<DeviceID>{std::min(left, right), std::max(left, right)}));
        EXPECT_TRUE(rig.cleanups.empty());
    }
}

// A receiver's answer that crosses the host's cancel is an honest one: the
// old rule disconnected it as a forgery.
TEST(LeftRightSpeakerTest, AnswersAboutAnEndedTestAreDroppedQuietlyFor15Seconds) {
    SpeakerTestRig rig;
    const DeviceID left = rig.addSpeaker("Left");
    const DeviceID right = rig.addSpeaker("Right");
    rig.start();
    const Uuid testID = rig.active().testID;
    const Uuid challengeID = rig.active().challengeID;
    // Ends the test through its timeout, 12 s after the start. The grace period for late answers
    // is counted from this moment.
    rig.mainActor.advance(std::chrono::seconds(12));
    EXPECT_FALSE(rig.test->activeSpeakerTest());
    EXPECT_EQ(rig.state().stereoTestStatus, "스피커 시험 응답 시간이 지나 안전하게 중지했습니다.");
    EXPECT_EQ(rig.cancelled().size(), 2u);

    rig.test->handleReceipt(SpeakerTestRig::receiptFor(testID, challengeID, left, Phase::cancelled),
                            left);
    // One millisecond short of the limit, at 26.999 s on the runner's clock. Both the cancelled
    // receipt before it and the started receipt after it are dropped without a clean-up, and the
    // status text stays as it was.
    rig.mainActor.advance(std::chrono::milliseconds(14'999));
    rig.test->handleReceipt(SpeakerTestRig::receiptFor(testID, challengeID, right, Phase::started),
                            right);
    EXPECT_TRUE(rig.cleanups.empty());
    EXPECT_EQ(rig.state().stereoTestStatus, "스피커 시험 응답 시간이 지나 안전하게 중지했습니다.");

    // Only the participant itself, and only with the ended test's ids.
    rig.test->handleReceipt(
        SpeakerTestRig::receiptFor(testID, Uuid::random(), left, Phase::cancelled), left);
    EXPECT_EQ(rig.cleanups.size(), 1u);
    // Brings the clock to exactly 15 s after the end. The receipt that was dropped quietly at
    // first is now refused, so the limit itself is already outside the period.
    rig.mainActor.advance(std::chrono::milliseconds(1));
    rig.test->handleReceipt(SpeakerTestRig::receiptFor(testID, challengeID, left, Phase::cancelled),
                            left);
    EXPECT_EQ(rig.cleanups.size(), 2u) << "15 s after the end it is a stranger's receipt";
}

// Remembers 33 tests at times 1000 to 1032 and asks about them at 2000. The stamps lie close
// together, so the first is gone because of the count, not because of its age. The second and the
// last mark both edges of what is kept.
TEST(RecentlyEndedSpeakerTests, KeepsTheNewest32) {
    RecentlyEndedSpeakerTests memory;
    std::vector<ActiveHostSpeakerTest> tests;
    for (int i = 0; i < 33; ++i) {
        ActiveHostSpeakerTest test;
        test.testID = Uuid::random();
        test.challengeID = Uuid::random();
        test.expectedChannels[DeviceID::random()] = {Channel::center};
        memory.remember(test, 1'000 + static_cast<std::uint64_t>(i));
        tests.push_back(test);
    }
    EXPECT_EQ(memory.size(), 32u);
    // Answers as the single participant stored with that test, since a receipt from another device
    // would not match even if the ids did.
    const auto receiptOf = [](const ActiveHostSpeakerTest& test) {
        return SpeakerTestRig::receiptFor(test.testID, test.challengeID,
                                          test.expectedChannels.begin()->first, Phase::cancelled);
    };
    EXPECT_FALSE(memory.contains(receiptOf(tests.front()), 2'000));
    EXPECT_TRUE(memory.contains(receiptOf(tests[1]), 2'000));
    EXPECT_TRUE(memory.contains(receiptOf(tests.back()), 2'000));
}

// The first test starts at 0 s and is cancelled at 6 s, when the second starts. At 12 s the first
// timeout would have been due, yet the second test must still run; its own timeout ends it at 18
// s.
TEST(LeftRightSpeakerTest, ATimeoutOnlyStopsTheTestItWasArmedFor) {
    SpeakerTestRig rig;
    rig.addSpeaker("Left");
    rig.addSpeaker("Right");
    rig.start();
    rig.mainActor.advance(std::chrono::seconds(6));
    rig.test->cancel(true, std::string("스테레오 스피커 시험을 중지했습니다."));
    rig.start();
    const Uuid second = rig.active().testID;
    rig.mainActor.advance(std::chrono::seconds(6));
    ASSERT_TRUE(rig.test->activeSpeakerTest());
    EXPECT_EQ(rig.active().testID, second);
    rig.mainActor.advance(std::chrono::seconds(6));
    EXPECT_FALSE(rig.test->activeSpeakerTest());
    // Neither the cancelled timeout nor the one that fired may leave a task behind in the runner.
    EXPECT_EQ(rig.mainActor.pendingTaskCount(), 0u);
}

// A refused start may change the status text and nothing else. Both plans are filled in
// beforehand, so a start that cleared them before finding its reason to refuse would show up here.
TEST(LeftRightSpeakerTest, StartRefusalsSendNothingAndKeepThePlans) {
    struct Case {
        const char* what;
        std::function<void(SpeakerTestRig&)> arrange;
        // A plain function pointer, so the lambdas used for it cannot capture. It is called after
        // arrange and sees the rig in its final state.
        std::optional<SpeakerIdentificationPlan> (*plan)(const SpeakerTestRig&);
        const char* status;
    };
    const auto none = [](const SpeakerTestRig&) {
        return std::optional<SpeakerIdentificationPlan>();
    };
    const Case cases[] = {
        {"another flow runs", [](SpeakerTestRig& rig) { rig.canStart = false; }, none,
         "오디오 역할과 보안 수신 통로가 준비된 iPhone/iPad가 있어야 시험할 수 있습니다."},
        {"a plan of devices that left", [](SpeakerTestRig&) {},
         [](const SpeakerTestRig&) {
             // Two fresh random ids, neither of which belongs to a speaker in the rig, so the
             // requested plan no longer fits the connected devices.
             const DeviceID gone[] = {DeviceID::random(), DeviceID::random()};
             return std::optional(
                 SpeakerIdentificationPlan::make(gone, SpeakerIdentificationBasis::userSelection));
         },
         "연결 기기가 바뀌어 좌·우 스피커 식별을 다시 시작해야 합니다."},
        // The old rule cleared both plans before this refusal, so a test
        // that never ran threw away the user's confirmed choice.
        {"an end device without an audio session token",
         [](SpeakerTestRig& rig) { rig.records.at(rig.order.back()).audioSessionToken.reset(); },
         none, "현재 오디오 세션에 스피커 시험을 안전하게 묶지 못했습니다."},
        {"an end device with a short token",
         [](SpeakerTestRig& rig) {
             // One byte less than the 16 that addSpeaker gives. A token that is present but too
             // short must be refused just like a missing one.
             rig.records.at(rig.order.back()).audioSessionToken = Bytes(15, 1);
         },
         none, "현재 오디오 세션에 스피커 시험을 안전하게 묶지 못했습니다."},
    };
    for (const auto& c : cases) {
        SpeakerTestRig rig;
        rig.addSpeaker("Left");
        rig.addSpeaker("Right");
        const auto confirmed =
            SpeakerIdentificationPlan::make(rig.order, SpeakerIdentificationBasis::userSelection);
        rig.publisher.publish([&](HostPublishedState& state) {
            state.confirmedSpeakerIdentificationPlan = confirmed;
            state.pendingSpeakerIdentificationPlan = confirmed;
        });
        // Runs after the speakers and plans are in place, because several cases change the record
        // of the last speaker.
        c.arrange(rig);
        rig.test->start(ReceiverSpeakerTestAuthorization::userInitiated, c.plan(rig));
        EXPECT_EQ(rig.state().stereoTestStatus, c.status) << c.what;
        EXPECT_TRUE(rig.sent.empty()) << c.what;
        EXPECT_FALSE(rig.test->activeSpeakerTest()) << c.what;
        EXPECT_EQ(rig.state().confirmedSpeakerIdentificationPlan, confirmed) << c.what;
        EXPECT_EQ(rig.state().pendingSpeakerIdentificationPlan, confirmed) << c.what;
    }
}

// The pair of the road: Left and Right with displays, Right's display moved
// by hand. Picking the left device keeps that place (the old rule replaced
// it); only the explicit approval moves it.
TEST(SpeakerDisplayPlacement, ConfirmingTheLeftKeepsProtectedPlacesUntilApproved) {
    struct Case {
        const char* what;
        Protection rightProtection;
        bool displays;
        Outcome outcome;
        const char* suffix;
        bool placed;
    };
    const Case cases[] = {
        {"both automatic, moved", Protection::automatic, true, Outcome::moved,
         " · 확장 화면도 같은 좌·우 방향으로 이동했습니다.", true},
        {"a manual place", Protection::userCustomized, true, Outcome::moved,
         " · 기존 수동·카메라 화면 배치는 보존했습니다. 별도 화면 적용 승인이 필요합니다.", false},
        {"a camera place", Protection::cameraCalibrated, true, Outcome::moved,
         " · 기존 수동·카메라 화면 배치는 보존했습니다. 별도 화면 적용 승인이 필요합니다.", false},
        {"speakers without displays", Protection::automatic, false, Outcome::moved,
         " · 스피커 전용 연결은 화면 위치를 바꾸지 않습니다.", false},
        {"a display that left meanwhile", Protection::automatic, true, Outcome::missingDisplayRow,
         " · 화면 배치 대상을 찾지 못해 기존 위치를 유지했습니다.", true},
        {"mirrored displays", Protection::automatic, true, Outcome::mirroredDisplays,
         " · 미러링 중인 화면은 좌·우로 옮기지 않고 그대로 두었습니다.", true},
        {"a layout that failed", Protection::automatic, true, Outcome::restored,
         " · 화면 자동 이동에 실패해 기존 배치를 복원했습니다.", true},
        {"a layout that failed twice", Protection::automatic, true, Outcome::restoreFailed,
         " · 화면 배치를 복원하지 못했습니다. 안전한 연결 종료 후 다시 연결하세요.", true},
    };
    for (const auto& c : cases) {
        SpeakerTestRig rig;
        // Without displays the session has the audio role alone and gets no display row, which is
        // the case where positions must stay untouched.
        const auto roles =
            c.displays ? DeviceSessionRoles::displayAndAudio : DeviceSessionRoles::audio;
        const DeviceID left = rig.addSpeaker("Left", true, roles);
        const DeviceID right = rig.addSpeaker("Right", true, roles);
        if (c.displays) {
            rig.addDisplayRow(left);
            // Only the right display varies in protection; the left one stays automatic. A single
            // protected place is therefore enough to hold back the whole move.
            rig.addDisplayRow(right, c.rightProtection);
        }
        rig.placementOutcome = c.outcome;
        // The pending plan is published directly, with Left first, so the confirmation can be
        // tested without playing tones or collecting receipts.
        rig.publisher.publish([&](HostPublishedState& state) {
            state.pendingSpeakerIdentificationPlan = SpeakerIdentificationPlan::make(
                rig.order, SpeakerIdentificationBasis::logicalDisplayLayout);
        });
        // Picks the device the plan has on the right, so confirming must swap the two. The saved
        // plan then has Right in the left role, and the status names Right as left.
        rig.test->confirmLeftSpeaker(right);
        EXPECT_EQ(
            rig.state().stereoTestStatus,
            std::string("Right = 왼쪽 · Left = 오른쪽 · 사용자가 실제 왼쪽 기기를 확인했습니다.") +
                c.suffix)
            << c.what;
        ASSERT_EQ(rig.saved.size(), 1u) << c.what;
        EXPECT_EQ(rig.saved[0].assignment(Role::left)->deviceID, right) << c.what;
        EXPECT_EQ(rig.state().confirmedSpeakerIdentificationPlan, rig.saved[0]) << c.what;
        EXPECT_FALSE(rig.state().pendingSpeakerIdentificationPlan) << c.what;
        // A protected place or a missing display stops the move before the layout is asked. When
        // the layout is asked and fails, the call still counts and only the text differs; the
        // confirmed plan is kept either way.
        ASSERT_EQ(rig.placements.size(), c.placed ? 1u : 0u) << c.what;
        if (c.placed) {
            EXPECT_EQ(rig.placements[0].second, Policy::preserveProtectedPlacement);
        }
        EXPECT_EQ(rig.test->speakerDisplayPlacementReplacesProtectedPlacements(),
                  c.displays && c.rightProtection != Protection::automatic)
            << c.what;

        // The explicit approval. Confirming made no placement call in these cases, so the one
        // found here comes from the approval and must carry the policy that replaces protected
        // places.
        if (c.displays && c.rightProtection != Protection::automatic) {
            rig.test->applyConfirmedSpeakerDisplayPlacement();
            ASSERT_EQ(rig.placements.size(), 1u) << c.what;
            EXPECT_EQ(rig.placements[0].second, Policy::replaceAllProtectedAfterExplicitApproval);
            EXPECT_EQ(
                rig.state().stereoTestStatus,
                "Right = 왼쪽 · Left = 오른쪽 · 확장 화면도 같은 좌·우 방향으로 이동했습니다.")
                << c.what;
        }
    }
}

// Goes through picks and approvals that must not move a display or save a plan. The steps share
// one rig and build on each other, so their order matters.
TEST(SpeakerDisplayPlacement, PicksThatConfirmNothing) {
    SpeakerTestRig rig;
    const DeviceID left = rig.addSpeaker("Left");
    const DeviceID middle = rig.addSpeaker("Middle");
    rig.addSpeaker("Right");
    const auto pending =
        SpeakerIdentificationPlan::make(rig.order, SpeakerIdentificationBasis::stableDeviceOrder);
    rig.publisher.publish(
        [&](HostPublishedState& state) { state.pendingSpeakerIdentificationPlan = pending; });

    // The middle device is neither end of the plan. The pick is turned down, but the pending plan
    // survives and the user can choose again.
    rig.test->confirmLeftSpeaker(middle);
    EXPECT_EQ(rig.state().stereoTestStatus, "스테레오 양끝 기기 중 실제 왼쪽 기기를 선택하세요.");
    EXPECT_EQ(rig.state().pendingSpeakerIdentificationPlan, pending);

    // A fourth speaker makes the plan of three out of date. Even a valid left end is now refused,
    // and the pending plan is dropped, because the ends may no longer be the same.
    rig.addSpeaker("Newcomer");
    rig.test->confirmLeftSpeaker(left);
    EXPECT_EQ(rig.state().stereoTestStatus,
              "연결 기기가 바뀌어 좌·우 식별을 다시 진행해야 합니다.");
    EXPECT_FALSE(rig.state().pendingSpeakerIdentificationPlan);
    EXPECT_FALSE(rig.state().confirmedSpeakerIdentificationPlan);

    // The pending plan has just been cleared and none was confirmed, so the approval has nothing
    // to apply and asks for the identification first.
    rig.test->applyConfirmedSpeakerDisplayPlacement();
    EXPECT_EQ(rig.state().stereoTestStatus,
              "먼저 스피커 좌·우 확인을 완료한 뒤 화면 배치를 적용하세요.");
    // A plan with one device has both sides inside that device, so there is no left and right pair
    // of screens to arrange. The approval reports this and leaves the layout alone.
    const DeviceID solo[] = {left};
    rig.publisher.publish([&](HostPublishedState& state) {
        state.confirmedSpeakerIdentificationPlan =
            SpeakerIdentificationPlan::make(solo, SpeakerIdentificationBasis::stableDeviceOrder);
    });
    rig.test->applyConfirmedSpeakerDisplayPlacement();
    EXPECT_EQ(rig.state().stereoTestStatus,
              "Left 기기 내 좌·우 · 화면 위치는 안전을 위해 기존대로 유지했습니다.");
    EXPECT_TRUE(rig.placements.empty());
    EXPECT_TRUE(rig.saved.empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
